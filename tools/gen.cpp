// candrv gen: frames on the bench at a steady gap, as cangen makes them, for
// loading a host under test.
#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

#include "bench_run.h"
#include "commands.h"
#include "text/frame_text.h"
#include "event_output.h"
#include "receive_queue.h"
#include "session.h"
#include "simdrv.h"

namespace candrv {

namespace {

// With no gap, the frames of one step of the bench's time (about a
// millisecond): what the receive ring takes between two drains.
constexpr uint32_t BURST = 32;

// How one part of the frame goes from frame to frame: cangen's r, i, or a
// fixed value.
struct Mode {
    // RANDOM is the default, so the empty Mode that readMode() returns for r means random.
    enum Kind { RANDOM, INCREMENT, FIXED } kind = RANDOM;
    uint64_t fixed = 0;
};

// Reads one of the mode options; an absent flag counts as r. parseFixed reports bad text as
// UINT64_MAX, which no valid value reaches: eight hex digits stop at FFFFFFFF.
Mode readMode(const Arguments &args, const std::string &flag, const std::string &what, const std::string &fixedForm,
              uint64_t (*parseFixed)(const std::string &))
{
    const std::string text = args.value(flag, "r");
    if (text == "r")
        return {};
    if (text == "i")
        return {Mode::INCREMENT, 0};
    Mode m{Mode::FIXED, 0};
    m.fixed = parseFixed(text);
    if (m.fixed == UINT64_MAX)
        throw UsageError(flag + " takes r (random), i (incrementing) or " + fixedForm + " for " + what + ", not '" +
                         text + "'");
    return m;
}

uint64_t hexValue(const std::string &text)
{
    // The checks come before std::stoull because it would accept a sign, leading spaces or a 0x
    // prefix, and would throw on an empty text.
    if (text.empty() || text.size() > 8 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return UINT64_MAX;
    return std::stoull(text, nullptr, 16);
}

uint64_t lengthValue(const std::string &text)
{
    return text.size() == 1 && text[0] >= '0' && text[0] <= '8' ? static_cast<uint64_t>(text[0] - '0') : UINT64_MAX;
}

// Data bytes in hex, as many as the frame is long; the length of the
// frames when -L leaves it to them.
uint64_t dataValue(const std::string &text)
{
    // Only checks the text, by parsing it as the data of a frame. 0 merely means valid: the bytes
    // do not travel in a Mode, and the Generator constructor parses them again into fixedData_.
    VcanEvent e;
    return frametext::parse("000#" + text, &e).empty() && !text.empty() ? 0 : UINT64_MAX;
}

class Generator {
public:
    explicit Generator(const Arguments &args)
        : extended_(args.has("-e")), remote_(args.has("-R")), mixed_(args.has("-m")),
          id_(readMode(args, "-I", "the identifier", "a hex identifier", hexValue)),
          length_(readMode(args, "-L", "the length", "a length 0 to 8", lengthValue)),
          data_(readMode(args, "-D", "the data", "hex data bytes (0A0B)", dataValue))
    {
        const uint32_t maxId = extended_ ? VCAN_EXT_ID_MASK : VCAN_STD_ID_MASK;
        if (id_.kind == Mode::FIXED && id_.fixed > maxId)
            throw UsageError(extended_ ? "an extended identifier is at most 1FFFFFFF"
                                       : "a standard identifier is at most 7FF (-e for extended ones)");
        if (data_.kind == Mode::FIXED) {
            VcanEvent e;
            frametext::parse("000#" + args.value("-D"), &e);
            std::copy(e.payload.msg.data, e.payload.msg.data + 8, fixedData_);
            if (length_.kind == Mode::RANDOM && !args.has("-L"))
                length_ = {Mode::FIXED, e.payload.msg.dlc};
        }
        random_.seed(args.has("--seed") ? parseNumber(args.value("--seed"), "the seed") : std::random_device()());
    }

    // The n-th frame, as a transmit request.
    VcanEvent frame(uint64_t n)
    {
        // cangen's mix: each frame standard or extended, data or remote, at random.
        const bool extended =
            mixed_ ? random_() % 2 || (id_.kind == Mode::FIXED && id_.fixed > VCAN_STD_ID_MASK) : extended_;
        const bool remote = mixed_ ? random_() % 2 : remote_;
        const uint32_t maxId = extended ? VCAN_EXT_ID_MASK : VCAN_STD_ID_MASK;
        VcanEvent e{};
        e.tag = VCAN_TX_MSG;
        VcanMessage &m = e.payload.msg;
        m.id = static_cast<uint32_t>(pick(id_, n % (uint64_t(maxId) + 1), uint64_t(maxId) + 1) & maxId) |
               (extended ? VCAN_EXT_ID : 0);
        m.dlc = static_cast<uint8_t>(pick(length_, n % 9, 9));
        // An incrementing payload needs a byte to count in, as cangen's has.
        if (data_.kind == Mode::INCREMENT && m.dlc == 0 && !remote)
            m.dlc = 1;
        m.flags = remote ? VCAN_REMOTE_FRAME : 0;
        for (int i = 0; i < 8 && !remote; i++) {
            if (data_.kind == Mode::FIXED)
                m.data[i] = fixedData_[i];
            else if (data_.kind == Mode::INCREMENT)
                m.data[i] = static_cast<uint8_t>(n >> (8 * i)); // a counter, its low byte first
            else
                m.data[i] = static_cast<uint8_t>(random_());
        }
        if (!remote)
            std::fill(m.data + m.dlc, m.data + 8, 0);
        return e;
    }

private:
    // The caller has already reduced `counted` to the range; `range` serves the random draw alone,
    // where 9 gives 0 to 8.
    uint64_t pick(const Mode &mode, uint64_t counted, uint64_t range)
    {
        if (mode.kind == Mode::FIXED)
            return mode.fixed;
        return mode.kind == Mode::INCREMENT ? counted : random_() % range;
    }

    bool extended_, remote_, mixed_;
    Mode id_, length_, data_;
    uint8_t fixedData_[8] = {};
    std::mt19937 random_;
};

int gen(const Arguments &args, const Options &options)
{
    // The channels as cangen takes its interface, or with -c.
    if (args.operands().size() > 1 || (args.operands().size() == 1 && args.has("-c")))
        throw UsageError("gen takes its channels once: one LIST, as an argument or with -c");
    const bool virtualTime = args.has("--virtual");
    const std::vector<uint32_t> senders = args.operands().empty()
                                              ? parseChannelList(args.value("-c", "0"), "-c")
                                              : parseChannelList(args.operands().front(), "the channel list");
    const uint64_t gapUs = args.has("-g")
                               ? static_cast<uint64_t>(std::llround(parseNonNegative(args.value("-g"), "-g") * 1000))
                               : 200000;                                          // cangen's
    const uint32_t count = parseNumber(args.value("-n", "0"), "the frame count"); // 0: no limit
    const uint32_t burst = args.has("--burst") ? parseNumber(args.value("--burst"), "the burst") : 1;
    if (burst == 0)
        throw UsageError("--burst takes a count of frames from 1 up");
    const bool loopback = !args.has("-x");
    const uint32_t waitMs = args.has("-p") ? parseNumber(args.value("-p"), "the wait") : 0; // 0: for ever
    const uint64_t limitUs = readLimitUs(args);
    const int32_t queueSize = readQueueSize(args);
    Generator generator(args);
    OutputForm shown;
    shown.kind = OutputForm::SCREEN;
    OutputForm captured;
    captured.capture = args.value("-w");
    if (virtualTime && limitUs == 0 && count == 0)
        throw UsageError("--virtual needs -n or -T: virtual time runs as fast as the machine goes");

    openBench(options.registry);
    const std::vector<Channel> channels = driverChannels();
    Port port("candrv", maskOf(channels, senders), queueSize);
    if (!loopback)
        check(ncdSetChannelMode(port.handle(), port.mask(), 0, 0), "ncdSetChannelMode");
    check(ncdActivateChannel(port.handle(), port.mask()), "ncdActivateChannel");
    EventClock clock(port, virtualTime);
    const std::vector<Channel> listened = channelsIn(channels, port.mask());
    EventOutput verbose(shown, listened, clock);
    std::unique_ptr<EventOutput> capture;
    if (!captured.capture.empty())
        capture = std::make_unique<EventOutput>(captured, listened, clock);

    uint64_t sent = 0, echoed = 0;
    // -v shows the echoes, which the bus sent; without them (-x), what went to it.
    auto show = [&](const std::vector<VcanEvent> &events, const std::vector<VcanEvent> &shownSent) {
        std::vector<VcanEvent> echoes;
        for (const VcanEvent &e : events)
            if (isEcho(e))
                echoes.push_back(e);
        echoed += echoes.size();
        if (args.has("-v"))
            verbose.add(loopback ? echoes : shownSent);
        if (capture)
            capture->add(events);
    };
    // Also while the last frames cross the wire, after the run.
    const RealTime realTime(!virtualTime);
    const uint64_t startUs = simdrv_now_us();
    runBench(virtualTime, limitUs, [&] {
        // Every frame due by now (a gap's --burst at a time), at most BURST
        // of them; then what came back.
        const uint64_t nowUs = simdrv_now_us() - startUs;
        std::vector<VcanEvent> shownSent;
        for (uint32_t step = 0; (!count || sent < count) && sent / burst * gapUs <= nowUs && step < BURST; step++) {
            const VcanEvent frame = generator.frame(sent);
            for (uint32_t sender : senders) {
                transmit(port, channelAt(channels, sender).mask, frame, waitMs);
                shownSent.push_back(frame);
                shownSent.back().chanIndex = static_cast<uint8_t>(sender);
            }
            sent++;
        }
        show(port.drain(), shownSent);
        return !count || sent < count;
    });
    // The frames still on their way cross the wire.
    // Without echoes (-x), what went out is not known.
    size_t missing = 0;
    show(loopback ? awaitEchoes(port, sent * senders.size() - echoed, &missing) : port.drain(), {});
    const bool unsent = reportUnsent("gen", missing);
    check(ncdDeactivateChannel(port.handle(), port.mask()), "ncdDeactivateChannel");
    verbose.finish();
    if (capture)
        capture->finish();
    // Without -v or -w what came back is not shown, and so not missed.
    const bool seen = args.has("-v") || capture;
    const bool lost = seen && reportLosses("gen", port, listened, queueSize, false);
    return unsent || lost ? 1 : 0;
}

} // namespace

const Command genCommand = {
    {"gen",
     "[LIST]",
     "generate frames at a gap, as cangen does",
     "Transmits frames on the channels of LIST (default 0; as an argument, as\n"
     "cangen takes its interface, or with -c), one every MS\n"
     "milliseconds (-g), until COUNT frames (-n), SECONDS (-T) or Ctrl-C, as cangen\n"
     "does: identifiers, lengths and data random, incrementing or fixed. Each frame\n"
     "goes out on every channel of LIST.\n",
     {SEND_OPTION,
      {"-g", "MS",
       "the gap between two frames in milliseconds, decimals allowed\n(default 200; 0 as fast as the bench takes them)",
       false},
      {"-I", "MODE", "identifiers: r random (default), i incrementing, or a hex\nidentifier (123)", false},
      {"-L", "MODE", "lengths: r random (default), i incrementing, or 0 to 8", false},
      {"-D", "MODE",
       "data: r random (default), i a counter (low byte first), or\nhex bytes (0A0B; they also set the length unless "
       "-L does)",
       false},
      {"-e", nullptr, "extended identifiers", false},
      {"-R", nullptr, "remote frames", false},
      {"-m", nullptr, "mixed: each frame standard or extended, data or remote,\nat random", false},
      {"--burst", "COUNT", "COUNT frames every gap (cangen's -c; -c names channels here)", false},
      {"-x", nullptr, "no echo of the frames sent: -v shows them as they go out", false},
      {"-p", "MS",
       "wait at most MS milliseconds for room in a full transmit\nqueue, then fail (default: as long as it takes)",
       false},
      {"-n", "COUNT", "stop after COUNT frames", false},
      LIMIT_OPTION,
      {"-v", nullptr, "print each frame sent, in candump's screen form", false},
      {"-w", "FILE", "a capture file of what the channels saw (as dump -w)", false},
      {"--virtual", nullptr, "on the bench's virtual clock: as fast as the machine goes\n(needs -n or -T)", false},
      {"--seed", "N", "the random frames of seed N: the same on every run", false},
      QUEUE_OPTION},
     "",
     "candrv gen -g 10 -v\n"
     "candrv gen can1 -g 1 --burst 4 -m -v\n"
     "candrv gen -c can1 -g 1 -I 7E0 -L 8 -D i -n 1000\n"
     "candrv gen -g 0 -e -n 100000 -w load.pcapng\n"
     "candrv gen --virtual --seed 1 -g 5 -n 4 -v -I i -R"},
    gen};

} // namespace candrv
