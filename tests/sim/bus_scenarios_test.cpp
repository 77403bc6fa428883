// The bench as a CAN bus, as a host on the public headers meets it on the
// virtual clock: each scenario is a bench file and what the host does, and
// it sees each channel's events and final chip state.
#include <cctype>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ncd.h"
#include "sim_fixture.h"

namespace {

// One port over every channel of a one-card bench, with init access, its
// clocks reset together at the start.
class Desk {
public:
    explicit Desk(int channels) : channels_(channels), seen_(static_cast<size_t>(channels))
    {
        EXPECT_EQ(ncdOpenDriver(), VSUCCESS);
        uint32_t granted = 0;
        EXPECT_EQ(ncdOpenPort(&port_, "desk", all(), all(), &granted, 1024), VSUCCESS);
        EXPECT_EQ(granted, all());
        EXPECT_EQ(ncdResetClock(port_), VSUCCESS);
    }
    ~Desk()
    {
        ncdClosePort(port_);
        ncdCloseDriver();
    }

    static uint32_t mask(int ch) { return 1u << ch; }
    uint32_t all() const { return (1u << channels_) - 1; }
    int32_t port() const { return port_; }

    void on(int ch) { EXPECT_EQ(ncdActivateChannel(port_, mask(ch)), VSUCCESS); }
    NcdStatus send(int ch, uint32_t id, uint8_t dlc = 2, uint8_t flags = 0)
    {
        VcanEvent e = {};
        e.tag = VCAN_TX_MSG;
        e.payload.msg.id = id;
        e.payload.msg.dlc = dlc;
        e.payload.msg.flags = flags;
        for (uint8_t i = 0; i < 8; i++)
            e.payload.msg.data[i] = static_cast<uint8_t>(0xA1 + i);
        return ncdTransmit(port_, mask(ch), &e);
    }
    void advanceUs(uint64_t us)
    {
        take();
        simdrv_advance_us(us);
    }
    // A line of what the host found out along the way.
    void note(const std::string &line) { notes_.push_back(line); }

    // Everything waiting, sorted to its channel.
    void take()
    {
        VcanEvent events[64];
        for (;;) {
            int32_t n = 64;
            if (ncdReceive(port_, 0, 0, &n, events) != VSUCCESS)
                return;
            for (int32_t i = 0; i < n; i++)
                if (events[i].chanIndex < channels_)
                    add(seen_[events[i].chanIndex], text(events[i]));
        }
    }

    std::string state(int ch) const
    {
        SimdrvChannelState s;
        simdrv_channel_state(0, ch, &s);
        return chipText(static_cast<uint8_t>(s.busStatus), s.txErrCnt, s.rxErrCnt);
    }
    const std::vector<std::string> &seen(int ch) const { return seen_[static_cast<size_t>(ch)]; }
    const std::vector<std::string> &notes() const { return notes_; }

private:
    static std::string chipText(uint8_t status, uint32_t tx, uint32_t rx)
    {
        const char *name = status & VCAN_BUSOFF    ? "BUSOFF"
                           : status & VCAN_PASSIVE ? "PASSIVE"
                           : status & VCAN_WARNING ? "WARNING"
                                                   : "ACTIVE";
        return std::string(name) + " " + std::to_string(tx) + "/" + std::to_string(rx);
    }

    // "tx 123#A1A2" (an echo), "rx 1FFFFFFF#R", "rx 123#A1..A8 dlc=12",
    // "error", "PASSIVE 128/0 t=5" (t in 10 us since the clocks' reset).
    static std::string text(const VcanEvent &e)
    {
        if (e.tag == VCAN_CHIP_STATE)
            return chipText(e.payload.chipState.busStatus, e.payload.chipState.txErrCnt, e.payload.chipState.rxErrCnt) +
                   " t=" + std::to_string(e.timeStamp);
        if (e.tag != VCAN_RX_MSG)
            return "tag " + std::to_string(e.tag);
        const VcanMessage &m = e.payload.msg;
        if (m.flags & VCAN_ERROR_FRAME)
            return "error";
        char id[16];
        std::snprintf(id, sizeof id, (m.id & VCAN_EXT_ID) ? "%08X" : "%03X", m.id & 0x7FFFFFFFu);
        std::string line = std::string(m.flags & VCAN_TX ? "tx " : "rx ") + id + "#";
        if (m.flags & VCAN_REMOTE_FRAME)
            line += "R";
        for (int i = 0; i < (m.dlc < 8 ? m.dlc : 8); i++) {
            char byte[4];
            std::snprintf(byte, sizeof byte, "%02X", m.data[i]);
            line += byte;
        }
        return m.dlc > 8 ? line + " dlc=" + std::to_string(m.dlc) : line;
    }

    // Repeats of one event shown once, counted: "error x16".
    static void add(std::vector<std::string> &lines, const std::string &line)
    {
        if (!lines.empty()) {
            std::string &last = lines.back();
            const size_t x = last.rfind(" x");
            const std::string base = x == std::string::npos ? last : last.substr(0, x);
            if (base == line) {
                const int count = x == std::string::npos ? 1 : std::stoi(last.substr(x + 2));
                last = line + " x" + std::to_string(count + 1);
                return;
            }
        }
        lines.push_back(line);
    }

    int channels_;
    int32_t port_ = -1;
    std::vector<std::vector<std::string>> seen_;
    std::vector<std::string> notes_;
};

struct Scenario {
    const char *name;
    const char *bench; // after "driver MVKA", one card MVKA 0 of `channels`
    int channels;
    std::function<void(Desk &)> run;
    std::vector<std::vector<std::string>> seen; // per channel
    std::vector<std::string> states;            // per channel, at the end
    std::vector<std::string> notes;
};

void PrintTo(const Scenario &s, std::ostream *out) { *out << s.name; }

std::string status(NcdStatus s) { return s == VSUCCESS ? "ok" : "status " + std::to_string(s); }

const Scenario SCENARIOS[] = {
    {"a lone node: no acknowledgement, passive at 128, no echo, its queue fills",
     "",
     2,
     [](Desk &d) {
         d.on(0); // the other channel exists, but is not on the bus
         int taken = 0;
         NcdStatus refused = VSUCCESS;
         for (int i = 0; i < 300; i++) {
             const NcdStatus s = d.send(0, 0x100 + static_cast<uint32_t>(i));
             taken += s == VSUCCESS;
             refused = s == VSUCCESS ? refused : s;
         }
         d.note(std::to_string(taken) + " taken, then " + status(refused));
         d.advanceUs(100000);
         EXPECT_EQ(ncdFlushTransmitQueue(d.port(), Desk::mask(0)), VSUCCESS);
         d.note("after the flush: " + status(d.send(0, 0x100)));
     },
     {{"WARNING 96/0 t=0", "PASSIVE 128/0 t=0"}, {}},
     {"PASSIVE 128/0", "ACTIVE 0/0"},
     {"32 taken, then status 11", "after the flush: ok"}},

    {"a node joining later: the waiting frames go, each lowers the counter",
     "ack bus=0 at=1ms\n",
     1,
     [](Desk &d) {
         d.on(0);
         d.send(0, 0x100);
         d.send(0, 0x101);
         d.advanceUs(2000);
     },
     // Each counts down when its frame has crossed the wire: 130 us.
     {{"WARNING 96/0 t=0", "PASSIVE 128/0 t=0", "tx 100#A1A2", "WARNING 127/0 t=113", "tx 101#A1A2"}},
     {"WARNING 126/0"},
     {}},

    {"a silent logger beside two talkers: it receives, and sends and acknowledges nothing",
     "",
     3,
     [](Desk &d) {
         EXPECT_EQ(ncdSetChannelOutput(d.port(), Desk::mask(2), 0), VSUCCESS); // the library's 0: silent
         d.on(0);
         d.on(1);
         d.on(2);
         d.note("logger's frame: " + status(d.send(2, 0x300)));
         d.send(0, 0x100);
         d.send(1, 0x200);
         d.advanceUs(1000); // both cross the wire
         EXPECT_EQ(ncdDeactivateChannel(d.port(), Desk::mask(1)), VSUCCESS);
         d.send(0, 0x101); // only the logger hears it now
         d.take();
         // Normal again, the logger acknowledges, and its own frame goes
         // after the one that wins the arbitration.
         EXPECT_EQ(ncdSetChannelOutput(d.port(), Desk::mask(2), 1), VSUCCESS);
         d.advanceUs(1000);
     },
     {{"tx 100#A1A2", "rx 200#A1A2", "WARNING 96/0 t=100", "PASSIVE 128/0 t=100", "tx 101#A1A2", "WARNING 127/0 t=113",
       "rx 300#A1A2"},
      {"rx 100#A1A2", "tx 200#A1A2"},
      {"rx 100#A1A2", "rx 200#A1A2", "rx 101#A1A2", "tx 300#A1A2"}},
     {"WARNING 127/0", "ACTIVE 0/0", "ACTIVE 0/0"},
     {"logger's frame: ok"}},

    {"bus-off: off the bus until the recovery, 2.8 ms after the activation at 500 kbit/s",
     "busoff MVKA0a at=1ms\n",
     2,
     [](Desk &d) {
         d.on(0);
         d.on(1);
         d.advanceUs(1000);
         d.note("queued in bus-off: " + status(d.send(0, 0x111)));
         d.send(1, 0x100); // not received: channel 0 is off the bus
         d.on(0);          // the recovery starts
         d.advanceUs(2815);
         d.note("after 2815 us: " + d.state(0));
         d.advanceUs(1000);
     },
     // Channel 1 was alone meanwhile; its frame wins the arbitration after
     // the recovery.
     {{"BUSOFF 255/0 t=100", "ACTIVE 0/0 t=381", "rx 100#A1A2", "tx 111#A1A2"},
      {"WARNING 96/0 t=100", "PASSIVE 128/0 t=100", "tx 100#A1A2", "WARNING 127/0 t=394", "rx 111#A1A2"}},
     {"ACTIVE 0/0", "WARNING 127/0"},
     {"queued in bus-off: ok", "after 2815 us: BUSOFF 255/0"}},

    {"two bit rates on one bus: the odd one receives nothing, and destroys frames until passive",
     "bus 0 bitrate=500000\n",
     3,
     [](Desk &d) {
         EXPECT_EQ(ncdSetChannelBitrate(d.port(), Desk::mask(2), 250000), VSUCCESS);
         d.on(0);
         d.on(1);
         d.on(2);
         d.send(0, 0x100);
         d.send(2, 0x300); // nobody at its rate
         d.advanceUs(10000);
     },
     // Each attempt: the frame's 130 us and the error frame's 34 us.
     {{"WARNING 96/0 t=193", "PASSIVE 128/0 t=259", "tx 100#A1A2", "WARNING 127/0 t=275"},
      {"error x16", "rx 100#A1A2"},
      {"WARNING 0/96 t=193", "PASSIVE 0/128 t=259"}},
     {"WARNING 127/0", "ACTIVE 0/15", "PASSIVE 128/129"},
     {}},

    {"error frames from a node: every receiver counts them; warning from the bench",
     "node bus=0 frame=error every=1ms\ncounters MVKA0b tx=96 at=2500us\n",
     2,
     [](Desk &d) {
         d.on(0);
         d.on(1);
         d.advanceUs(3000);
         d.send(0, 0x100);
         d.advanceUs(500);
         d.take();
         EXPECT_EQ(ncdRequestStatistic(d.port(), Desk::mask(0)), VSUCCESS);
         VcanEvent e[4];
         int32_t n = 4;
         EXPECT_EQ(ncdReceive(d.port(), 0, 0, &n, e), VSUCCESS);
         d.note("load " + std::to_string(e[0].payload.statisticStd.load));
     },
     {{"error x3", "tx 100#A1A2"}, {"error x2", "WARNING 96/2 t=250", "error", "rx 100#A1A2"}},
     {"ACTIVE 0/3", "WARNING 96/2"},
     {"load 662"}}, // 116 bits in 3.5 ms at 500 kbit/s: 6.62 %

    {"the short: everyone sees errors, a transmitter goes bus-off and recovers after it",
     "short bus=0 at=1ms for=5ms\n",
     2,
     [](Desk &d) {
         d.on(0);
         d.on(1);
         d.send(0, 0x100);
         d.advanceUs(2000);
         d.send(0, 0x101);
         d.on(0); // the recovery needs the bus back
         d.advanceUs(10000);
     },
     {{"tx 100#A1A2", "error", "PASSIVE 0/128 t=100", "BUSOFF 255/0 t=200", "ACTIVE 0/0 t=881", "tx 101#A1A2"},
      {"rx 100#A1A2", "error", "PASSIVE 0/128 t=100", "rx 101#A1A2", "WARNING 0/127 t=894"}},
     {"ACTIVE 0/0", "WARNING 0/127"},
     {}},

    {"the impossible frames: as a controller's registers carry them",
     "",
     2,
     [](Desk &d) {
         d.on(0);
         d.on(1);
         d.send(0, 0xFFF);
         d.send(0, 0x18FEF100); // a J1939 identifier without the extended flag
         d.send(0, VCAN_EXT_ID | 0x7FFFFFFF);
         d.send(0, 0x123, 12);
         d.send(0, 0x124, 4, VCAN_REMOTE_FRAME);
         d.note("length code 200: " + status(d.send(0, 0x125, 200)));
         d.advanceUs(10000);
     },
     // Identifiers masked to 11 and 29 bits, 8 bytes for length code 12, and
     // the remote frame's data bytes gone.
     {{"tx 7FF#A1A2", "tx 100#A1A2", "tx 1FFFFFFF#A1A2", "tx 123#A1A2A3A4A5A6A7A8 dlc=12", "tx 124#R00000000"},
      {"rx 7FF#A1A2", "rx 100#A1A2", "rx 1FFFFFFF#A1A2", "rx 123#A1A2A3A4A5A6A7A8 dlc=12", "rx 124#R00000000"}},
     {"ACTIVE 0/0", "ACTIVE 0/0"},
     {"length code 200: status 101"}},
};

class BusScenarios : public SimTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(BusScenarios, EachChannelSeesWhatTheWireDoes)
{
    const Scenario &s = GetParam();
    const std::string bench =
        "driver MVKA\ncard MVKA 0 hwtype=59 hwindex=0 channels=" + std::to_string(s.channels) + "\n" + s.bench;
    ASSERT_EQ(simdrv_load_bench(bench.c_str(), "scenario"), 1) << simdrv_bench_error();
    {
        Desk desk(s.channels);
        s.run(desk);
        desk.take();
        for (int ch = 0; ch < s.channels; ch++) {
            EXPECT_EQ(desk.seen(ch), s.seen[static_cast<size_t>(ch)]) << "channel " << ch;
            EXPECT_EQ(desk.state(ch), s.states[static_cast<size_t>(ch)]) << "channel " << ch;
        }
        EXPECT_EQ(desk.notes(), s.notes);
    }
    EXPECT_EQ(simdrv_open_handles(), 0);
}

// A scenario's name up to its colon, as a test name: "a lone node" is ALoneNode.
std::string testName(const ::testing::TestParamInfo<Scenario> &info)
{
    std::string name;
    bool wordStart = true;
    for (const char *c = info.param.name; *c && *c != ':'; ++c) {
        if (!std::isalnum(static_cast<unsigned char>(*c))) {
            wordStart = true;
            continue;
        }
        name += wordStart ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
        wordStart = false;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Wire, BusScenarios, ::testing::ValuesIn(SCENARIOS), testName);

} // namespace
