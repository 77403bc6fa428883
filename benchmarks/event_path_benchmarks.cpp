// The event path side by side in one run: the copy limits and what a call
// per record costs at the least, the ring's own pop, ncdReceive and ncdReceive1, the measurement host's decoding in
// place, one read() system call per frame, transmit to receive through the simulated driver, the configuration queries
// inside the freshness window and candrv dump on a quiet bus (both counted, not timed). Each ring benchmark drains a
// full queue per iteration; between iterations the read index goes back to where the drain began, so the same records
// wait again without the driver's cost in the figure.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "dll/dv_state.h"
#include "event_paths.h"
#include "idle_dump.h"
#include "hwaccess/canio.h"
#include "services/vcan.h"

namespace {

using namespace eventpaths;

// The figures per event: events per second, and nanoseconds per event.
void perEvent(benchmark::State &state, uint64_t events)
{
    state.SetItemsProcessed(static_cast<int64_t>(events));
    state.counters["ns/event"] =
        benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Under load from other programs a repetition only gets slower: the
// fastest one is the path's own cost.
double smallest(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }
#define MPX_BENCHMARK(...) BENCHMARK(__VA_ARGS__)->ComputeStatistics("min", smallest)
#define MPX_BENCHMARK_CAPTURE(...) BENCHMARK_CAPTURE(__VA_ARGS__)->ComputeStatistics("min", smallest)

// The waiting records offered again: the consumer's index rewound.
struct Rewind {
    RxRing *ring;
    uint32_t start;
    explicit Rewind(RxRing *r) : ring(r), start(__atomic_load_n(rxRingReadIndex(r), __ATOMIC_RELAXED)) {}
    void operator()() const { __atomic_store_n(rxRingReadIndex(ring), start, __ATOMIC_RELEASE); }
};

// The single copy as a loop of its own, or through a call per record.
void BM_Copy(benchmark::State &state, uint32_t (CopyLimit::*drain)())
{
    CopyLimit limit;
    uint64_t events = 0;
    for (auto _ : state) {
        limit.fill();
        events += (limit.*drain)();
    }
    perEvent(state, events);
}
MPX_BENCHMARK_CAPTURE(BM_Copy, one, &CopyLimit::drainOne);
MPX_BENCHMARK_CAPTURE(BM_Copy, calls, &CopyLimit::drainCalls);

void BM_CopyRuns(benchmark::State &state)
{
    CopyLimit limit;
    const uint32_t run = static_cast<uint32_t>(state.range(0));
    uint64_t events = 0;
    for (auto _ : state) {
        limit.fill();
        events += limit.drainRuns(run);
    }
    perEvent(state, events);
}
MPX_BENCHMARK(BM_CopyRuns)->Arg(16)->Arg(256);

void BM_RxRingPop(benchmark::State &state)
{
    DefaultBench bench;
    NcdQueue queue(0x1, "perf");
    queue.fill();
    RxRing *ring = portRxRing(queue.port());
    const Rewind rewind(ring);
    VcanEvent out;
    uint64_t events = 0;
    for (auto _ : state) {
        while (rxRingPop(ring, &out))
            events++;
        rewind();
    }
    perEvent(state, events);
}
MPX_BENCHMARK(BM_RxRingPop);

void BM_NcdReceive(benchmark::State &state)
{
    DefaultBench bench;
    NcdQueue queue(0x1, "perf");
    queue.fill();
    const Rewind rewind(portRxRing(queue.port()));
    const int32_t room = static_cast<int32_t>(state.range(0));
    uint64_t events = 0;
    for (auto _ : state) {
        events += queue.drainReceive(room);
        rewind();
    }
    perEvent(state, events);
}
MPX_BENCHMARK(BM_NcdReceive)->Arg(1)->Arg(16)->Arg(256);

void BM_NcdReceive1(benchmark::State &state)
{
    DefaultBench bench;
    NcdQueue queue(0x1, "perf");
    queue.fill();
    const Rewind rewind(portRxRing(queue.port()));
    uint64_t events = 0;
    for (auto _ : state) {
        events += queue.drainReceive1();
        rewind();
    }
    perEvent(state, events);
}
MPX_BENCHMARK(BM_NcdReceive1);

void BM_DvEvents(benchmark::State &state, bool extended, bool mix)
{
    DefaultBench bench;
    DvQueue queue(extended);
    mix ? queue.fillMix() : queue.fillMessages();
    const Rewind rewind(portRxRing(dvState.portHandle));
    uint64_t events = 0;
    for (auto _ : state) {
        events += queue.drain();
        rewind();
    }
    perEvent(state, events);
}
MPX_BENCHMARK_CAPTURE(BM_DvEvents, dvGetEvent_messages, false, false);
MPX_BENCHMARK_CAPTURE(BM_DvEvents, dvGetEvent_mix, false, true);
MPX_BENCHMARK_CAPTURE(BM_DvEvents, dvextGetEvent_messages, true, false);
MPX_BENCHMARK_CAPTURE(BM_DvEvents, dvextGetEvent_mix, true, true);

void BM_ReadPerFrame(benchmark::State &state)
{
    ReadPerFrame pair;
    uint64_t events = 0;
    for (auto _ : state)
        events += pair.drain(64);
    perEvent(state, events);
}
MPX_BENCHMARK(BM_ReadPerFrame);

void BM_EndToEnd(benchmark::State &state)
{
    DefaultBench bench;
    EndToEnd path;
    uint64_t frames = 0;
    for (auto _ : state)
        frames += path.run(QUEUE_EVENTS);
    perEvent(state, frames);
}
MPX_BENCHMARK(BM_EndToEnd);

// Counted, not timed: what a round of queries asks of the devices.
void BM_ConfigQueriesInsideWindow(benchmark::State &state)
{
    DefaultBench bench;
    QueryCost cost{};
    for (auto _ : state)
        cost = configQueriesInsideWindow(100);
    state.counters["opens/round"] = static_cast<double>(cost.opens) / cost.rounds;
    state.counters["requests/round"] = static_cast<double>(cost.requests) / cost.rounds;
}
MPX_BENCHMARK(BM_ConfigQueriesInsideWindow)->Iterations(1);

// Counted, not timed: the share of a core that candrv dump takes on a quiet
// bus (about a second of it).
void BM_IdleDump(benchmark::State &state)
{
    double share = NAN;
    for (auto _ : state)
        share = idleDumpShare();
    if (std::isnan(share))
        state.SkipWithError("candrv dump not measured (is candrv built beside this program?)");
    else
        state.counters["core%"] = share;
}
MPX_BENCHMARK(BM_IdleDump)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
