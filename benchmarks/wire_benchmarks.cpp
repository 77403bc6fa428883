// The bench's wire in real time, in this process: what carrying 32 buses at
// full load costs the simulated driver's own threads, and how closely a
// bench node keeps its schedule against the monotonic clock. Each bench is
// loaded on the virtual clock, its channels' clocks reset there, and only
// then goes into real time, so that every frame's exact end is known: as a
// time stamp, and on the monotonic clock from the moment real time started.
// The reader spins on the ring while it waits for a frame, so that a frame
// is seen as it lands; it never calls into the driver meanwhile (a call
// would catch the clock up and carry a late frame itself).
#include <benchmark/benchmark.h>

#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dll/entry_point.h"
#include "ncd.h"
#include "simdrv.h"
#include "thread_cpu.h"

namespace {

using Clock = std::chrono::steady_clock;

double microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// A length of the runs from the environment, for a short test run.
double fromEnvironment(const char *name, double otherwise)
{
    const char *text = std::getenv(name);
    return text && std::atof(text) > 0 ? std::atof(text) : otherwise;
}

// How late frames came: 1 us buckets up to a second, the last one holding
// anything later.
class Lateness {
public:
    void add(double us) { buckets_[std::min<size_t>(static_cast<size_t>(std::max(0.0, us)), LAST)]++; }
    double percentile(double share) const
    {
        uint64_t total = 0, seen = 0;
        for (uint64_t n : buckets_)
            total += n;
        for (size_t i = 0; i < buckets_.size(); i++) {
            seen += buckets_[i];
            if (total && static_cast<double>(seen) >= share * static_cast<double>(total))
                return static_cast<double>(i);
        }
        return NAN;
    }
    double max() const { return percentile(1); }

private:
    static constexpr size_t LAST = 1000000;
    std::vector<uint64_t> buckets_ = std::vector<uint64_t>(LAST + 1);
};

// A bench of the text `bench` or the file `benchFile`, with one port over
// every channel of `mask` activated and their clocks reset, put in real
// time; stopped and reset when it goes. A bench node added at the load
// sends its first frame one period after startUs. The library starts as if
// freshly loaded, to find this bench's channels, and is left so for the
// benchmarks after it.
class RealTimeBench {
public:
    RealTimeBench(const char *bench, const char *benchFile, uint32_t mask, uint32_t queueSize, std::string *error)
    {
        vdllResetState();
        simdrv_reset();
        if (!(benchFile ? simdrv_load_bench_file(benchFile) : simdrv_load_bench(bench, "wire benchmark"))) {
            *error = std::string("the bench does not load: ") + simdrv_bench_error();
            return;
        }
        uint32_t granted = 0;
        if (ncdOpenDriver() != VSUCCESS || ncdOpenPort(&port_, "wire", mask, mask, &granted, queueSize) != VSUCCESS ||
            granted != mask || ncdActivateChannel(port_, mask) != VSUCCESS || ncdResetClock(port_) != VSUCCESS) {
            *error = "the port does not open on every channel";
            return;
        }
        startUs_ = simdrv_now_us();
        realStart_ = Clock::now(); // the driver takes its own a moment later: frames only seem later
        if (!simdrv_set_realtime(1))
            *error = "no real time in this build";
    }
    ~RealTimeBench()
    {
        simdrv_set_realtime(0);
        if (port_ >= 0)
            ncdClosePort(port_);
        ncdCloseDriver();
        simdrv_reset();
        vdllResetState();
    }
    RealTimeBench(const RealTimeBench &) = delete;
    RealTimeBench &operator=(const RealTimeBench &) = delete;

    int32_t port() const { return port_; }
    // The time stamp of driver time `us`.
    uint32_t stampOf(uint64_t us) const { return static_cast<uint32_t>((us - startUs_) / 10); }
    uint64_t startUs() const { return startUs_; }
    // The monotonic clock at driver time `us`.
    Clock::time_point at(uint64_t us) const { return realStart_ + std::chrono::microseconds(us - startUs_); }

private:
    int32_t port_ = -1;
    uint64_t startUs_ = 0;
    Clock::time_point realStart_;
};

// A bench node's frames: each `periodUs`, taking `lengthUs` on its bus, so
// that frame k (from 0) ends exactly (k + 1) periods and a length after
// the bench's start.
struct Schedule {
    uint64_t periodUs, lengthUs;
    uint64_t endOf(const RealTimeBench &bench, uint64_t k) const
    {
        return bench.startUs() + (k + 1) * periodUs + lengthUs;
    }
};

// Whether a frame of the bus's node came in its place: its time stamp is
// that of its exact end, and nothing was lost before it.
bool onSchedule(const VcanEvent &e, const RealTimeBench &bench, const Schedule &s, uint64_t k)
{
    return !(e.payload.msg.flags & VCAN_OVERRUN) && e.timeStamp == bench.stampOf(s.endOf(bench, k));
}

bool isFrame(const VcanEvent &e) { return e.tag == VCAN_RX_MSG && !(e.payload.msg.flags & (VCAN_TX | VCAN_TXRQ)); }

// 32 buses, each at 1 Mbit/s with a node that sends a 47-bit frame every
// 47 us: back to back, 680,851 frames a second in all.
constexpr int FULL_LOAD_BUSES = 32;
constexpr Schedule FULL_LOAD{47, 47};
// Far more than the frames that arrive while the reader looks at a batch.
constexpr uint32_t FULL_LOAD_QUEUE = 65536;
// How late the frames are counts after the start (the driver's thread
// starting, the ring touched for the first time), which makes the first
// few milliseconds' frames late once.
constexpr uint64_t WARM_UP_US = 10000;

void BM_WireFullLoad(benchmark::State &state)
{
    // Two seconds of frames unless MPX_WIRE_SECONDS says otherwise.
    const uint64_t perBus =
        static_cast<uint64_t>(fromEnvironment("MPX_WIRE_SECONDS", 2) * 1e6 / static_cast<double>(FULL_LOAD.periodUs));
    for (auto _ : state) {
        std::string error;
        const RealTimeBench bench(nullptr, MPX_FULL_LOAD_BENCH, 0xFFFFFFFFu, FULL_LOAD_QUEUE, &error);
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        const auto deadline = bench.at(FULL_LOAD.endOf(bench, perBus)) + std::chrono::seconds(10);
        std::vector<uint64_t> seen(FULL_LOAD_BUSES);
        int busesDone = 0;
        uint64_t amiss = 0;
        Lateness late;
        VcanEvent batch[256];
        while (busesDone < FULL_LOAD_BUSES) {
            int32_t n = 256;
            if (ncdReceive(bench.port(), 0, 0, &n, batch) != VSUCCESS || n == 0) {
                if (Clock::now() > deadline)
                    break;
                continue;
            }
            const Clock::time_point arrived = Clock::now();
            for (int32_t i = 0; i < n; i++) {
                const VcanEvent &e = batch[i];
                if (!isFrame(e) || e.chanIndex >= FULL_LOAD_BUSES || seen[e.chanIndex] == perBus)
                    continue;
                const uint64_t k = seen[e.chanIndex]++;
                amiss += onSchedule(e, bench, FULL_LOAD, k) ? 0 : 1;
                if (k * FULL_LOAD.periodUs >= WARM_UP_US)
                    late.add(microseconds(arrived - bench.at(FULL_LOAD.endOf(bench, k))));
                busesDone += seen[e.chanIndex] == perBus;
            }
        }
        // The driver's threads since real time started: they are its cost.
        const double driverSeconds = benchchild::namedThreadsCpuSeconds(getpid(), benchchild::DRIVER_THREADS);
        const double wallSeconds = microseconds(Clock::now() - bench.at(bench.startUs())) / 1e6;
        if (busesDone < FULL_LOAD_BUSES) {
            state.SkipWithError("the frames did not come in time");
            break;
        }
        const double carried = static_cast<double>(FULL_LOAD_BUSES * perBus);
        state.SetIterationTime(wallSeconds);
        state.counters["driver core%"] = 100 * driverSeconds / wallSeconds;
        state.counters["driver ns/frame"] = driverSeconds * 1e9 / carried;
        state.counters["amiss"] = static_cast<double>(amiss);
        state.counters["late p50 us"] = late.percentile(0.5);
        state.counters["late p99 us"] = late.percentile(0.99);
        state.counters["late max us"] = late.max();
    }
}
BENCHMARK(BM_WireFullLoad)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// A bench node every 10 ms, alone on a 125 kbit/s bus with one channel that
// listens: 1,000 frames unless MPX_SCHEDULE_FRAMES says otherwise. Its
// schedule's error is how late each frame ends against its exact time, as a
// reader on the ring sees it; beside it, in the same round, what the
// machine allows: a thread that sleeps as the driver's does (a condition
// variable's timed wait, with the least slack) until a time halfway between
// two frames, and how late it wakes. The frame's 47 bits take 376 us, far
// more than a thread wakes late, so that its end is a wake-up of the
// driver's thread of its own (a shorter frame would have ended by the time
// the thread woke for its start, and seem less late than any wake-up).
constexpr char SCHEDULE_BENCH[] = "driver MVKA\n"
                                  "card MVKA 0 hwtype=59 hwindex=0 channels=1\n"
                                  "bus 0 bitrate=125000\n"
                                  "node bus=0 frame=10A#R8 every=10ms\n";
constexpr Schedule SCHEDULE{10000, 376};
// The reader sleeps until this long before a frame is due, then spins.
constexpr auto SPIN_BEFORE = std::chrono::milliseconds(2);

// How late a condition variable's timed wait wakes for a wake-up at `at`,
// asked for in whole microseconds as the driver's thread asks, with no
// timer slack (the kernel's default adds 50 us): the best a thread does.
double sleepLateness(Clock::time_point at)
{
    prctl(PR_SET_TIMERSLACK, 1UL);
    static std::mutex lock;
    static std::condition_variable never;
    std::unique_lock<std::mutex> l(lock);
    for (Clock::time_point now = Clock::now(); now < at; now = Clock::now())
        never.wait_for(
            l, std::chrono::microseconds(std::chrono::duration_cast<std::chrono::microseconds>(at - now).count() + 1));
    const double late = microseconds(Clock::now() - at);
    prctl(PR_SET_TIMERSLACK, 0UL); // the thread's default again, for the benchmarks after it
    return late;
}

void BM_ScheduleError(benchmark::State &state)
{
    const uint64_t frames = static_cast<uint64_t>(fromEnvironment("MPX_SCHEDULE_FRAMES", 1000));
    for (auto _ : state) {
        std::string error;
        const RealTimeBench bench(SCHEDULE_BENCH, nullptr, 0x1, 256, &error);
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        Lateness late, floor;
        uint64_t amiss = 0;
        for (uint64_t k = 0; k < frames; k++) {
            const uint64_t end = SCHEDULE.endOf(bench, k);
            std::this_thread::sleep_until(bench.at(end) - SPIN_BEFORE);
            const auto deadline = bench.at(end) + std::chrono::seconds(1);
            VcanEvent e;
            for (;;) {
                int32_t n = 1;
                if (ncdReceive(bench.port(), 0, 0, &n, &e) == VSUCCESS && n == 1 && isFrame(e))
                    break;
                if (Clock::now() > deadline) {
                    error = "a frame did not come";
                    break;
                }
            }
            if (!error.empty())
                break;
            late.add(microseconds(Clock::now() - bench.at(end)));
            amiss += onSchedule(e, bench, SCHEDULE, k) ? 0 : 1;
            floor.add(sleepLateness(bench.at(end + SCHEDULE.periodUs / 2)));
        }
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.SetIterationTime(static_cast<double>(frames * SCHEDULE.periodUs) / 1e6);
        state.counters["amiss"] = static_cast<double>(amiss);
        state.counters["p50 us"] = late.percentile(0.5);
        state.counters["p99 us"] = late.percentile(0.99);
        state.counters["max us"] = late.max();
        state.counters["sleep p50 us"] = floor.percentile(0.5);
        state.counters["sleep p99 us"] = floor.percentile(0.99);
        state.counters["sleep max us"] = floor.max();
    }
}
BENCHMARK(BM_ScheduleError)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
