// The benchmarks as Google Benchmark prints them, then the headline of the
// same run: the ratios against the limits and the targets.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <map>
#include <string>

#include "headline.h"

namespace {

// Keeps each benchmark's figure as it is printed.
class HeadlineReporter : public benchmark::ConsoleReporter {
public:
    HeadlineReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    std::map<std::string, double> nsPerEvent;
    std::map<std::string, double> counters;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions, the fastest of them; else the one run.
        for (const Run &run : runs) {
            const bool fastest = run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";
            if (run.error_occurred || !(fastest || run.run_type == Run::RT_Iteration))
                continue;
            for (const auto &c : run.counters) {
                const bool ns = c.first == "ns/event";
                const std::string key = (ns ? run.run_name.str() : run.run_name.function_name) + ":" + c.first;
                auto &figures = ns ? nsPerEvent : counters;
                if (fastest || !figures.count(key) || c.second < figures[key])
                    figures[key] = c.second;
            }
        }
    }

    double ns(const std::string &name) const
    {
        auto it = nsPerEvent.find(name + ":ns/event");
        return it == nsPerEvent.end() ? NAN : it->second * 1e9;
    }
    double counter(const std::string &name) const
    {
        auto it = counters.find(name);
        return it == counters.end() ? NAN : it->second;
    }
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    HeadlineReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    eventpaths::Figures f;
    f.copyOne = reporter.ns("BM_Copy/one");
    f.copyCalls = reporter.ns("BM_Copy/calls");
    f.copyRun16 = reporter.ns("BM_CopyRuns/16");
    f.copyRun256 = reporter.ns("BM_CopyRuns/256");
    f.receiveRoom1 = reporter.ns("BM_NcdReceive/1");
    f.receiveRoom16 = reporter.ns("BM_NcdReceive/16");
    f.receiveRoom256 = reporter.ns("BM_NcdReceive/256");
    f.receive1 = reporter.ns("BM_NcdReceive1");
    f.dvMessages = reporter.ns("BM_DvEvents/dvGetEvent_messages");
    f.dvMix = reporter.ns("BM_DvEvents/dvGetEvent_mix");
    f.dvextMessages = reporter.ns("BM_DvEvents/dvextGetEvent_messages");
    f.dvextMix = reporter.ns("BM_DvEvents/dvextGetEvent_mix");
    f.readPerFrame = reporter.ns("BM_ReadPerFrame");
    f.endToEnd = reporter.ns("BM_EndToEnd");
    f.queryOpens = reporter.counter("BM_ConfigQueriesInsideWindow:opens/round");
    f.queryRequests = reporter.counter("BM_ConfigQueriesInsideWindow:requests/round");
    f.idleDump = reporter.counter("BM_IdleDump:core%");
    eventpaths::printHeadline(f);
    return 0;
}
