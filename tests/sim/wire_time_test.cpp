// Time on the wire, as a host on the public headers meets it on the virtual
// clock: a frame occupies its bus for its stuffed bits, the transmit request
// comes as it starts and the echo as it ends; waiting frames go by
// arbitration; a full bus fills the transmit queues and makes a bench node
// late.
#include <set>
#include <string>
#include <vector>

#include "ncd.h"
#include "sim_fixture.h"

namespace {

constexpr int CHANNELS = 4;

// One port with init access over the four channels of a one-card bench, at
// the bus's rate, transmit requests and echoes on, clocks reset together.
class Wire {
public:
    Wire(uint32_t bitRate, const std::string &lines = "")
    {
        const std::string bench =
            "driver MVKA\ncard MVKA 0 hwtype=59 hwindex=0 channels=4\nbus 0 bitrate=" + std::to_string(bitRate) + "\n" +
            lines;
        EXPECT_EQ(simdrv_load_bench(bench.c_str(), "wire.bench"), 1) << simdrv_bench_error();
        EXPECT_EQ(ncdOpenDriver(), VSUCCESS);
        uint32_t granted = 0;
        EXPECT_EQ(ncdOpenPort(&port_, "wire", 0xF, 0xF, &granted, 65536), VSUCCESS);
        EXPECT_EQ(ncdSetChannelBitrate(port_, 0xF, bitRate), VSUCCESS);
        EXPECT_EQ(ncdSetChannelMode(port_, 0xF, 1, 1), VSUCCESS);
        EXPECT_EQ(ncdActivateChannel(port_, 0xF), VSUCCESS);
        EXPECT_EQ(ncdResetClock(port_), VSUCCESS);
    }
    ~Wire()
    {
        ncdClosePort(port_);
        ncdCloseDriver();
    }

    NcdStatus send(int ch, uint32_t id, uint8_t dlc, uint8_t fill, uint8_t flags = 0)
    {
        VcanEvent e = {};
        e.tag = VCAN_TX_MSG;
        e.payload.msg.id = id;
        e.payload.msg.dlc = dlc;
        e.payload.msg.flags = flags;
        for (uint8_t &b : e.payload.msg.data)
            b = fill;
        return ncdTransmit(port_, 1u << ch, &e);
    }
    // Everything that waits, after the clock has moved on by `us`.
    std::vector<VcanEvent> after(uint64_t us)
    {
        simdrv_advance_us(us);
        std::vector<VcanEvent> all;
        VcanEvent batch[256];
        int32_t n = 256;
        while (ncdReceive(port_, 0, 0, &n, batch) == VSUCCESS && n > 0) {
            all.insert(all.end(), batch, batch + n);
            n = 256;
        }
        return all;
    }
    int32_t port() const { return port_; }

private:
    int32_t port_ = -1;
};

bool has(const VcanEvent &e, uint8_t flag) { return e.tag == VCAN_RX_MSG && (e.payload.msg.flags & flag); }

std::vector<VcanEvent> only(const std::vector<VcanEvent> &events, uint8_t flag)
{
    std::vector<VcanEvent> kept;
    for (const VcanEvent &e : events)
        if (has(e, flag))
            kept.push_back(e);
    return kept;
}

using WireTime = SimTest;

// Bit counts after ISO 11898-1, worked out apart from the driver's code: the
// stuff bits from the start of frame to the end of the CRC sequence, then
// 10 fixed bits and 3 of intermission. At 100 kbit/s a bit is one 10 us tick
// of the time stamps, so the echo comes that many ticks after the request.
TEST_F(WireTime, AFrameTakesItsStuffedBits)
{
    struct Case {
        const char *what;
        uint32_t id;
        uint8_t dlc, fill, flags;
        uint32_t bits;
    };
    const uint32_t EXT = VCAN_EXT_ID;
    const Case CASES[] = {
        {"standard 000, no data", 0x000, 0, 0x00, 0, 53},
        {"standard 7FF, no data", 0x7FF, 0, 0x00, 0, 50},
        {"standard 000, 8 bytes 00", 0x000, 8, 0x00, 0, 127},
        {"standard 7FF, 8 bytes FF", 0x7FF, 8, 0xFF, 0, 126},
        {"extended 00000000, no data", EXT | 0, 0, 0x00, 0, 74},
        {"extended 00000000, 8 bytes 00", EXT | 0, 8, 0x00, 0, 150},
        {"extended 1FFFFFFF, 8 bytes FF", EXT | 0x1FFFFFFF, 8, 0xFF, 0, 149},
        {"remote 7FF, length 8", 0x7FF, 8, 0x00, VCAN_REMOTE_FRAME, 50},
        {"remote extended 00000000, length 0", EXT | 0, 0, 0x00, VCAN_REMOTE_FRAME, 73},
        {"remote 084, length 8: no stuff bit at all", 0x084, 8, 0x00, VCAN_REMOTE_FRAME, 47},
        {"555, no data", 0x555, 0, 0xAA, 0, 48},
        {"555, 1 byte AA", 0x555, 1, 0xAA, 0, 57},
        {"555, 2 bytes AA", 0x555, 2, 0xAA, 0, 64},
        {"555, 3 bytes AA", 0x555, 3, 0xAA, 0, 72},
        {"555, 4 bytes AA", 0x555, 4, 0xAA, 0, 79},
        {"555, 5 bytes AA", 0x555, 5, 0xAA, 0, 88},
        {"555, 6 bytes AA", 0x555, 6, 0xAA, 0, 95},
        {"555, 7 bytes AA", 0x555, 7, 0xAA, 0, 104},
        {"555, 8 bytes AA", 0x555, 8, 0xAA, 0, 112},
    };
    Wire wire(100000);
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(wire.send(0, c.id, c.dlc, c.fill, c.flags), VSUCCESS);
        const std::vector<VcanEvent> events = wire.after(10000);
        const std::vector<VcanEvent> requests = only(events, VCAN_TXRQ), echoes = only(events, VCAN_TX);
        ASSERT_EQ(requests.size(), 1u);
        ASSERT_EQ(echoes.size(), 1u);
        EXPECT_EQ(echoes[0].timeStamp - requests[0].timeStamp, c.bits);
        // Every other channel receives it as it ends, with the echo's time.
        int received = 0;
        for (const VcanEvent &e : events)
            if (e.tag == VCAN_RX_MSG && !(e.payload.msg.flags & (VCAN_TX | VCAN_TXRQ))) {
                EXPECT_EQ(uint32_t{e.timeStamp}, uint32_t{echoes[0].timeStamp}); // copies: the record is packed
                ++received;
            }
        EXPECT_EQ(received, CHANNELS - 1);
    }
}

// 1,000 eight-byte frames at 125 kbit/s, each 111 bits without a stuff bit
// (8 us a bit), go back to back however the host keeps the queue full:
// 888 ms exactly.
TEST_F(WireTime, ABurstSpansItsExactWireTime)
{
    Wire wire(125000);
    std::vector<VcanEvent> events;
    int sent = 0, refused = 0;
    while (sent < 1000) {
        if (wire.send(0, 0x123, 8, 0x5A) == VSUCCESS) {
            ++sent;
            continue;
        }
        ++refused;
        const std::vector<VcanEvent> more = wire.after(100);
        events.insert(events.end(), more.begin(), more.end());
    }
    const std::vector<VcanEvent> rest = wire.after(100000);
    events.insert(events.end(), rest.begin(), rest.end());
    const std::vector<VcanEvent> requests = only(events, VCAN_TXRQ), echoes = only(events, VCAN_TX);
    ASSERT_EQ(echoes.size(), 1000u);
    ASSERT_EQ(requests.size(), 1000u);
    EXPECT_GT(refused, 0) << "a queue of 32 cannot hold the burst";
    EXPECT_EQ(uint32_t{requests.front().timeStamp}, 0u);
    EXPECT_EQ(echoes.back().timeStamp - requests.front().timeStamp, 88800u); // 10 us ticks
    for (size_t i = 1; i < echoes.size(); i++) {                             // 888 us apart, in whole ticks
        const uint32_t gap = echoes[i].timeStamp - echoes[i - 1].timeStamp;
        ASSERT_TRUE(gap == 88 || gap == 89) << "frame " << i << ": " << gap;
    }
}

// While a frame is on the wire the others queue up; then the lowest
// identifier wins, a standard frame beats an extended one and a data frame a
// remote one with the same base; a channel's own frames keep its order.
TEST_F(WireTime, WaitingFramesGoByArbitration)
{
    Wire wire(500000);
    ASSERT_EQ(wire.send(0, 0x7FF, 2, 0), VSUCCESS); // on the wire at once
    ASSERT_EQ(wire.send(0, 0x7FE, 2, 0), VSUCCESS);
    ASSERT_EQ(wire.send(0, 0x001, 2, 0), VSUCCESS); // behind 7FE, its own earlier frame
    ASSERT_EQ(wire.send(1, 0x100, 2, 0, VCAN_REMOTE_FRAME), VSUCCESS);
    ASSERT_EQ(wire.send(2, VCAN_EXT_ID | (0x100u << 18), 2, 0), VSUCCESS);
    ASSERT_EQ(wire.send(3, 0x100, 2, 0), VSUCCESS);
    std::vector<std::string> order;
    for (const VcanEvent &e : only(wire.after(10000), VCAN_TX)) {
        char text[32];
        std::snprintf(text, sizeof text, "%d %X%s", e.chanIndex, e.payload.msg.id,
                      e.payload.msg.flags & VCAN_REMOTE_FRAME ? "R" : "");
        order.push_back(text);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"0 7FF", "3 100", "1 100R", "2 84000000", "0 7FE", "0 1"}));
}

// A saturated bus: the sender's queue of 32 fills and answers queue-full;
// a frame's end makes room for one more. A bench node that is due more often
// than its frame takes sends late, in order, keeping the bus full; an
// instance that could not start before the next was due is dropped and
// counted; the load shows 100 %.
TEST_F(WireTime, ASaturatedBusFillsQueuesAndMakesANodeLate)
{
    {
        Wire wire(500000);
        int taken = 0;
        while (wire.send(0, 0x200, 8, 0) == VSUCCESS)
            ++taken;
        EXPECT_EQ(taken, 32);
        EXPECT_EQ(wire.send(0, 0x200, 8, 0), VERR_QUEUE_IS_FULL);
        wire.after(300); // the first frame's 111 bits: 222 us
        EXPECT_EQ(wire.send(0, 0x200, 8, 0), VSUCCESS);
        EXPECT_EQ(wire.send(0, 0x200, 8, 0), VERR_QUEUE_IS_FULL);
    }
    // The node's frame: 111 bits, 1.11 ms at 100 kbit/s, due every 0.5 ms.
    simdrv_reset();
    Wire wire(100000, "node bus=0 frame=123#5A5A5A5A5A5A5A5A every=500us\n");
    wire.after(1000);
    ASSERT_EQ(ncdRequestStatistic(wire.port(), 0x2), VSUCCESS);
    const std::vector<VcanEvent> events = wire.after(60000);
    std::vector<uint32_t> times;
    uint16_t load = 0;
    for (const VcanEvent &e : events) {
        if (e.tag == VCAN_STATISTIC_STD)
            load = e.payload.statisticStd.load;
        if (e.tag == VCAN_RX_MSG && e.chanIndex == 1)
            times.push_back(uint32_t{e.timeStamp});
    }
    ASSERT_GT(times.size(), 40u);
    for (size_t i = 1; i < times.size(); i++)
        ASSERT_EQ(times[i] - times[i - 1], 111u) << "back to back, frame " << i;
    const uint64_t due = 61000 / 500;                       // instances due since the node's start
    const uint64_t carried = times.size() + 1, waiting = 1; // one more on the wire, one waiting
    EXPECT_EQ(simdrv_node_frames_dropped(0), due - carried - waiting);
    ASSERT_EQ(ncdRequestStatistic(wire.port(), 0x2), VSUCCESS);
    for (const VcanEvent &e : wire.after(0))
        if (e.tag == VCAN_STATISTIC_STD)
            load = e.payload.statisticStd.load;
    EXPECT_EQ(load, 10000) << "100.00 %";
}

#ifdef MPX_FULL_LOAD_BENCH
// The served-bus benchmarks' bench: on each of its 32 buses a node sends a
// frame every 47 us at 1 Mbit/s, whose 47 bits hold no stuff bit. So the
// frames go back to back: frame k ends exactly 47 (k + 2) us after the
// start, none is dropped, and the buses' frames are told apart.
TEST_F(WireTime, TheFullLoadBenchsFramesTakeTheir47Bits)
{
    constexpr int BUSES = 32;
    constexpr uint32_t FRAMES = 1000;
    ASSERT_EQ(simdrv_load_bench_file(MPX_FULL_LOAD_BENCH), 1) << simdrv_bench_error();
    ASSERT_EQ(ncdOpenDriver(), VSUCCESS);
    int32_t port = -1;
    uint32_t granted = 0;
    ASSERT_EQ(ncdOpenPort(&port, "full load", 0xFFFFFFFF, 0xFFFFFFFF, &granted, 65536), VSUCCESS);
    ASSERT_EQ(ncdActivateChannel(port, 0xFFFFFFFF), VSUCCESS);
    ASSERT_EQ(ncdResetClock(port), VSUCCESS);
    simdrv_advance_us(47 * (FRAMES + 1));
    std::vector<uint32_t> counted(BUSES);
    std::set<uint32_t> ids;
    VcanEvent batch[256];
    int32_t n = 256;
    while (ncdReceive(port, 0, 0, &n, batch) == VSUCCESS && n > 0) {
        for (int32_t i = 0; i < n; i++) {
            const VcanEvent &e = batch[i];
            ASSERT_EQ(e.tag, VCAN_RX_MSG);
            ASSERT_LT(e.chanIndex, BUSES);
            const uint32_t k = counted[e.chanIndex]++;
            ASSERT_EQ(uint32_t{e.timeStamp}, 47 * (k + 2) / 10) << "bus " << int{e.chanIndex} << ", frame " << k;
            ids.insert(uint32_t{e.payload.msg.id}); // a copy: the record is packed
        }
        n = 256;
    }
    for (int bus = 0; bus < BUSES; bus++) {
        EXPECT_EQ(counted[bus], FRAMES) << "bus " << bus;
        EXPECT_EQ(simdrv_node_frames_dropped(bus), 0u) << "bus " << bus;
    }
    EXPECT_EQ(ids.size(), size_t{BUSES});
    ncdClosePort(port);
    ncdCloseDriver();
}
#endif

} // namespace
