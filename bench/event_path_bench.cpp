// The event path side by side: taking one event from the mapped ring against
// copying the same 22 bytes, peek-and-advance (decoding in place), the
// measurement host's dvGetEvent, and the level query. The producer's side is
// one release store per event.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "dll/vdll/dv_state.h"
#include "hwaccess/canio.h"

namespace {

constexpr uint32_t SLOTS = 1024;

struct HandRing {
    std::vector<uint8_t> memory = std::vector<uint8_t>(rxRingBytes(SLOTS));
    RxRing *ring = reinterpret_cast<RxRing *>(memory.data());
    HandRing()
    {
        ring->slotCount = SLOTS;
        for (uint32_t i = 0; i < SLOTS; ++i) {
            ring->slots[i].tag = RX_MSG;
            ring->slots[i].payload.msg.id = i;
        }
    }
    // The driver publishes one more event.
    void produceOne() { __atomic_store_n(&ring->writeIndex, (ring->readIndex + 1) % SLOTS, __ATOMIC_RELEASE); }
};

void BM_Copy22Bytes(benchmark::State &state)
{
    HandRing r;
    VcanEvent out;
    uint32_t i = 0;
    for (auto _ : state) {
        r.produceOne();
        std::memcpy(&out, &r.ring->slots[i], sizeof out);
        i = (i + 1) % SLOTS;
        __atomic_store_n(&r.ring->readIndex, i, __ATOMIC_RELEASE);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_Copy22Bytes);

void BM_RxRingPop(benchmark::State &state)
{
    HandRing r;
    VcanEvent out;
    for (auto _ : state) {
        r.produceOne();
        benchmark::DoNotOptimize(rxRingPop(r.ring, &out));
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_RxRingPop);

void BM_RxRingPeekAdvance(benchmark::State &state)
{
    HandRing r;
    for (auto _ : state) {
        r.produceOne();
        VcanEvent *slot = rxRingPeek(r.ring);
        benchmark::DoNotOptimize(slot->payload.msg.id);
        rxRingAdvance(r.ring);
    }
}
BENCHMARK(BM_RxRingPeekAdvance);

// One received message decoded into the host's record, in the ring slot.
void BM_DvGetEvent(benchmark::State &state)
{
    HandRing r;
    dvResetState();
    dvState.rxRing = r.ring;
    dvState.physIndex[0] = 0;
    DvEvent out;
    for (auto _ : state) {
        r.produceOne();
        benchmark::DoNotOptimize(dvGetEvent(&out));
        benchmark::DoNotOptimize(out);
    }
    dvResetState();
}
BENCHMARK(BM_DvGetEvent);

void BM_RxRingLevel(benchmark::State &state)
{
    HandRing r;
    r.produceOne();
    for (auto _ : state)
        benchmark::DoNotOptimize(rxRingLevel(r.ring));
}
BENCHMARK(BM_RxRingLevel);

} // namespace
