// The benchmarks as Google Benchmark prints them, then the headline of the
// same run: the ratios against the limits and the targets.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "headline.h"

namespace {

// Prints the aggregates of repetitions (or the one run), and keeps each
// repetition's figures: repetition k of every benchmark makes round k.
class HeadlineReporter : public benchmark::ConsoleReporter {
public:
    HeadlineReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    // By round: "name:counter" to its value (ns/event by the run's name,
    // other counters by the function's).
    std::map<int64_t, std::map<std::string, double>> rounds;

    // Only the printing is filtered; the figures are gathered from the full `runs`. A batch
    // without aggregates is printed as it came.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        std::vector<Run> shown;
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Aggregate)
                shown.push_back(run);
        ConsoleReporter::ReportRuns(shown.empty() ? runs : shown);
        for (const Run &run : runs) {
            // A failed run leaves no key behind, so its figures later read as NaN. Aggregates are
            // skipped because a mean or minimum belongs to no single round.
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            // The clamp puts a negative repetition index in round 0; the first lookup of a round
            // creates it.
            auto &figures = rounds[std::max<int64_t>(0, run.repetition_index)];
            for (const auto &c : run.counters) {
                // The full run name keeps arguments apart, as in "BM_NcdReceive/16:ns/event".
                // Other counters take the function name alone, since settings such as a fixed
                // iteration count lengthen the full name: BM_IdleDump stays "BM_IdleDump:core%".
                const bool ns = c.first == "ns/event";
                figures[(ns ? run.run_name.str() : run.run_name.function_name) + ":" + c.first] = c.second;
            }
        }
    }
};

// The figure in a round; NaN when it was not measured there.
double figure(const std::map<std::string, double> &round, const std::string &key, double scale = 1)
{
    // NaN keeps a figure that was not measured apart from a measured 0, and it survives the
    // scaling.
    const auto it = round.find(key);
    return it == round.end() ? NAN : it->second * scale;
}

double ns(const std::map<std::string, double> &round, const std::string &name)
{
    // The counter is an inverted rate, thus seconds per event: 1,000,000 events in 0.005 s give
    // 5e-9, which becomes 5 ns.
    return figure(round, name + ":ns/event", 1e9);
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    HeadlineReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::vector<eventpaths::Figures> rounds;
    // The map is ordered by repetition index, so the vector follows the order of the repetitions.
    // Leaving a benchmark out with a filter gives NaN fields in each round.
    for (const auto &r : reporter.rounds) {
        const std::map<std::string, double> &m = r.second;
        eventpaths::Figures f;
        // These keys must match the registered names, arguments included; a renamed benchmark
        // still compiles but turns into NaN here.
        f.copyOne = ns(m, "BM_Copy/one");
        f.copyCalls = ns(m, "BM_Copy/calls");
        f.copyRun16 = ns(m, "BM_CopyRuns/16");
        f.copyRun256 = ns(m, "BM_CopyRuns/256");
        f.receiveRoom1 = ns(m, "BM_NcdReceive/1");
        f.receiveRoom16 = ns(m, "BM_NcdReceive/16");
        f.receiveRoom256 = ns(m, "BM_NcdReceive/256");
        f.receive1 = ns(m, "BM_NcdReceive1");
        f.dvMessages = ns(m, "BM_DvEvents/dvGetEvent_messages");
        f.dvMix = ns(m, "BM_DvEvents/dvGetEvent_mix");
        f.dvextMessages = ns(m, "BM_DvEvents/dvextGetEvent_messages");
        f.dvextMix = ns(m, "BM_DvEvents/dvextGetEvent_mix");
        f.readPerFrame = ns(m, "BM_ReadPerFrame");
        f.endToEnd = ns(m, "BM_EndToEnd");
        // From here on the counters already carry the unit in their name, so they are taken
        // unscaled.
        f.queryOpens = figure(m, "BM_ConfigQueriesInsideWindow:opens/round");
        f.queryRequests = figure(m, "BM_ConfigQueriesInsideWindow:requests/round");
        f.idleDump = figure(m, "BM_IdleDump:core%");
        f.wireDriverCore = figure(m, "BM_WireFullLoad:driver core%");
        f.wireDriverPerFrame = figure(m, "BM_WireFullLoad:driver ns/frame");
        f.wireAmiss = figure(m, "BM_WireFullLoad:amiss");
        f.wireLateP50 = figure(m, "BM_WireFullLoad:late p50 us");
        f.wireLateP99 = figure(m, "BM_WireFullLoad:late p99 us");
        f.wireLateMax = figure(m, "BM_WireFullLoad:late max us");
        f.scheduleP50 = figure(m, "BM_ScheduleError:p50 us");
        f.scheduleP99 = figure(m, "BM_ScheduleError:p99 us");
        f.scheduleMax = figure(m, "BM_ScheduleError:max us");
        f.scheduleAmiss = figure(m, "BM_ScheduleError:amiss");
        f.sleepP50 = figure(m, "BM_ScheduleError:sleep p50 us");
        f.sleepP99 = figure(m, "BM_ScheduleError:sleep p99 us");
        f.sleepMax = figure(m, "BM_ScheduleError:sleep max us");
        rounds.push_back(f);
    }
    eventpaths::printHeadline(rounds);
    return 0;
}
