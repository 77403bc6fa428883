// candrv serve at the physical limit, as Google Benchmark runs it, then the
// table of the run against the targets: every bus of a 32-channel table at
// full load to a client of its own, one bus to eight clients, and a client
// that reads too slowly beside them. Each run counts MPX_SERVE_SECONDS (10
// unless set) of frames per client.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "served_bus.h"

namespace {

std::map<std::string, servedbus::Result> results;

double seconds()
{
    const char *text = std::getenv("MPX_SERVE_SECONDS");
    return text && std::atof(text) > 0 ? std::atof(text) : 10;
}

void BM_ServedBus(benchmark::State &state, const char *name, servedbus::Load load)
{
    load.seconds = seconds();
    for (auto _ : state) {
        const servedbus::Result r = servedbus::run(MPX_CANDRV, MPX_FULL_LOAD_BENCH, load);
        results[name] = r;
        if (!r.error.empty()) {
            state.SkipWithError(r.error.c_str());
            break;
        }
        state.SetIterationTime(r.wallSeconds);
        state.counters["frames/s"] = r.framesPerSecond;
        state.counters["lost"] = static_cast<double>(r.lost);
        state.counters["cpu ns/frame"] = r.serverCpuSeconds * 1e9 / static_cast<double>(r.delivered);
        state.counters["cpu %"] = 100 * r.serverCpuSeconds / r.wallSeconds;
        state.counters["p50 us"] = r.latencyMedianUs;
        state.counters["p99 us"] = r.latency99Us;
        if (load.slowClient) {
            state.counters["slow dropped"] = static_cast<double>(r.slowDropped);
            state.counters["slow gaps"] = static_cast<double>(r.slowGaps);
        }
    }
}

struct Case {
    const char *name;
    servedbus::Load load;
};

const Case CASES[] = {
    {"BM_ServedBus/buses:32/clients:1", {32, 1, false, 0}},
    {"BM_ServedBus/buses:1/clients:8", {1, 8, false, 0}},
    {"BM_ServedBus/buses:1/clients:8/slow:1", {1, 8, true, 0}},
};

std::string figure(const char *form, double value)
{
    char text[48];
    std::snprintf(text, sizeof text, form, value);
    return text;
}

// One line a case: what its clients got against the target, and what it
// cost. The cases that could not run, counted.
int printTable()
{
    int failed = 0;
    std::printf("\n%-40s %12s %6s %14s %9s %18s  %s\n", "served bus", "frames/s", "lost", "server cpu/frame",
                "of a core", "latency p50 / p99", "target");
    for (const Case &c : CASES) {
        auto it = results.find(c.name);
        if (it == results.end() || !it->second.error.empty()) {
            std::printf("%-40s %s\n", c.name, it == results.end() ? "not run" : it->second.error.c_str());
            failed += it == results.end() ? 0 : 1;
            continue;
        }
        const servedbus::Result &r = it->second;
        const int clients = c.load.buses * c.load.clientsPerBus;
        const double rate = r.framesPerSecond;
        // Every frame of the bus to every client, in time: the bus's rate
        // within a thousandth.
        const double targetRate = 0.999 * clients * servedbus::FRAMES_PER_SECOND;
        bool met =
            r.lost == 0 && r.delivered == r.framesPerClient * static_cast<uint64_t>(clients) && rate >= targetRate;
        std::string target = ">= " + figure("%.0f", targetRate) + "/s, none lost";
        if (c.load.slowClient) {
            met = met && r.slowDropped > 0 && r.slowDropped == r.slowGaps;
            target += "; slow client's loss counted";
        }
        std::printf("%-40s %12.0f %6llu %13.0f ns %8.1f %% %8.0f / %5.0f us  %s: %s\n", c.name, rate,
                    static_cast<unsigned long long>(r.lost),
                    r.serverCpuSeconds * 1e9 / static_cast<double>(r.delivered),
                    100 * r.serverCpuSeconds / r.wallSeconds, r.latencyMedianUs, r.latency99Us, target.c_str(),
                    met ? "met" : "MISSED");
        if (c.load.slowClient)
            std::printf("%-40s the slow client got %llu frames; %llu missing among them, %llu dropped by its count\n",
                        "", static_cast<unsigned long long>(r.slowReceived),
                        static_cast<unsigned long long>(r.slowGaps), static_cast<unsigned long long>(r.slowDropped));
    }
    std::printf("(%.0f frames/s a bus, %llu per client; latency from the frame's time stamp to its arrival, "
                "in 10 us steps)\n",
                servedbus::FRAMES_PER_SECOND,
                static_cast<unsigned long long>(seconds() * servedbus::FRAMES_PER_SECOND));
    return failed;
}

} // namespace

int main(int argc, char **argv)
{
    for (const Case &c : CASES)
        benchmark::RegisterBenchmark(c.name, BM_ServedBus, c.name, c.load)
            ->Iterations(1)
            ->Repetitions(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A target missed is a figure of the machine; a run that failed is a fault.
    return printTable() == 0 ? 0 : 1;
}
