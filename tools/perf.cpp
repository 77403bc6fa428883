// candrv perf: the headline table of `make bench` on this machine, in a few
// seconds: the same event paths through the exports, each timed over rounds
// of a full queue that the simulated driver fills between them.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "event_paths.h"
#include "headline.h"
#include "idle_dump.h"
#include "session.h"

namespace candrv {

namespace {

using Clock = std::chrono::steady_clock;
using namespace eventpaths;

// Five rounds, each path 200 full queues in each; under load from other
// programs a round only gets slower, so the fastest is the path's own
// cost, and a path meets the load of the limits in its own round.
constexpr int ROUNDS = 5;
constexpr int QUEUES_PER_ROUND = 200;

double nanoseconds(Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count(); }

// What reading the clock twice costs, taken off every round.
double clockCost()
{
    double best = INFINITY;
    for (int i = 0; i < 1000; i++) {
        const Clock::time_point t0 = Clock::now();
        best = std::min(best, nanoseconds(Clock::now() - t0));
    }
    return best;
}

// Nanoseconds per event of `drain` (which returns the events it took), with
// `fill` before each queue and outside the time.
template <class Fill, class Drain> double perEvent(Fill fill, Drain drain)
{
    static const double overhead = clockCost();
    double ns = 0;
    uint64_t events = 0;
    for (int queue = 0; queue < QUEUES_PER_ROUND; queue++) {
        fill();
        const Clock::time_point t0 = Clock::now();
        events += drain();
        ns += std::max(0.0, nanoseconds(Clock::now() - t0) - overhead);
    }
    if (events == 0)
        throw Failure("a benchmark took no events");
    return ns / static_cast<double>(events);
}

// Every path once; the counts and the idle dump, which do not move with the
// load, in the first round only.
Figures round(bool first)
{
    auto nothing = [] {};
    Figures f;
    {
        CopyLimit limit;
        auto fill = [&] { limit.fill(); };
        f.copyOne = perEvent(fill, [&] { return limit.drainOne(); });
        f.copyCalls = perEvent(fill, [&] { return limit.drainCalls(); });
        f.copyRun16 = perEvent(fill, [&] { return limit.drainRuns(16); });
        f.copyRun256 = perEvent(fill, [&] { return limit.drainRuns(256); });
    }
    {
        DefaultBench bench;
        NcdQueue queue(0x1, "candrv perf");
        auto fill = [&] { queue.fill(); };
        f.receiveRoom1 = perEvent(fill, [&] { return queue.drainReceive(1); });
        f.receiveRoom16 = perEvent(fill, [&] { return queue.drainReceive(16); });
        f.receiveRoom256 = perEvent(fill, [&] { return queue.drainReceive(256); });
        f.receive1 = perEvent(fill, [&] { return queue.drainReceive1(); });
    }
    for (const bool extended : {false, true}) {
        DefaultBench bench;
        DvQueue queue(extended);
        auto drain = [&] { return queue.drain(); };
        (extended ? f.dvextMessages : f.dvMessages) = perEvent([&] { queue.fillMessages(); }, drain);
        (extended ? f.dvextMix : f.dvMix) = perEvent([&] { queue.fillMix(); }, drain);
    }
#ifndef _WIN32
    {
        ReadPerFrame pair;
        f.readPerFrame = perEvent(nothing, [&] { return pair.drain(QUEUE_EVENTS); });
    }
#endif
    {
        DefaultBench bench;
        EndToEnd path;
        f.endToEnd = perEvent(nothing, [&] { return path.run(QUEUE_EVENTS); });
        if (first) {
            const QueryCost cost = configQueriesInsideWindow(100);
            f.queryOpens = static_cast<double>(cost.opens) / cost.rounds;
            f.queryRequests = static_cast<double>(cost.requests) / cost.rounds;
        }
    }
    if (first)
        f.idleDump = idleDumpShare(); // this program, dumping on a quiet bus
    return f;
}

int perf(const Arguments &args, const Options &)
{
    if (!args.operands().empty())
        throw UsageError("perf takes no arguments");
    std::vector<Figures> rounds;
    for (int i = 0; i < ROUNDS; i++)
        rounds.push_back(round(i == 0));
    std::printf("the event paths on the simulated default bench, through the exports; %d rounds of every path, "
                "%d full queues (%u events) each\n",
                ROUNDS, QUEUES_PER_ROUND, static_cast<unsigned>(QUEUE_EVENTS));
#ifdef _WIN32
    std::printf("(this build has no socket pair to read from: the read() per frame baseline is left out, and\n"
                "candrv dump's idle cost)\n");
#endif
    const int missed = printHeadline(rounds);
    if (args.has("--check") && missed > 0)
        throw Failure(std::to_string(missed) + (missed == 1 ? " target" : " targets") + " missed");
    return 0;
}

} // namespace

const Command perfCommand = {{"perf",
                              "",
                              "what taking events costs on this machine",
                              "Measures what taking events costs on this machine, in a few seconds: each\n"
                              "receive path of the library (ncdReceive with room for 1, 16 and 256 events,\n"
                              "ncdReceive1, dvGetEvent, dvextGetEvent) against copying the same records with\n"
                              "memcpy, the one-event exports against the floor of a call per record, the\n"
                              "ring against one read() system call per frame, and the share of one core\n"
                              "that a full load on 32 channels costs: the headline of make bench. Five\n"
                              "interleaved rounds; each ratio is within one round, the median of them.\n",
                              {{"--check", nullptr, "exit with status 1 when a figure misses its target", false}},
                              "",
                              "candrv perf\ncandrv perf --check || echo 'a target is missed on this machine'"},
                             perf};

} // namespace candrv
