// candrv send and dump: frames on the simulated bench's bus, through the
// driver library interface.
#include <cstdio>

#include "bench_run.h"
#include "commands.h"
#include "event_output.h"
#include "receive_queue.h"
#include "session.h"

namespace candrv {

namespace {

const char APP_NAME[] = "candrv";
// ncdSetTimerRate takes the period in units of 10 us, in 32 bits.
constexpr uint32_t TIMER_MAX_MS = 0xFFFFFFFFu / 100;
// How long a virtual run with -n and without -T lets the bench's time go by
// for the events it waits for: an hour takes a second or two.
constexpr uint64_t VIRTUAL_COUNT_LIMIT_US = 3600ull * 1000000;

// Works in three steps: the frames are parsed and the channels checked, the requests go out, then
// the echoes are awaited and shown with what else arrived. The exit status is 1 when an echo is
// missing or events were lost.
int send(const Arguments &args, const Options &options)
{
    const std::vector<uint32_t> senders = parseChannelList(args.value("-c", "0"), "-c");
    const OutputForm form = readOutputForm(args);
    std::vector<VcanEvent> frames;
    // Parsed ahead of any sending, so that a frame parseFrame throws on stops the command before
    // the first one goes out.
    for (const std::string &text : args.operands())
        frames.push_back(parseFrame(text));
    if (frames.empty())
        throw UsageError("send needs at least one frame");

    openBench(options.registry);
    const std::vector<Channel> channels = driverChannels();
    maskOf(channels, senders); // every sender exists before anything is sent
    // One port over the whole bench: the senders' echoes and what the other
    // channels received arrive in its ring.
    Port port(APP_NAME, maskOf(channels), DEFAULT_QUEUE);
    check(ncdActivateChannel(port.handle(), port.mask()), "ncdActivateChannel");
    EventClock clock(port, false);
    bool unsent = false;
    {
        // In a block of its own, so that the output is destroyed before the channels leave the bus
        // and losses are reported.
        EventOutput output(form, channels, clock);
        uint8_t tid = 0;
        for (const VcanEvent &frame : frames)
            for (uint32_t sender : senders) {
                // A copy, as one frame goes out once per sender and the tid moves on with each
                // request. Two frames on channels 0 and 1 take 1 and 2, then 3 and 4: frame by
                // frame, not sender by sender.
                VcanEvent request = frame;
                request.tid = ++tid;
                transmit(port, channelAt(channels, sender).mask, request);
            }
        size_t missing = 0;
        // One echo is expected per request, so two frames from two senders wait for four; missing
        // receives how many did not come.
        output.add(awaitEchoes(port, frames.size() * senders.size(), &missing));
        unsent = reportUnsent("send", missing);
    }
    check(ncdDeactivateChannel(port.handle(), port.mask()), "ncdDeactivateChannel");
    // Called ahead of the || below, which would skip the report after an unsent frame.
    const bool lost = reportLosses("send", port, channels, DEFAULT_QUEUE, false);
    return unsent || lost ? 1 : 0;
}

// Reads the arguments, puts the port on the bus, then gives runBench a step to repeat: take what
// the port's ring holds, hand it to the output, and end the run once COUNT is reached. The time
// limit goes to runBench itself. After the run the ring is emptied once more, and the exit status
// tells of losses.
int dump(const Arguments &args, const Options &options)
{
    const bool virtualTime = args.has("--virtual");
    OutputForm form = readOutputForm(args);
    // The filters go into the form and so reach the output with it; the channels they name also
    // decide below where the port listens.
    for (const std::string &argument : args.operands())
        form.filters.add(argument);
    std::vector<uint32_t> listened =
        args.has("-c") ? parseChannelList(args.value("-c"), "-c") : std::vector<uint32_t>();
    // Channels named by filters are added to those of -c: -c 0 with can1,123:7FF listens on 0 and
    // 1. With any, the list no longer matters, as the port then takes the whole bench.
    if (!form.filters.anyChannel())
        listened.insert(listened.end(), form.filters.channels().begin(), form.filters.channels().end());
    const uint32_t count = parseNumber(args.value("-n", "0"), "the event count"); // 0: no limit
    const int32_t queueSize = readQueueSize(args);
    const uint64_t limitUs = readLimitUs(args);
    const uint32_t timerMs = args.has("--timer") ? parseNumber(args.value("--timer"), "the timer period") : 0;
    // --timer is looked for again because timerMs is 0 both without it and for --timer 0, and only
    // the second is an error.
    if (args.has("--timer") && (timerMs == 0 || timerMs > TIMER_MAX_MS))
        throw UsageError("--timer takes 1 to " + std::to_string(TIMER_MAX_MS) +
                         " ms (without --timer there are no timer ticks)");
    const std::vector<OtherNode> nodes = readNodes(args);
    if (virtualTime && limitUs == 0 && count == 0)
        throw UsageError("--virtual needs -T or -n: virtual time runs as fast as the machine goes");
    // The check above leaves count non-zero whenever this is true, so such a run ends at the count
    // or after the hour of VIRTUAL_COUNT_LIMIT_US.
    const bool countEnds = virtualTime && limitUs == 0;

    openBench(options.registry);
    const std::vector<Channel> channels = driverChannels();
    // An empty list means that no channel was chosen, which stands for all of them.
    Port port(APP_NAME, listened.empty() || form.filters.anyChannel() ? maskOf(channels) : maskOf(channels, listened),
              queueSize);
    check(ncdActivateChannel(port.handle(), port.mask()), "ncdActivateChannel");
    // A millisecond is 100 units of 10 us; the longest period allowed, 42949672 ms, gives
    // 4294967200, still within 32 bits.
    if (timerMs)
        check(ncdSetTimerRate(port.handle(), timerMs * 100), "ncdSetTimerRate");
    addNodes(nodes);
    EventClock clock(port, virtualTime);
    // Taken from the port's mask, so the output and the loss report at the end are given the
    // channels listened to and no others.
    const std::vector<Channel> listening = channelsIn(channels, port.mask());
    EventOutput output(form, listening, clock);
    // Goes to standard error, so that the notice does not mix with events written to standard
    // output.
    if (!form.logFile.empty())
        std::fprintf(stderr, "candrv dump: logging to %s\n", form.logFile.c_str());
    runBench(
        virtualTime, countEnds ? VIRTUAL_COUNT_LIMIT_US : limitUs,
        [&] {
            // count goes along with the batch, since one drain can bring more events than are
            // still wanted.
            output.add(port.drain(), count);
            output.tick();
            // With a count of 0 this is always true, and the step never ends the run by itself.
            return !(count && output.written() >= count);
        },
        &port);
    // What the channels received before they left the bus belongs to the
    // run too.
    check(ncdDeactivateChannel(port.handle(), port.mask()), "ncdDeactivateChannel");
    output.add(port.drain(), count);
    output.finish();
    // Said only where COUNT was the sole end asked for; with -T, a run may end short of it without
    // a word.
    if (countEnds && output.written() < count)
        std::fprintf(
            stderr,
            "candrv dump: the bench gave %llu of the %lu events in an hour of its time; -T SECONDS runs it longer\n",
            static_cast<unsigned long long>(output.written()), static_cast<unsigned long>(count));
    return reportLosses("dump", port, listening, queueSize, true) ? 1 : 0;
}

} // namespace

// The default channel 0 in the text is the "0" that send passes to args.value for -c; the two
// change together.
const Command sendCommand = {
    {"send",
     "FRAME...",
     "transmit frames, show what every channel saw",
     "Transmits the frames, each on every channel of LIST in turn (default 0), and\n"
     "shows what every channel of the bench saw: the echo on the sender, the frame\n"
     "on every other channel on its bus, one time on every channel (the clocks are\n"
     "reset together first).\n",
     {SEND_OPTION, LOG_OPTION, SCREEN_OPTION, TIMES_OPTION, ASCII_OPTION, EXTRA_OPTION, CAPTURE_OPTION},
     "frames (as can-utils write them):\n"
     "  123#0A0B                  standard identifier (3 hex digits), data bytes\n"
     "  12345678#DE.AD.BE.EF      extended identifier (8 hex digits), dots allowed\n"
     "  123#R  123#R2             remote frame, with its length\n"
     "  20000080#                 an error frame, in SocketCAN's form\n",
     "candrv send 123#0A0B\ncandrv send -c can2 -L 12345678#DEADBEEF 7FF#R\ncandrv send -c 0,1 --candump 123#0A0B\n"
     "candrv send -w sent.pcapng 123#0A0B"},
    send};

// -T is written out here, where top uses LIMIT_OPTION, with a text that sets it apart from
// candump's. The hour named under --virtual is VIRTUAL_COUNT_LIMIT_US, and the error classes
// described are those SocketCanErrors::take sets; a change to either needs one here.
const Command dumpCommand = {
    {"dump",
     "[CHANNEL...]",
     "print events as they arrive (log, candump, capture)",
     "Prints the events of the bench's channels as they arrive, in real time,\n"
     "until COUNT (-n), SECONDS (-T) or Ctrl-C. The channels' clocks are reset\n"
     "together first (ncdResetClock), so a frame shows one time on every channel\n"
     "that saw it; and each channel of a bus logs every frame of the bus.\n",
     {LOG_OPTION,
      LOG_FILE_OPTION,
      SCREEN_OPTION,
      TIMES_OPTION,
      ASCII_OPTION,
      EXTRA_OPTION,
      ERRORS_OPTION,
      CAPTURE_OPTION,
      LISTEN_OPTION,
      {"-n", "COUNT", "stop after COUNT events, or with -L, -l, --candump or -w\nafter COUNT written", false},
      {"-T", "SECONDS",
       "stop after SECONDS (decimals allowed): not candump's -T\n"
       "MSECS, which ends after that many milliseconds without\n"
       "a frame",
       false},
      {"--virtual", nullptr,
       "run on the bench's virtual clock instead of real time: as\n"
       "fast as the machine goes, the same output on every run, a\n"
       "log's times from 2000-01-01 00:00:00 UTC; it needs -T, or\n"
       "-n to end at the COUNT-th event (after an hour of the\n"
       "bench's time at the latest)",
       false},
      {"--timer", "MS", "a timer tick every MS milliseconds (1 or more)", false},
      NODE_OPTION,
      QUEUE_OPTION},
     "Channel arguments, as candump takes them: can0 (or 0) listens on channel 0,\n"
     "any on every channel; filters after it, comma-separated, choose its frames:\n"
     "  can0,123:7FF              identifier word AND 7FF equals 123 AND 7FF\n"
     "  can0,123:C00007FF         ... a standard data frame only (bit 31 extended,\n"
     "                            bit 30 remote, as in SocketCAN)\n"
     "  can0,12345678:DFFFFFFF    an extended identifier (8 digits: extended)\n"
     "  can1,400~7F0              ~ inverts: every frame but 400 to 40F\n"
     "  can0,#FFFFFFFF            error frames of every class (#MASK)\n"
     "  can0,100:700,108~7FF,j    j joins them, all must match: 100 to 1FF but 108\n"
     "A channel with filters shows the frames that one of them lets through (all of\n"
     "them, joined), and error frames only by #MASK or -e; a channel without, every\n"
     "frame and error frame. candump shows error frames only when asked; dump shows\n"
     "them unless filters choose, and -e adds them on every channel and explains\n"
     "each on the screen. In every form but the event lines, an error frame is\n"
     "SocketCAN's, with its channel's state, and each chip state is one too, as a\n"
     "SocketCAN driver reports a change of state: bus-off 200000C0, warning or\n"
     "passive 20000084 (data[1] says which), back to error active; each with the\n"
     "bus-error class 80, by which python-can knows an error frame, and with the\n"
     "error counters in data[6] and data[7] (class 200) when they are not 0.\n"
     "On a terminal, a run that lasts longer than a second keeps a counter line\n"
     "(frames, frames/s, errors, overruns) beneath the output, and leaves it there\n"
     "at the end; into a pipe, none. At the end, standard error says how many\n"
     "events each channel lost because the receive queue was full (\"candrv dump:\n"
     "events lost to overruns: can0 0, can1 0\"): the exit status is 1 when any\n"
     "were lost, since the output then has holes.\n",
     "candrv dump -n 10 --node 123#0A0B/100\n"
     "candrv dump -t z can0,123:7FF --node 123#0A0B/100ms --node 7FF#01/250ms\n"
     "candrv dump -L -T 5 -c 0 --node 123#0A0B/100 --node 18FF0001#01/250 > bus.log\n"
     "candrv dump -w bus.pcapng -T 2 --node 123#0A0B/10 && tshark -r bus.pcapng\n"
     "candrv dump --virtual -T 0.3 --node 123#0A0B/100 --node error/1s -c can0\n"
     "candrv --bench tools/example.bench dump -l -T 3 -c can1\n"
     "candrv dump --virtual -n 4 -a -x -e can0,0C0:7F0 --node 0C1#4142/10 --node error/25"},
    dump};

} // namespace candrv
