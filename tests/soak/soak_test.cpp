// Two applications in one host at once, a driver library port and a
// measurement, while the simulated driver's producer thread streams numbered
// frames on two buses at full speed. The host thread takes turns at the two
// (the library is used from one thread at a time; the driver's thread is the
// other side of both rings). Every frame is checked as it comes: none lost,
// repeated, reordered or torn; and with rings too small, every loss shows as
// OVERRUN on the next message (error 101 on the measurement side) and in the
// overrun statistics, never silently.
//
// The bench: the default one with the second channel of each card on bus 1.
// The port holds table indexes 0 and 1 (card 0), the measurement indexes 2
// and 3 (card 1), so every frame of the stream reaches both. MPX_SOAK_FRAMES
// sets the frames per application (1,000,000 by default).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "measurement_cycles.h"
#include "sim_fixture.h"

namespace {

constexpr uint32_t STREAM_ID = 0x100;
constexpr uint32_t BUSES = 2;
constexpr uint32_t MARKER_ID = 0x7FF;
constexpr uint32_t PORT_MASK = 0x3;

// Tells a hang from a slow run (a sanitized one is many times slower): it
// fires only when no frame has moved for STALL_LIMIT.
constexpr std::chrono::seconds STALL_LIMIT{20};

class StallWatchdog {
public:
    using Clock = std::chrono::steady_clock;

    explicit StallWatchdog(Clock::time_point start) : lastMove(start) {}

    // `moved`: a count that grows with every frame sent or taken. The result
    // is whether the run has stalled.
    bool stalled(uint64_t moved, Clock::time_point now)
    {
        if (moved != lastCount) {
            lastCount = moved;
            lastMove = now;
        }
        return now - lastMove > STALL_LIMIT;
    }

private:
    uint64_t lastCount = 0;
    Clock::time_point lastMove;
};

uint32_t framesPerApplication()
{
    const char *text = std::getenv("MPX_SOAK_FRAMES");
    const long frames = text ? std::strtol(text, nullptr, 10) : 1000000;
    return static_cast<uint32_t>(frames > 0 ? frames : 1);
}

// One queue's view of the stream: frame n of bus b is number n * BUSES + b of
// the stream, and a queue that both buses feed sees the numbers rise.
struct StreamCheck {
    std::string who;
    int64_t last = -1;
    uint64_t received = 0;
    uint64_t lost[BUSES] = {};

    // A frame (bus, id, dlc and data as delivered); the result is whether
    // frames were lost just before it.
    bool take(uint32_t bus, uint32_t id, uint8_t dlc, const uint8_t *data)
    {
        uint32_t n, check;
        std::memcpy(&n, data, 4);
        std::memcpy(&check, data + 4, 4);
        EXPECT_EQ(id, STREAM_ID + bus) << who << ": frame on the wrong bus";
        EXPECT_EQ(dlc, 8) << who;
        EXPECT_EQ(check, ~n) << who << ": torn frame " << n;
        const int64_t number = static_cast<int64_t>(n) * BUSES + bus;
        EXPECT_GT(number, last) << who << ": frame " << n << " of bus " << bus << " repeated or out of order";
        for (int64_t missing = last + 1; missing < number; missing++)
            lost[missing % BUSES]++;
        const bool gap = number > last + 1;
        last = number;
        received++;
        return gap;
    }

    // The end of the stream, `sent` frames in all; the result is whether the
    // last frames were lost.
    bool finish(uint64_t sent)
    {
        const bool gap = static_cast<int64_t>(sent) > last + 1;
        for (int64_t missing = last + 1; missing < static_cast<int64_t>(sent); missing++)
            lost[missing % BUSES]++;
        last = static_cast<int64_t>(sent) - 1;
        return gap;
    }

    uint64_t totalLost() const { return lost[0] + lost[1]; }
};

class SoakTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        simdrv_load_default_bench();
        simdrv_set_channel_bus(0, 1, 1);
        simdrv_set_channel_bus(1, 1, 1);
        for (int bus = 0; bus < static_cast<int>(BUSES); ++bus) // it measures the library's ring, not the bus
            simdrv_set_bus_model(bus, SIMDRV_BUS_IDEAL, 0);
        perBus = framesPerApplication() / BUSES;
    }

    void TearDown() override
    {
        simdrv_set_realtime(0);
        SimTest::TearDown();
    }

    // The driver library application: a port over card 0, on the bus.
    void openPort(int32_t queueSize)
    {
        ASSERT_EQ(ncdOpenDriver(), VSUCCESS);
        uint32_t permission = PORT_MASK;
        ASSERT_EQ(ncdOpenPort(&port, "soak", PORT_MASK, PORT_MASK, &permission, queueSize), VSUCCESS);
        ASSERT_EQ(ncdActivateChannel(port, PORT_MASK), VSUCCESS);
    }

    // The measurement: achans 0 and 1 on card 1, as application `appid`
    // (Pendra's queue holds 4096 events, Lyrax's 512).
    void startMeasurement(uint32_t appid, const char *appName)
    {
        ASSERT_EQ(ncdSetApplConfig(appName, 0, 59, 1, 0), VSUCCESS);
        ASSERT_EQ(ncdSetApplConfig(appName, 1, 59, 1, 1), VSUCCESS);
        ASSERT_EQ(dvDriverType(), DV_DRIVER_TYPE);
        DvVersion version;
        std::memset(&version, 0, sizeof version);
        version.appid = appid;
        ASSERT_EQ(dvGetVersion(&version), 1);
        const DvChipParams params = dvBusParameters();
        DvMeasureSetup setup;
        std::memset(&setup, 0, sizeof setup);
        ASSERT_EQ(dvMeasureInit(&params, &params, &setup), 1) << dvError();
        ASSERT_EQ(dvMeasureStart(), 1) << dvError();
    }

    // One turn of the port: what waits, at most 64 events.
    bool portTurn()
    {
        VcanEvent events[64];
        int32_t count = 64;
        const NcdStatus status = ncdReceive(port, 0, 0, &count, events);
        if (status == VERR_QUEUE_IS_EMPTY)
            return false;
        EXPECT_EQ(status, VSUCCESS);
        for (int32_t i = 0; i < count; i++)
            portEvent(events[i]);
        return count > 0;
    }

    void portEvent(const VcanEvent &e)
    {
        switch (e.tag) {
        case VCAN_RX_MSG: {
            const VcanMessage &m = e.payload.msg;
            const bool overrun = m.flags & VCAN_OVERRUN;
            if (m.id == MARKER_ID) {
                EXPECT_EQ(overrun, portView.finish(sent)) << "port: the marker after the stream";
                portMarkerSeen = true;
                break;
            }
            EXPECT_EQ(m.flags & ~VCAN_OVERRUN, 0) << "port: flags of frame";
            EXPECT_LT(e.chanIndex, BUSES);
            const bool gap = portView.take(e.chanIndex, m.id, m.dlc, m.data);
            EXPECT_EQ(overrun, gap) << "port: OVERRUN must mark exactly the message after a loss";
            break;
        }
        case VCAN_STATISTIC_STD: portStdData[e.chanIndex % BUSES] = e.payload.statisticStd.stdData; break;
        case VCAN_STATISTIC_EXT:
            portOverruns[e.chanIndex % BUSES] = e.payload.statisticExt.ovr;
            portStatistics++;
            break;
        default: ADD_FAILURE() << "port: unexpected event tag " << int(e.tag);
        }
    }

    // One turn of the measurement: at most 64 events.
    bool measurementTurn()
    {
        for (int i = 0; i < 64; i++) {
            DvEvent e;
            if (dvGetEvent(&e) == 1) {
                measurementEvent(e);
                continue;
            }
            const int32_t error = dvError();
            if (error == DV_ERR_RX_OVERRUN) {
                EXPECT_TRUE(overrunDue) << "measurement: error 101 without a loss before it";
                overrunDue = false;
                continue;
            }
            EXPECT_EQ(error, DV_ERR_QUEUE_EMPTY);
            EXPECT_FALSE(overrunDue) << "measurement: a loss without error 101";
            return i > 0;
        }
        return true;
    }

    void measurementEvent(const DvEvent &e)
    {
        EXPECT_FALSE(overrunDue) << "measurement: an event before the overrun's error 101";
        if (e.code == DV_EVENT_STATISTICS) {
            EXPECT_EQ(e.channel, 1) << "statistics are asked for achan 0 only";
            measurementStats = e.payload.statistics;
            measurementStatistics++;
            return;
        }
        if (e.code == DV_EVENT_CHIP_STATE)
            return; // the statistics command asks for them too
        ASSERT_EQ(e.code, DV_EVENT_MESSAGE);
        if (e.payload.msg.id == MARKER_ID) {
            overrunDue = dvView.finish(sent);
            measurementMarkerSeen = true;
            return;
        }
        EXPECT_EQ(e.payload.msg.dir, 0);
        const bool gap = dvView.take(e.channel - 1u, e.payload.msg.id, e.payload.msg.dlc, e.payload.msg.data);
        overrunDue = gap;
    }

    // Streams perBus frames on both buses and takes turns at the two
    // applications until the stream is over and both queues are empty;
    // `stall` makes the host pause now and then, as a busy one does.
    // The host stops taking until the stream has sent more than the largest
    // ring holds (or is over), so that the rings overflow however slowly the
    // producer runs on a busy machine; a fixed pause did not always do that
    // under the sanitizers.
    void holdUntilTheStreamOutrunsTheRings(StallWatchdog &watchdog)
    {
        constexpr uint64_t OUTRUN = 2 * 512; // Lyrax's ring holds 512 events, the port's 64
        const uint64_t until = std::min(sent, simdrv_stream_sent() + OUTRUN);
        while (simdrv_stream_sent() < until) {
            const uint64_t moved = simdrv_stream_sent() + portView.received + dvView.received;
            if (watchdog.stalled(moved, std::chrono::steady_clock::now()))
                return; // the caller's own check says so
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    void soak(uint32_t holdLevel, bool stall)
    {
        sent = static_cast<uint64_t>(perBus) * BUSES;
        ASSERT_EQ(simdrv_set_realtime(1), 1);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(simdrv_stream_frames(0x3, STREAM_ID, perBus, holdLevel), 1);
        uint64_t turns = 0;
        StallWatchdog watchdog(start);
        for (;;) {
            const bool done = simdrv_stream_sent() == sent;
            bool busy = portTurn();
            busy = measurementTurn() || busy;
            if (done && !busy)
                break;
            if (stall && ++turns % 512 == 0)
                holdUntilTheStreamOutrunsTheRings(watchdog);
            const uint64_t moved = simdrv_stream_sent() + portView.received + dvView.received;
            ASSERT_FALSE(watchdog.stalled(moved, std::chrono::steady_clock::now()))
                << "the soak hangs: no frame has moved for " << STALL_LIMIT.count() << " s; sent "
                << simdrv_stream_sent() << " of " << sent << ", taken: port " << portView.received << ", measurement "
                << dvView.received;
            if (::testing::Test::HasFailure())
                return;
        }
        // A last frame shows a loss at the very end of the stream, and the
        // statistics count every overrun.
        ASSERT_EQ(simdrv_inject_frame(0, MARKER_ID, 0, 0, nullptr), 2);
        ASSERT_EQ(ncdRequestStatistic(port, PORT_MASK), VSUCCESS);
        DvCommand statistics;
        std::memset(&statistics, 0, sizeof statistics);
        statistics.code = 8;
        ASSERT_EQ(dvPutCommand(&statistics), 1) << dvError();
        while (portTurn() || measurementTurn()) {
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("soak: %u frames per application in %.2f s; lost and reported: port %llu, measurement %llu\n",
                    perBus * BUSES, seconds, static_cast<unsigned long long>(portView.totalLost()),
                    static_cast<unsigned long long>(dvView.totalLost()));

        EXPECT_TRUE(portMarkerSeen);
        EXPECT_TRUE(measurementMarkerSeen);
        EXPECT_FALSE(overrunDue);
        ASSERT_EQ(portStatistics, 2);
        ASSERT_EQ(measurementStatistics, 1);
        for (uint32_t bus = 0; bus < BUSES; bus++) {
            EXPECT_EQ(portOverruns[bus], portView.lost[bus]) << "port overruns counted on bus " << bus;
            EXPECT_EQ(portStdData[bus], perBus + (bus == 0)) << "port statistics of bus " << bus;
        }
        EXPECT_EQ(measurementStats.ovr, dvView.lost[0]) << "measurement overruns counted on achan 0";
        EXPECT_EQ(measurementStats.stdData, perBus + 1u) << "measurement statistics of achan 0";
        EXPECT_EQ(portView.received + portView.totalLost(), sent);
        EXPECT_EQ(dvView.received + dvView.totalLost(), sent);

        EXPECT_EQ(dvMeasureStop(), 1);
        EXPECT_EQ(dvShutDown(), 1);
        EXPECT_EQ(ncdClosePort(port), VSUCCESS);
        EXPECT_EQ(simdrv_open_handles(), 0);
    }

    uint32_t perBus = 0;
    uint64_t sent = 0;
    int32_t port = -1;
    StreamCheck portView{"port"}, dvView{"measurement"};
    uint32_t portStdData[BUSES] = {}, portOverruns[BUSES] = {};
    int portStatistics = 0, measurementStatistics = 0;
    DvEventStatistics measurementStats{};
    bool overrunDue = false, portMarkerSeen = false, measurementMarkerSeen = false;
};

// A run that is slow but moving goes on however long it takes; one that
// stops moving fails after the limit.
TEST(SoakWatchdog, FiresOnlyWhenNothingMoves)
{
    const auto t0 = StallWatchdog::Clock::time_point{};
    StallWatchdog slow(t0);
    for (uint64_t frame = 1; frame <= 100; frame++)
        EXPECT_FALSE(slow.stalled(frame, t0 + frame * (STALL_LIMIT - std::chrono::seconds(1))));

    StallWatchdog hung(t0);
    EXPECT_FALSE(hung.stalled(7, t0 + std::chrono::seconds(1)));
    EXPECT_FALSE(hung.stalled(7, t0 + std::chrono::seconds(1) + STALL_LIMIT));
    EXPECT_TRUE(hung.stalled(7, t0 + std::chrono::seconds(2) + STALL_LIMIT));
}

// Rings that hold what the host leaves waiting: the stream holds back while
// a queue is half full, and nothing may be lost.
TEST_F(SoakTest, NothingLostAtFullSpeed)
{
    openPort(4096);
    startMeasurement(4, "Pendra");
    soak(2048, false);
    EXPECT_EQ(portView.received, sent);
    EXPECT_EQ(dvView.received, sent);
}

// Rings too small for a host that pauses: frames are lost, and every loss is
// reported where it happened.
TEST_F(SoakTest, SmallRingsReportEveryOverrun)
{
    openPort(64);
    startMeasurement(1, "Lyrax");
    soak(0, true);
    EXPECT_GT(portView.totalLost(), 0u);
    EXPECT_GT(dvView.totalLost(), 0u);
}

} // namespace
