// candrv send and dump: frames on the simulated bench's bus, through the
// driver library interface.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdlib>

#include "commands.h"
#include "event_wait.h"
#include "logs.h"
#include "session.h"
#include "simdrv.h"

namespace candrv {

namespace {

const char APP_NAME[] = "candrv";
// --node puts its node on bus 0, where the default bench has all channels.
constexpr int NODE_BUS = 0;

const char SEND_HELP[] = R"(usage: candrv send [-c INDEX] [-L] FRAME...

Transmits the frames on the channel at table index INDEX (default 0) and
shows what every channel of the bench saw: the echo on the sender, the frame
on every other channel on its bus, one time on every channel (the clocks are
reset together first). -L prints candump's log form instead of the library's
event lines.

frames (as can-utils write them):
  123#0A0B                  standard identifier (3 hex digits), data bytes
  12345678#DE.AD.BE.EF      extended identifier (8 hex digits), dots allowed
  123#R  123#R2             remote frame, with its length

examples:
  candrv send 123#0A0B
  candrv send -c 2 -L 12345678#DEADBEEF 7FF#R
)";

const char DUMP_HELP[] = R"(usage: candrv dump [-L | -w FILE.pcap] [-c MASK] [-n COUNT] [-T SECONDS]
                   [--virtual] [--timer MS] [--node FRAME/MS]...

Prints the events of the bench's channels as they arrive, in real time,
until COUNT frames (-n), SECONDS (-T) or Ctrl-C. The channels' clocks are
reset together first (ncdResetClock), so a frame shows one time on every
channel that saw it.

  -L              candump's log form, "(1436509052.249713) can0 123#DEADBEEF":
                  seconds since the epoch, canN for the channel at index N;
                  frames only (candrv replay plays it back)
  -w FILE.pcap    a pcap file with the SocketCAN link type (Wireshark, tshark)
                  instead of standard output; frames only
  -c MASK         the channels to listen on (default: all)
  -n COUNT        stop after COUNT frames and events
  -T SECONDS      stop after SECONDS (decimals allowed)
  --virtual       run on the bench's virtual clock instead of real time: as
                  fast as the machine goes, the same output on every run
                  (needs -T)
  --timer MS      a timer tick every MS milliseconds
  --node FRAME/MS another node on bus 0 sends FRAME every MS milliseconds
                  (a bench file's node lines put nodes on any bus)

On a terminal, a run that lasts longer than a second keeps a counter line
(frames, frames/s, errors, overruns) beneath the output; into a pipe, none.

examples:
  candrv dump -n 10 --node 123#0A0B/100
  candrv dump -L -T 5 --node 123#0A0B/100 --node 18FF0001#01/250 > bus.log
  candrv dump -w bus.pcap -T 2 --node 123#0A0B/10 && tshark -r bus.pcap
  candrv dump --virtual -T 0.3 --node 123#0A0B/100 -c 0x1
)";

} // namespace

int sendCommand(const Args &args, const Options &options)
{
    if (helpAsked(args, SEND_HELP))
        return 0;
    uint32_t index = 0;
    bool logForm = false;
    std::vector<VcanEvent> frames;
    for (size_t i = 0; i < args.size(); i++) {
        if (args[i] == "-c")
            index = parseNumber(optionValue(args, i), "the channel index");
        else if (args[i] == "-L")
            logForm = true;
        else
            frames.push_back(parseFrame(args[i]));
    }
    if (frames.empty())
        throw UsageError("send needs at least one frame");

    openBench(options.registry);
    const std::vector<Channel> channels = driverChannels();
    const Channel sender = channelAt(channels, index);
    // One port over the whole bench: the sender's echo and what the other
    // channels received arrive in its ring.
    Port port(APP_NAME, maskOf(channels));
    check(ncdActivateChannel(port.handle(), port.mask()), "ncdActivateChannel");
    EventClock clock(port);
    {
        EventOutput output(logForm, "", clock);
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

int dumpCommand(const Args &args, const Options &options)
{
    if (helpAsked(args, DUMP_HELP))
        return 0;
    bool logForm = false, virtualTime = false;
    std::string pcap;
    uint32_t mask = 0;
    uint32_t count = 0;  // 0: no limit
    double seconds = 0;  // 0: no limit
    uint32_t timerMs = 0;
    struct Node {
        VcanEvent frame;
        uint32_t periodMs;
    };
    std::vector<Node> nodes;
    for (size_t i = 0; i < args.size(); i++) {
        if (args[i] == "-L") {
            logForm = true;
        } else if (args[i] == "-w") {
            pcap = optionValue(args, i);
        } else if (args[i] == "-c") {
            mask = parseNumber(optionValue(args, i), "the channel mask");
        } else if (args[i] == "-n") {
            count = parseNumber(optionValue(args, i), "the event count");
        } else if (args[i] == "-T") {
            seconds = parsePositive(optionValue(args, i), "-T");
        } else if (args[i] == "--virtual") {
            virtualTime = true;
        } else if (args[i] == "--timer") {
            timerMs = parseNumber(optionValue(args, i), "the timer period");
        } else if (args[i] == "--node") {
            const std::string &node = optionValue(args, i);
            const size_t slash = node.rfind('/');
            if (slash == std::string::npos)
                throw UsageError("--node takes FRAME/MILLISECONDS, not '" + node + "'");
            const uint32_t period = parseNumber(node.substr(slash + 1), "the node's period");
            if (period == 0)
                throw UsageError("the node's period is at least 1 ms");
            nodes.push_back({parseFrame(node.substr(0, slash)), period});
        } else {
            throw UsageError("dump does not know '" + args[i] + "'");
        }
    }
    if (logForm && !pcap.empty())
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
    EventClock clock(port);
    EventOutput output(logForm, pcap, clock);
    EventWait waiting(port);
    if (!virtualTime && !simdrv_set_realtime(1))
        throw Failure("simdrv_set_realtime failed: this build has no real-time driver");

    catchInterrupt();
    const auto start = std::chrono::steady_clock::now();
    const uint64_t limitUs = static_cast<uint64_t>(std::llround(seconds * 1e6));
    uint64_t virtualUs = 0;
    uint32_t seen = 0;
    for (;;) {
        std::vector<VcanEvent> events = port.drain();
        if (count && events.size() > count - seen)
            events.resize(count - seen);
        seen += static_cast<uint32_t>(events.size());
        output.add(events);
        output.tick();
        const uint64_t elapsedUs =
            virtualTime ? virtualUs
                        : static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                    std::chrono::steady_clock::now() - start)
                                                    .count());
        if (interrupted() || (count && seen >= count) || (limitUs && elapsedUs >= limitUs))
            break;
        if (virtualTime) {
            const uint64_t step = std::min<uint64_t>(1000, limitUs - virtualUs);
            simdrv_advance_us(step);
            virtualUs += step;
        } else {
            // Until events wait; the counter line and the time limit still
            // come about four times a second.
            const uint64_t leftUs = limitUs ? limitUs - elapsedUs : 250000;
            waiting.wait(static_cast<int>(std::min<uint64_t>(leftUs, 250000) / 1000 + 1));
        }
    }
    simdrv_set_realtime(0);
    check(ncdDeactivateChannel(port.handle(), port.mask()), "ncdDeactivateChannel");
    return 0;
}

} // namespace candrv
