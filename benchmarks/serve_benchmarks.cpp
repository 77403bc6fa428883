// candrv serve at the physical limit, as Google Benchmark runs it, then the
// table of the run against the targets: every bus of a 32-channel table at
// full load to a client of its own, one bus to eight clients, and a client
// that reads too slowly beside them. Each run counts MPX_SERVE_SECONDS (10
// unless set) of frames per client. Then a bus shared between processes:
// two library hosts joined to one server's bus exchange MPX_SHARED_FRAMES
// (100,000 unless set) frames each way, alone and with python-can's client
// listening on the bus. Then a frame's latency across processes, one at a
// time, beside TCP's on 127.0.0.1 in the same round: two raw clients through
// the server, and two library hosts joined to it (MPX_ROUND_TRIPS, 2,000
// unless set, in each of three rounds). Last, the server's CPU with one
// reader on a bus of a frame a millisecond, alone and with 2,000 idle
// connections beside it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "candrv_server.h"
#include "round_trip.h"
#include "served_bus.h"
#include "shared_bus.h"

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
        state.counters["driver cpu %"] = 100 * r.driverCpuSeconds / r.wallSeconds;
        state.counters["p50 us"] = r.latencyMedianUs;
        state.counters["p99 us"] = r.latency99Us;
        if (load.slowClient) {
            state.counters["slow dropped"] = static_cast<double>(r.slowDropped);
            state.counters["slow gaps"] = static_cast<double>(r.slowGaps);
        }
    }
}

std::map<std::string, sharedbus::Result> sharedResults;

uint32_t countFromEnvironment(const char *name, uint32_t otherwise)
{
    const char *text = std::getenv(name);
    return text && std::atol(text) > 0 ? static_cast<uint32_t>(std::atol(text)) : otherwise;
}

uint32_t sharedFrames() { return countFromEnvironment("MPX_SHARED_FRAMES", 100000); }

const sharedbus::Programs SHARED_PROGRAMS{MPX_CANDRV, MPX_SHARED_BUS_HOST, MPX_ONE_BUS_BENCH, MPX_PYTHON,
                                          MPX_PYTHON_CAN_LISTENER};

void BM_SharedBus(benchmark::State &state, const char *name, sharedbus::Load load)
{
    const sharedbus::Programs &programs = SHARED_PROGRAMS;
    for (auto _ : state) {
        const sharedbus::Result r = sharedbus::exchange(programs, load);
        sharedResults[name] = r;
        if (!r.error.empty()) {
            state.SkipWithError(r.error.c_str());
            break;
        }
        state.SetIterationTime(r.wallSeconds);
        state.counters["frames/s"] = r.framesPerSecond;
        state.counters["lost"] = static_cast<double>(r.lost + r.duplicated + r.reordered);
        state.counters["p50 us"] = r.latencyMedianUs;
        state.counters["p99 us"] = r.latency99Us;
        if (load.pythonCan)
            state.counters["python-can seen"] = static_cast<double>(r.listenerSeen);
    }
}

// One round of the latency: each path right after the floor it is held to.
struct LatencyRound {
    roundtrip::Result floor, rawClients;
    sharedbus::Result hosts;
};
constexpr int LATENCY_ROUNDS = 3;
std::vector<LatencyRound> latencyRounds;

void BM_Latency(benchmark::State &state)
{
    const uint32_t rounds = countFromEnvironment("MPX_ROUND_TRIPS", 2000);
    std::string error;
    const benchchild::CandrvServer server(MPX_CANDRV, MPX_ONE_BUS_BENCH, &error);
    for (auto _ : state) {
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < LATENCY_ROUNDS; i++) {
            LatencyRound round;
            round.floor = roundtrip::tcpFloor(rounds);
            round.rawClients = roundtrip::servedRawClients(server.port(), rounds);
            round.hosts = sharedbus::exchange(SHARED_PROGRAMS, {rounds, 1, false});
            latencyRounds.push_back(round);
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

std::map<std::string, servedbus::IdleResult> idleResults;

double shareOfCore(const servedbus::IdleResult &r) { return 100 * r.serverCpuSeconds / r.wallSeconds; }

void BM_IdleConnections(benchmark::State &state, const char *name, int idle)
{
    for (auto _ : state) {
        const servedbus::IdleResult r = servedbus::idle(MPX_CANDRV, MPX_ONE_BUS_BENCH, {idle, seconds()});
        idleResults[name] = r;
        if (!r.error.empty()) {
            state.SkipWithError(r.error.c_str());
            break;
        }
        state.SetIterationTime(r.wallSeconds);
        state.counters["idle"] = idle;
        state.counters["frames/s"] = static_cast<double>(r.frames) / r.wallSeconds;
        state.counters["cpu %"] = shareOfCore(r);
    }
}

struct IdleCase {
    const char *name;
    int load;
};

const IdleCase IDLE_CASES[] = {
    {"BM_IdleConnections/idle:0", 0},
    {"BM_IdleConnections/idle:2000", 2000},
};

struct SharedCase {
    const char *name;
    sharedbus::Load load;
};

// Frames one at a time take a round trip each, so that case takes a
// fiftieth of the frames.
const SharedCase SHARED_CASES[] = {
    {"BM_SharedBus/hosts:2/window:1", {std::max<uint32_t>(1, sharedFrames() / 50), 1, false}},
    {"BM_SharedBus/hosts:2/window:64", {sharedFrames(), 64, false}},
    {"BM_SharedBus/hosts:2/window:1024", {sharedFrames(), 1024, false}},
    {"BM_SharedBus/hosts:2/window:1024/python-can:1", {sharedFrames(), 1024, true}},
};

struct Case {
    const char *name;
    servedbus::Load load;
    double mostCpuPercent; // of the serving thread; 0: no bound
    double mostP99Us;      // 0: no bound
};

const Case CASES[] = {
    {"BM_ServedBus/buses:32/clients:1", {32, 1, false, 0}, 35, 0},
    {"BM_ServedBus/buses:1/clients:8", {1, 8, false, 0}, 0, 0},
    {"BM_ServedBus/buses:1/clients:8/slow:1", {1, 8, true, 0}, 0, 0},
    {"BM_ServedBus/buses:1/clients:400", {1, 400, false, 0}, 0, 10000},
};

std::string figure(const char *form, double value)
{
    char text[48];
    std::snprintf(text, sizeof text, form, value);
    return text;
}

// The case's result, or null once a line says why there is none; a run that
// failed counts in *failed.
template <class Results>
const typename Results::mapped_type *resultOf(const Results &results, const char *name, int *failed)
{
    const auto it = results.find(name);
    if (it != results.end() && it->second.error.empty())
        return &it->second;
    std::printf("%-40s %s\n", name, it == results.end() ? "not run" : it->second.error.c_str());
    *failed += it == results.end() ? 0 : 1;
    return nullptr;
}

// One line a case: what its clients got against the target, and what it
// cost. The cases that could not run, counted.
int printTable()
{
    int failed = 0;
    std::printf("\n%-40s %12s %6s %14s %9s %8s %18s  %s\n", "served bus", "frames/s", "lost", "server cpu/frame",
                "of a core", "driver", "latency p50 / p99", "target");
    for (const Case &c : CASES) {
        const servedbus::Result *found = resultOf(results, c.name, &failed);
        if (!found)
            continue;
        const servedbus::Result &r = *found;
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
        const double cpuPercent = 100 * r.serverCpuSeconds / r.wallSeconds;
        if (c.mostCpuPercent) {
            met = met && cpuPercent <= c.mostCpuPercent;
            target += "; <= " + figure("%.0f", c.mostCpuPercent) + " % of a core";
        }
        if (c.mostP99Us) {
            met = met && r.latency99Us <= c.mostP99Us;
            target += "; p99 <= " + figure("%.0f", c.mostP99Us / 1000) + " ms";
        }
        std::printf("%-40s %12.0f %6llu %13.0f ns %8.1f %% %6.1f %% %8.0f / %5.0f us  %s: %s\n", c.name, rate,
                    static_cast<unsigned long long>(r.lost),
                    r.serverCpuSeconds * 1e9 / static_cast<double>(r.delivered), cpuPercent,
                    100 * r.driverCpuSeconds / r.wallSeconds, r.latencyMedianUs, r.latency99Us, target.c_str(),
                    met ? "met" : "MISSED");
        if (c.load.slowClient)
            std::printf("%-40s the slow client got %llu frames; %llu missing among them, %llu dropped by its count\n",
                        "", static_cast<unsigned long long>(r.slowReceived),
                        static_cast<unsigned long long>(r.slowGaps), static_cast<unsigned long long>(r.slowDropped));
    }
    std::printf("(%.0f frames/s a bus on the wire, %llu per client; of a core: the serving thread; driver: the "
                "simulated driver's\n threads, which carry the buses; latency from the frame's time stamp to its "
                "arrival, in 10 us steps)\n",
                servedbus::FRAMES_PER_SECOND,
                static_cast<unsigned long long>(seconds() * servedbus::FRAMES_PER_SECOND));
    return failed;
}

// Frames one at a time between the hosts, both ways together.
constexpr double ONE_AT_A_TIME_RATE = 4000;

// One line a case: the hosts' rate and latency, and that every frame got
// through once and in order, to the other host and to python-can. With the
// hosts held to what their readers have, any frame missing is a fault.
int printSharedTable()
{
    int failed = 0;
    std::printf("\n%-40s %12s %18s %28s  %s\n", "shared bus", "frames/s", "latency p50 / p99",
                "lost / twice / out of order", "every frame, once, in order");
    for (const SharedCase &c : SHARED_CASES) {
        const sharedbus::Result *found = resultOf(sharedResults, c.name, &failed);
        if (!found)
            continue;
        const sharedbus::Result &r = *found;
        const uint64_t each = 2ull * c.load.frames;
        bool whole = r.received == each && r.lost == 0 && r.duplicated == 0 && r.reordered == 0;
        std::string also;
        if (c.load.pythonCan) {
            whole = whole && r.listenerSeen == each && r.listenerLost == 0 && r.listenerDuplicated == 0 &&
                    r.listenerReordered == 0;
            also = "; python-can saw " + std::to_string(r.listenerSeen) + ", " +
                   std::to_string(r.listenerLost + r.listenerDuplicated + r.listenerReordered) + " amiss";
        }
        std::printf("%-40s %12.0f %8.0f / %5.0f us %10llu / %5llu / %8llu  %s%s\n", c.name, r.framesPerSecond,
                    r.latencyMedianUs, r.latency99Us, static_cast<unsigned long long>(r.lost),
                    static_cast<unsigned long long>(r.duplicated), static_cast<unsigned long long>(r.reordered),
                    whole ? "yes" : "NO", also.c_str());
        failed += whole ? 0 : 1;
        if (c.load.window == 1)
            std::printf("%-40s one at a time, both ways: >= %.0f frames/s: %s\n", "", ONE_AT_A_TIME_RATE,
                        r.framesPerSecond >= ONE_AT_A_TIME_RATE * 0.999 ? "met" : "MISSED");
    }
    std::printf("(%u frames each way, a fiftieth of them one at a time; window: how far a host may run ahead of "
                "the frames it has received;\n latency from ncdTransmit in one host to ncdReceive in the other, in "
                "microseconds)\n",
                sharedFrames());
    return failed;
}

// A path's latency against its limits, which scale with the round's floor
// where that is slower than the one they were set at.
struct LatencyTarget {
    const char *name;
    double medianTimesFloor, p99Us;
};
constexpr double TARGETS_FLOOR_US = 24;
const LatencyTarget RAW_CLIENTS{"raw clients through candrv serve", 2.5, 250};
const LatencyTarget LIBRARY_HOSTS{"library hosts, both joined", 5, 400};

void printLatencyRow(const LatencyTarget &target, double medianUs, double p99Us, double floorUs, bool *met)
{
    const double p99Limit = target.p99Us * std::max(1.0, floorUs / TARGETS_FLOOR_US);
    const bool ok = medianUs <= target.medianTimesFloor * floorUs && p99Us <= p99Limit;
    std::printf("%-40s %8.1f / %6.1f us %8.1f us %7.2f  p50 <= %.1fx floor, p99 <= %.0f us: %s\n", target.name,
                medianUs, p99Us, floorUs, medianUs / floorUs, target.medianTimesFloor, p99Limit, ok ? "met" : "MISSED");
    *met = ok;
}

// Each path in its best round, judged against that round's floor; the
// rounds that failed counted.
int printLatencyTable()
{
    std::printf("\n%-40s %20s %11s %7s  %s\n", "latency across processes, one way", "p50 / p99", "floor p50", "ratio",
                "target");
    int failed = 0;
    const LatencyRound *bestRaw = nullptr, *bestHosts = nullptr, *bestFloor = nullptr;
    for (const LatencyRound &r : latencyRounds) {
        if (!r.floor.error.empty()) {
            std::printf("%-40s %s\n", "TCP floor", r.floor.error.c_str());
            failed++;
            continue;
        }
        if (!bestFloor || r.floor.medianUs < bestFloor->floor.medianUs)
            bestFloor = &r;
        if (!r.rawClients.error.empty()) {
            std::printf("%-40s %s\n", RAW_CLIENTS.name, r.rawClients.error.c_str());
            failed++;
        } else if (!bestRaw ||
                   r.rawClients.medianUs / r.floor.medianUs < bestRaw->rawClients.medianUs / bestRaw->floor.medianUs) {
            bestRaw = &r;
        }
        if (!r.hosts.error.empty() || r.hosts.lost || r.hosts.duplicated || r.hosts.reordered) {
            std::printf("%-40s %s\n", LIBRARY_HOSTS.name,
                        r.hosts.error.empty() ? "frames lost, twice or out of order" : r.hosts.error.c_str());
            failed++;
        } else if (!bestHosts || r.hosts.latencyMedianUs / r.floor.medianUs <
                                     bestHosts->hosts.latencyMedianUs / bestHosts->floor.medianUs) {
            bestHosts = &r;
        }
    }
    if (bestFloor)
        std::printf("%-40s %8.1f / %6.1f us\n", "TCP on 127.0.0.1, 16 bytes, no delay", bestFloor->floor.medianUs,
                    bestFloor->floor.p99Us);
    bool met = true;
    if (bestRaw)
        printLatencyRow(RAW_CLIENTS, bestRaw->rawClients.medianUs, bestRaw->rawClients.p99Us, bestRaw->floor.medianUs,
                        &met);
    if (bestHosts)
        printLatencyRow(LIBRARY_HOSTS, bestHosts->hosts.latencyMedianUs, bestHosts->hosts.latency99Us,
                        bestHosts->floor.medianUs, &met);
    std::printf("(the best of %zu interleaved rounds, each path against the floor of its own round; one way: half a "
                "round trip for\n the raw clients, ncdTransmit to ncdReceive for the hosts, in 10 us steps)\n",
                latencyRounds.size());
    return failed;
}

// The server's share of a core with and without the idle connections: the
// same, since an idle connection costs nothing per turn of its loop.
int printIdleTable()
{
    int failed = 0;
    std::printf("\n%-40s %12s %10s  %s\n", "idle connections", "frames/s", "of a core", "target");
    const servedbus::IdleResult *none = nullptr;
    for (const IdleCase &c : IDLE_CASES) {
        const servedbus::IdleResult *found = resultOf(idleResults, c.name, &failed);
        if (!found)
            continue;
        std::string target;
        if (c.load == 0)
            none = found;
        else if (none)
            target = "within 0.5 % of a core of none: " +
                     std::string(shareOfCore(*found) <= shareOfCore(*none) + 0.5 ? "met" : "MISSED");
        std::printf("%-40s %12.0f %8.2f %%  %s\n", c.name, static_cast<double>(found->frames) / found->wallSeconds,
                    shareOfCore(*found), target.c_str());
    }
    std::printf("(one raw reader of a frame a millisecond; the idle connections have opened the bus in BCM mode and "
                "ask for nothing;\n the server's serving thread alone)\n");
    return failed;
}

// Each case run once, timed by the run itself.
template <class Cases, class Function> void registerOnce(const Cases &cases, Function function)
{
    for (const auto &c : cases)
        benchmark::RegisterBenchmark(c.name, function, c.name, c.load)
            ->Iterations(1)
            ->Repetitions(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
}

} // namespace

int main(int argc, char **argv)
{
    registerOnce(CASES, BM_ServedBus);
    registerOnce(SHARED_CASES, BM_SharedBus);
    benchmark::RegisterBenchmark("BM_Latency", BM_Latency)
        ->Iterations(1)
        ->Repetitions(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    registerOnce(IDLE_CASES, BM_IdleConnections);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A target missed is a figure of the machine; a run that failed is a fault.
    const int failed = printTable() + printSharedTable() + printLatencyTable();
    return failed + printIdleTable() == 0 ? 0 : 1;
}
