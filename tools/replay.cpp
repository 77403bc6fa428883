// candrv replay: a candump log played onto the bench's channels with its
// timing.
#include <algorithm>
#include <chrono>
#include <thread>

#include "candump_log.h"
#include "commands.h"
#include "event_output.h"
#include "receive_queue.h"
#include "session.h"
#include "simdrv.h"

namespace candrv {

namespace {

// The furthest the virtual clock moves before the queue is read, in microseconds. A gap of 2.5 s
// in the log becomes steps of 1 s, 1 s and 0.5 s.
constexpr uint64_t VIRTUAL_STEP_US = 1000000;

// Arguments, log and channels are all checked before the port opens, so a mistake in any of them
// ends the command with nothing sent. The status is 1 when frames stayed unsent or the receive
// queue lost events.
int replay(const Arguments &args, const Options &options)
{
    const bool virtualTime = args.has("--virtual"), oneChannel = args.has("-c");
    const std::vector<uint32_t> listed =
        oneChannel ? parseChannelList(args.value("-c"), "-c") : std::vector<uint32_t>();
    const OutputForm form = readOutputForm(args);
    const uint32_t loops = parseNumber(args.value("--loop", "1"), "the loop count");
    const double speed = args.has("--speed") ? parsePositive(args.value("--speed"), "--speed") : 1;
    const int32_t queueSize = readQueueSize(args);
    std::string file;
    std::vector<Mapping> mappings;
    for (const std::string &operand : args.operands()) {
        if (isMapping(operand))
            mappings.push_back(parseMapping(operand));
        else if (file.empty())
            file = operand;
        else
            throw UsageError("replay plays one FILE, not '" + file + "' and '" + operand + "'");
    }
    if (file.empty())
        throw UsageError("replay needs the FILE of a candump log");
    if (virtualTime && loops == 0)
        throw UsageError("--virtual with --loop 0 would never end");

    const std::vector<LoggedFrame> log = readCandumpLog(file, mappings);
    openBench(options.registry);
    const std::vector<Channel> channels = driverChannels();
    // One mask for each entry of the log, at the same index, so the sending loop has no lookup
    // left that could fail halfway through the replay.
    std::vector<uint32_t> senders;
    const uint32_t listedMask = maskOf(channels, listed); // a bad -c fails also for an empty log
    for (const LoggedFrame &f : log)
        senders.push_back(oneChannel ? listedMask : channelAt(channels, f.channel).mask);
    for (const Mapping &m : mappings)
        channelAt(channels, m.channel); // and so does a mapping to no channel

    Port port("candrv", maskOf(channels), queueSize);
    check(ncdActivateChannel(port.handle(), port.mask()), "ncdActivateChannel");
    EventClock clock(port, virtualTime);
    EventOutput output(form, channels, clock);
    bool unsent = false;
    {
        const RealTime realTime(!virtualTime);
        catchInterrupt();
        using Micros = std::chrono::duration<double, std::micro>;
        // Every wait is measured from this one moment, not from the previous frame, so the time
        // spent on sending and printing does not add up over a long log.
        const auto start = std::chrono::steady_clock::now();
        double loopStartUs = 0; // of the played time, at the replay's speed
        uint64_t virtualUs = 0;
        // `sent` counts transmissions, not log lines: a line that goes out on two channels counts
        // twice and is expected to bring two echoes. The difference between the two counts is what
        // is still on its way at the end.
        size_t sent = 0, echoed = 0;
        auto take = [&](const std::vector<VcanEvent> &events) {
            echoed += echoesIn(events);
            output.add(events);
        };
        for (uint32_t loop = 0; (loops == 0 || loop < loops) && !interrupted() && !log.empty(); loop++) {
            double atUs = loopStartUs;
            for (size_t i = 0; i < log.size() && !interrupted(); i++) {
                // The time since the first line, not the line before. A line stamped earlier than
                // the first would wrap the unsigned subtraction round to a huge wait; it gets
                // offset 0 instead.
                const uint64_t offset = log[i].timeUs > log[0].timeUs ? log[i].timeUs - log[0].timeUs : 0;
                atUs = loopStartUs + static_cast<double>(offset) / speed;
                if (virtualTime) {
                    // In steps, each read out: an echo is read before the
                    // clock is hours on, which its time stamp must be.
                    const uint64_t target = static_cast<uint64_t>(atUs);
                    // A line due no later than the clock already stands, as when the log is out of
                    // order, skips this loop and goes out at the current virtual time.
                    while (target > virtualUs) {
                        const uint64_t step = std::min<uint64_t>(target - virtualUs, VIRTUAL_STEP_US);
                        simdrv_advance_us(step);
                        virtualUs += step;
                        take(port.drain());
                    }
                } else {
                    // Returns at once when that time has passed, so a replay that fell behind
                    // sends without waiting until it has caught up.
                    std::this_thread::sleep_until(
                        start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(Micros(atUs)));
                }
                for (const Channel &sender : channelsIn(channels, senders[i])) {
                    transmit(port, sender.mask, log[i].frame);
                    sent++;
                }
                // Read after every line, so that events do not pile up in the receive queue for
                // the length of the replay.
                take(port.drain());
            }
            // The next pass begins at the time of this pass's last line, with no gap: in a log of
            // 3 s, the first frame of the second pass is due at 3 s, together with the last frame
            // of the first.
            loopStartUs = atUs;
        }
        size_t missing = 0;
        // The events that come in during the wait go to the output like the others; `missing`
        // receives the number of echoes that never came.
        take(awaitEchoes(port, sent - echoed, &missing)); // the last frames cross the wire
        unsent = reportUnsent("replay", missing);
    }
    // The channels stop before the losses are counted, so no further frame can overrun the queue
    // afterwards. The output is finished first because reportLosses discards what the queue still
    // holds.
    check(ncdDeactivateChannel(port.handle(), port.mask()), "ncdDeactivateChannel");
    output.finish();
    const bool lost = reportLosses("replay", port, channels, queueSize, false);
    return unsent || lost ? 1 : 0;
}

} // namespace

// replay() asks for these options by the same names, so renaming one here means renaming it there
// too.
const Command replayCommand = {
    {"replay",
     "[MAPPING...] FILE",
     "play a candump log onto the bench, with its timing",
     "Plays a candump log (candrv dump -L, candump -L and python-can write one; -\n"
     "for standard input) onto the bench: each frame is transmitted at its time in\n"
     "the log relative to the first frame, on the channel at index N of its\n"
     "interface canN. With a MAPPING DEST=SOURCE (as canplayer takes them, DEST\n"
     "canN; several allowed), the frames of interface SOURCE go out on channel N,\n"
     "and the lines of interfaces that no mapping names are left out. Prints what\n"
     "the bench's channels saw, as candrv dump does. Lines that do not start with\n"
     "'(' are skipped; a line that is not a log line (or a CAN FD frame) stops the\n"
     "replay before anything is sent.\n",
     {{"-c", "LIST", "send every frame on each channel of LIST: indexes or canN,\ncomma-separated", false},
      {"--speed", "FACTOR", "play FACTOR times as fast (default 1; 2 = twice as fast)", false},
      {"--loop", "COUNT", "play the log COUNT times (default 1; 0 = until Ctrl-C)", false},
      {"--virtual", nullptr, "on the bench's virtual clock: no waiting, the same output\non every run", false},
      LOG_OPTION,
      SCREEN_OPTION,
      TIMES_OPTION,
      CAPTURE_OPTION,
      QUEUE_OPTION},
     "A log of several channels of one bus holds each frame of the bus once per\n"
     "channel, and plays it that many times. To play each frame once, dump one\n"
     "channel (dump -L -c 0), or map one interface of the log (can0=can0).\n",
     "candrv dump -L -T 5 -c 0 --node 123#0A0B/100 > bus.log\n"
     "candrv replay bus.log\n"
     "candrv replay can1=vcan0 --speed 10 --loop 3 -L python.log\n"
     "candrv replay can0=can0 -w replayed.pcapng bus.log"},
    replay};

} // namespace candrv
