// candrv send and dump: frames on the simulated bench's bus, through the
// driver library interface.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "commands.h"
#include "event_output.h"
#include "session.h"
#include "simdrv.h"

namespace candrv {

namespace {

const char APP_NAME[] = "candrv";
// --node puts its node on bus 0, where the default bench has all channels.
constexpr int NODE_BUS = 0;

int send(const Arguments &args, const Options &options)
{
    const uint32_t index = parseNumber(args.value("-c", "0"), "the channel index");
    std::vector<VcanEvent> frames;
    for (const std::string &text : args.operands())
        frames.push_back(parseFrame(text));
    if (frames.empty())
        throw UsageError("send needs at least one frame");

    openBench(options.registry);
    const std::vector<Channel> channels = driverChannels();
    const Channel sender = channelAt(channels, index);
    // One port over the whole bench: the sender's echo and what the other
    // channels received arrive in its ring.
    Port port(APP_NAME, maskOf(channels));
    check(ncdActivateChannel(port.handle(), port.mask()), "ncdActivateChannel");
    EventClock clock(port, false);
    {
        EventOutput output(args.has("-L"), args.value("-w"), channels, clock);
        uint8_t tid = 0;
        for (VcanEvent &frame : frames) {
            frame.tid = ++tid;
            check(ncdTransmit(port.handle(), sender.mask, &frame), "ncdTransmit");
        }
        output.add(port.drain());
    }
    check(ncdDeactivateChannel(port.handle(), port.mask()), "ncdDeactivateChannel");
    return 0;
}

// The port's events into the output, on the virtual clock or in real time,
// until `limitUs` have passed (0: no limit), `count` are written (0: no
// limit) or Ctrl-C.
void watch(Port &port, EventOutput &output, bool virtualTime, uint64_t limitUs, uint32_t count)
{
    catchInterrupt();
    uint64_t virtualUs = 0;
    const RealTime realTime(!virtualTime);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        output.add(port.drain(), count);
        output.tick();
        const uint64_t elapsedUs =
            virtualTime ? virtualUs
                        : static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                    std::chrono::steady_clock::now() - start)
                                                    .count());
        if (interrupted() || (count && output.written() >= count) || (limitUs && elapsedUs >= limitUs))
            return;
        if (virtualTime) {
            const uint64_t step = std::min<uint64_t>(1000, limitUs - virtualUs);
            simdrv_advance_us(step);
            virtualUs += step;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

int dump(const Arguments &args, const Options &options)
{
    const bool logForm = args.has("-L"), virtualTime = args.has("--virtual");
    const std::string capture = args.value("-w");
    const uint32_t mask = parseNumber(args.value("-c", "0"), "the channel mask");
    const uint32_t count = parseNumber(args.value("-n", "0"), "the event count"); // 0: no limit
    const double seconds = args.has("-T") ? parsePositive(args.value("-T"), "-T") : 0; // 0: no limit
    const uint32_t timerMs = parseNumber(args.value("--timer", "0"), "the timer period");
    struct Node {
        VcanEvent frame;
        uint32_t periodMs;
    };
    std::vector<Node> nodes;
    for (const std::string &node : args.values("--node")) {
        const size_t slash = node.rfind('/');
        if (slash == std::string::npos)
            throw UsageError("--node takes FRAME/MILLISECONDS, not '" + node + "'");
        const uint32_t period = parseNumber(node.substr(slash + 1), "the node's period");
        if (period == 0)
            throw UsageError("the node's period is at least 1 ms");
        nodes.push_back({parseFrame(node.substr(0, slash)), period});
    }
    if (!args.operands().empty())
        throw UsageError("dump does not know '" + args.operands().front() + "'");
    if (logForm && !capture.empty())
        throw UsageError("-L and -w are two outputs; choose one");
    if (virtualTime && seconds == 0)
        throw UsageError("--virtual needs -T: virtual time runs as fast as the machine goes");

    openBench(options.registry);
    const std::vector<Channel> channels = driverChannels();
    Port port(APP_NAME, mask ? mask : maskOf(channels));
    check(ncdActivateChannel(port.handle(), port.mask()), "ncdActivateChannel");
    if (timerMs)
        check(ncdSetTimerRate(port.handle(), timerMs * 100), "ncdSetTimerRate"); // in units of 10 us
    for (const Node &n : nodes) {
        const VcanMessage &m = n.frame.payload.msg;
        if (simdrv_add_periodic_frame(NODE_BUS, m.id, m.flags, m.dlc, m.data, n.periodMs * 1000) < 0)
            throw Failure("simdrv_add_periodic_frame failed");
    }
    EventClock clock(port, virtualTime);
    std::vector<Channel> listened;
    for (const Channel &c : channels)
        if (c.mask & port.mask())
            listened.push_back(c);
    EventOutput output(logForm, capture, listened, clock);
    watch(port, output, virtualTime, static_cast<uint64_t>(std::llround(seconds * 1e6)), count);
    check(ncdDeactivateChannel(port.handle(), port.mask()), "ncdDeactivateChannel");
    return 0;
}

const Option LOG_FORM = {"-L", nullptr,
                         "candump's log form, \"(1436509052.249713) can0 123#DEADBEEF\":\n"
                         "seconds since the epoch, canN for the channel at index N;\n"
                         "frames and error frames only, an error frame in\n"
                         "SocketCAN's form (20000080#0000000000000000)",
                         false};
const Option CAPTURE = {"-w", "FILE",
                        "a capture file instead of standard output: pcapng when\n"
                        "FILE ends in .pcapng (an interface per channel, named canN,\n"
                        "and each packet's direction), else pcap with the SocketCAN\n"
                        "link type; frames and error frames only",
                        false};

} // namespace

const Command sendCommand = {
    {"send", "FRAME...", "transmit frames, show what every channel saw",
     "Transmits the frames on the channel at table index INDEX (default 0) and\n"
     "shows what every channel of the bench saw: the echo on the sender, the frame\n"
     "on every other channel on its bus, one time on every channel (the clocks are\n"
     "reset together first).\n",
     {{"-c", "INDEX", "the channel that sends (default 0)", false}, LOG_FORM, CAPTURE},
     "frames (as can-utils write them):\n"
     "  123#0A0B                  standard identifier (3 hex digits), data bytes\n"
     "  12345678#DE.AD.BE.EF      extended identifier (8 hex digits), dots allowed\n"
     "  123#R  123#R2             remote frame, with its length\n"
     "  20000080#                 an error frame, in SocketCAN's form\n",
     "candrv send 123#0A0B\ncandrv send -c 2 -L 12345678#DEADBEEF 7FF#R\ncandrv send -w sent.pcapng 123#0A0B"},
    send};

const Command dumpCommand = {
    {"dump", "", "print events as they arrive (log, capture, counter)",
     "Prints the events of the bench's channels as they arrive, in real time,\n"
     "until COUNT (-n), SECONDS (-T) or Ctrl-C. The channels' clocks are reset\n"
     "together first (ncdResetClock), so a frame shows one time on every channel\n"
     "that saw it; and each channel of a bus logs every frame of the bus.\n",
     {LOG_FORM,
      CAPTURE,
      {"-c", "MASK", "the channels to listen on (default: all)", false},
      {"-n", "COUNT", "stop after COUNT events, or with -L or -w after COUNT\nwritten", false},
      {"-T", "SECONDS", "stop after SECONDS (decimals allowed)", false},
      {"--virtual", nullptr,
       "run on the bench's virtual clock instead of real time: as\n"
       "fast as the machine goes, the same output on every run, a\n"
       "log's times from 0 (needs -T)",
       false},
      {"--timer", "MS", "a timer tick every MS milliseconds", false},
      {"--node", "FRAME/MS",
       "another node on bus 0 sends FRAME every MS milliseconds\n(a bench file's node lines put nodes on any bus)", true}},
     "On a terminal, a run that lasts longer than a second keeps a counter line\n"
     "(frames, frames/s, errors, overruns) beneath the output; into a pipe, none.\n",
     "candrv dump -n 10 --node 123#0A0B/100\n"
     "candrv dump -L -T 5 -c 0x1 --node 123#0A0B/100 --node 18FF0001#01/250 > bus.log\n"
     "candrv dump -w bus.pcapng -T 2 --node 123#0A0B/10 && tshark -r bus.pcapng\n"
     "candrv dump --virtual -T 0.3 --node 123#0A0B/100 -c 0x1"},
    dump};

} // namespace candrv
