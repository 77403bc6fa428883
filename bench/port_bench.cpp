// The same event path through a port on the simulated bench: ncdReceive from
// the mapped ring (one event and a batch), the device read that stands in
// when no ring is mapped, and configuration queries inside the freshness
// window. The benchmark itself plays the producer by publishing writeIndex.
#include <benchmark/benchmark.h>

#include "hwaccess/canio.h"
#include "ncd.h"
#include "services/vcan.h"
#include "simdrv.h"

namespace {

struct BenchPort {
    int32_t port = -1;
    RxRing *ring = nullptr;
    BenchPort()
    {
        simdrv_reset();
        simdrv_load_default_bench();
        ncdOpenDriver();
        uint32_t permission = 0;
        ncdOpenPort(&port, "bench", 0x1, 0, &permission, 4096);
        ring = portRxRing(port);
    }
    ~BenchPort() { ncdClosePort(port); }
    // n more events wait (the slots hold whatever the driver left there).
    void produce(uint32_t n)
    {
        uint32_t next = (__atomic_load_n(&ring->readIndex, __ATOMIC_RELAXED) + n) % ring->slotCount;
        __atomic_store_n(&ring->writeIndex, next, __ATOMIC_RELEASE);
    }
};

void BM_NcdReceiveOne(benchmark::State &state)
{
    BenchPort p;
    VcanEvent event;
    for (auto _ : state) {
        p.produce(1);
        int32_t count = 1;
        benchmark::DoNotOptimize(ncdReceive(p.port, 0, 0, &count, &event));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NcdReceiveOne);

void BM_NcdReceiveBatch(benchmark::State &state)
{
    BenchPort p;
    const int32_t batch = static_cast<int32_t>(state.range(0));
    std::vector<VcanEvent> events(batch);
    for (auto _ : state) {
        p.produce(batch);
        int32_t count = batch;
        benchmark::DoNotOptimize(ncdReceive(p.port, 0, 0, &count, events.data()));
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_NcdReceiveBatch)->Arg(64);

void BM_NcdReceive1(benchmark::State &state)
{
    BenchPort p;
    VcanEvent *event = nullptr;
    for (auto _ : state) {
        p.produce(1);
        benchmark::DoNotOptimize(ncdReceive1(p.port, &event));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NcdReceive1);

// One read request per event, as an interface without a mapped ring works.
void BM_DeviceReadPerEvent(benchmark::State &state)
{
    BenchPort p;
    VcanEvent *event = nullptr;
    for (auto _ : state) {
        p.produce(1);
        benchmark::DoNotOptimize(vcanReadEvent(p.port, &event));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeviceReadPerEvent);

// Asking for the count and then the entries, as callers do, within 1000 ms
// of the last build: no device is opened and no request is sent.
void BM_DriverConfigInsideWindow(benchmark::State &state)
{
    BenchPort p;
    alignas(4) uint8_t buffer[VCAN_DRIVER_CONFIG_SIZE(32)];
    auto *config = reinterpret_cast<VcanDriverConfig *>(buffer);
    const int opensBefore = simdrv_open_attempts();
    for (auto _ : state) {
        int32_t count = 0;
        ncdGetDriverConfig(&count, nullptr);
        ncdGetDriverConfig(&count, config);
        benchmark::DoNotOptimize(config->channelCount);
    }
    state.counters["device_opens"] = simdrv_open_attempts() - opensBefore;
}
BENCHMARK(BM_DriverConfigInsideWindow);

} // namespace
