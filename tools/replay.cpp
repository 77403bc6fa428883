// candrv replay: a candump log played onto the bench's channels with its
// timing.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "commands.h"
#include "logs.h"
#include "session.h"
#include "simdrv.h"

namespace candrv {

namespace {

const char REPLAY_HELP[] = R"(usage: candrv replay [-c INDEX] [--speed FACTOR] [--loop COUNT] [--virtual]
                     [-L] FILE

Plays a candump log (candrv dump -L writes one) onto the bench: each frame
is transmitted on the channel at index N of its interface canN (or, with -c,
on the channel at INDEX), at its time in the log relative to the first
frame. Prints what the bench's channels saw, as candrv dump does: the
library's event lines, or with -L candump's log form (frames only). A line
that is not a log line stops the replay before anything is sent.

  -c INDEX          send every frame on the channel at INDEX
  --speed FACTOR    play FACTOR times as fast (default 1; 2 = twice as fast)
  --loop COUNT      play the log COUNT times (default 1; 0 = until Ctrl-C)
  --virtual         on the bench's virtual clock: no waiting, the same output
                    on every run

examples:
  candrv dump -L -T 5 --node 123#0A0B/100 > bus.log
  candrv replay bus.log
  candrv replay -c 2 --speed 10 --loop 3 -L bus.log
)";

} // namespace

int replayCommand(const Args &args, const Options &options)
{
    if (helpAsked(args, REPLAY_HELP))
        return 0;
    bool logForm = false, virtualTime = false, oneChannel = false;
    uint32_t index = 0, loops = 1;
    double speed = 1;
    std::string file;
    for (size_t i = 0; i < args.size(); i++) {
        if (args[i] == "-c") {
            index = parseNumber(optionValue(args, i), "the channel index");
            oneChannel = true;
        } else if (args[i] == "--speed") {
            speed = parsePositive(optionValue(args, i), "--speed");
        } else if (args[i] == "--loop") {
            loops = parseNumber(optionValue(args, i), "the loop count");
        } else if (args[i] == "--virtual") {
            virtualTime = true;
        } else if (args[i] == "-L") {
            logForm = true;
        } else if (file.empty() && args[i][0] != '-') {
            file = args[i];
        } else {
            throw UsageError("replay does not know '" + args[i] + "'");
        }
    }
    if (file.empty())
        throw UsageError("replay needs the FILE of a candump log");
    if (virtualTime && loops == 0)
        throw UsageError("--virtual with --loop 0 would never end");

    const std::vector<LoggedFrame> log = readCandumpLog(file);
    openBench(options.registry);
    const std::vector<Channel> channels = driverChannels();
    std::vector<uint32_t> senders;
    for (const LoggedFrame &f : log)
        senders.push_back(channelAt(channels, oneChannel ? index : f.channel).mask);
    if (oneChannel)
        channelAt(channels, index); // a bad -c fails also for an empty log

    Port port("candrv", maskOf(channels));
    check(ncdActivateChannel(port.handle(), port.mask()), "ncdActivateChannel");
    EventClock clock(port);
    EventOutput output(logForm, "", clock);
    if (!virtualTime && !simdrv_set_realtime(1))
        throw Failure("simdrv_set_realtime failed: this build has no real-time driver");

    catchInterrupt();
    using Micros = std::chrono::duration<double, std::micro>;
    const auto start = std::chrono::steady_clock::now();
    double loopStartUs = 0; // of the played time, at the replay's speed
    uint64_t virtualUs = 0;
    for (uint32_t loop = 0; (loops == 0 || loop < loops) && !interrupted() && !log.empty(); loop++) {
        double atUs = loopStartUs;
        for (size_t i = 0; i < log.size() && !interrupted(); i++) {
            const uint64_t offset = log[i].timeUs > log[0].timeUs ? log[i].timeUs - log[0].timeUs : 0;
            atUs = loopStartUs + static_cast<double>(offset) / speed;
            if (virtualTime) {
                const uint64_t target = static_cast<uint64_t>(atUs);
                if (target > virtualUs) {
                    simdrv_advance_us(target - virtualUs);
                    virtualUs = target;
                }
            } else {
                std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                          Micros(atUs)));
            }
            VcanEvent frame = log[i].frame;
            check(ncdTransmit(port.handle(), senders[i], &frame), "ncdTransmit");
            output.add(port.drain());
        }
        loopStartUs = atUs;
    }
    output.add(port.drain());
    simdrv_set_realtime(0);
    check(ncdDeactivateChannel(port.handle(), port.mask()), "ncdDeactivateChannel");
    return 0;
}

} // namespace candrv
