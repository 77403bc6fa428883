// candrv send, dump and demo: frames on the simulated bench's bus, through
// the driver library interface.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "commands.h"
#include "contract/frame_text.h"
#include "session.h"
#include "simdrv.h"

namespace candrv {

namespace {

const char APP_NAME[] = "candrv";
// The default bench puts every channel on bus 0.
constexpr int BENCH_BUS = 0;

volatile std::sig_atomic_t interrupted = 0;
void onInterrupt(int) { interrupted = 1; }

uint32_t maskOf(const std::vector<Channel> &channels)
{
    uint32_t mask = 0;
    for (const Channel &c : channels)
        mask |= c.mask;
    return mask;
}

VcanEvent parseFrame(const std::string &text)
{
    VcanEvent event;
    const std::string error = frametext::parse(text, &event);
    if (!error.empty())
        throw UsageError("bad frame '" + text + "': " + error);
    return event;
}

void printEvents(const std::vector<VcanEvent> &events, bool logForm, const char *prefix = "")
{
    for (const VcanEvent &e : events) {
        const std::string line = logForm ? frametext::logLine(e) : eventLine(e);
        if (!line.empty())
            std::printf("%s%s\n", prefix, line.c_str());
    }
    std::fflush(stdout);
}

// The value of option `name` at args[i + 1]; moves i past it.
const std::string &optionValue(const Args &args, size_t &i)
{
    if (i + 1 >= args.size())
        throw UsageError(args[i] + " needs a value");
    return args[++i];
}

} // namespace

int sendCommand(const Args &args, const Options &options)
{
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
    uint8_t tid = 0;
    for (VcanEvent &frame : frames) {
        frame.tid = ++tid;
        check(ncdTransmit(port.handle(), sender.mask, &frame), "ncdTransmit");
    }
    printEvents(port.drain(), logForm);
    check(ncdDeactivateChannel(port.handle(), port.mask()), "ncdDeactivateChannel");
    return 0;
}

int dumpCommand(const Args &args, const Options &options)
{
    bool logForm = false;
    uint32_t mask = 0;
    uint32_t count = 0;   // 0: no limit
    uint32_t seconds = 0; // 0: no limit
    uint32_t timerMs = 0;
    struct Node {
        VcanEvent frame;
        uint32_t periodMs;
    };
    std::vector<Node> nodes;
    for (size_t i = 0; i < args.size(); i++) {
        if (args[i] == "-L") {
            logForm = true;
        } else if (args[i] == "-c") {
            mask = parseNumber(optionValue(args, i), "the channel mask");
        } else if (args[i] == "-n") {
            count = parseNumber(optionValue(args, i), "the event count");
        } else if (args[i] == "-t") {
            seconds = parseNumber(optionValue(args, i), "the seconds");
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

    openBench(options.registry);
    const std::vector<Channel> channels = driverChannels();
    Port port(APP_NAME, mask ? mask : maskOf(channels));
    check(ncdActivateChannel(port.handle(), port.mask()), "ncdActivateChannel");
    if (timerMs)
        check(ncdSetTimerRate(port.handle(), timerMs * 100), "ncdSetTimerRate"); // in units of 10 us
    for (const Node &n : nodes) {
        const VcanMessage &m = n.frame.payload.msg;
        if (simdrv_add_periodic_frame(BENCH_BUS, m.id, m.flags, m.dlc, m.data, n.periodMs * 1000) < 0)
            throw Failure("simdrv_add_periodic_frame failed");
    }
    if (!simdrv_set_realtime(1))
        throw Failure("simdrv_set_realtime failed: this build has no real-time driver");

    std::signal(SIGINT, onInterrupt);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    uint32_t seen = 0;
    while (!interrupted && (seconds == 0 || std::chrono::steady_clock::now() < end) && (count == 0 || seen < count)) {
        std::vector<VcanEvent> events = port.drain();
        if (count && events.size() > count - seen)
            events.resize(count - seen);
        seen += static_cast<uint32_t>(events.size());
        printEvents(events, logForm);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    simdrv_set_realtime(0);
    check(ncdDeactivateChannel(port.handle(), port.mask()), "ncdDeactivateChannel");
    return 0;
}

int demoCommand(const Args &args, const Options &options)
{
    if (!args.empty())
        throw UsageError("demo takes no arguments");
    openBench(options.registry);
    const std::vector<Channel> channels = driverChannels();
    const Channel from = channelAt(channels, 0);
    const Channel to = channelAt(channels, 1);
    std::printf("one frame from %s (index %lu) to %s (index %lu), both on bus %d of the default bench\n",
                from.name.c_str(), static_cast<unsigned long>(from.index), to.name.c_str(),
                static_cast<unsigned long>(to.index), BENCH_BUS);

    Port sending(APP_NAME, from.mask);
    Port receiving(APP_NAME, to.mask);
    for (const Port *p : {&sending, &receiving}) {
        check(ncdSetChannelBitrate(p->handle(), p->mask(), 500000), "ncdSetChannelBitrate");
        check(ncdActivateChannel(p->handle(), p->mask()), "ncdActivateChannel");
    }
    check(ncdResetClock(sending.handle()), "ncdResetClock");
    std::printf("ports %ld and %ld at 500 kbit/s, on the bus, clocks reset together\n",
                static_cast<long>(sending.handle()), static_cast<long>(receiving.handle()));

    VcanEvent frame = parseFrame("123#0A0B");
    frame.tid = 1;
    check(ncdTransmit(sending.handle(), sending.mask(), &frame), "ncdTransmit");
    std::printf("ncdTransmit %s on %s\n", frametext::print(frame).c_str(), from.name.c_str());

    const std::vector<VcanEvent> received = receiving.drain();
    const std::vector<VcanEvent> echoed = sending.drain();
    printEvents(received, false, "  received: ");
    printEvents(echoed, false, "  echo:     ");
    std::printf("as a candump log:\n");
    printEvents(received, true, "  ");
    printEvents(echoed, true, "  ");

    for (const Port *p : {&sending, &receiving})
        check(ncdDeactivateChannel(p->handle(), p->mask()), "ncdDeactivateChannel");
    return received.empty() ? 1 : 0;
}

} // namespace candrv
