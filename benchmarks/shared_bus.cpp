/*
 * Starts a server, a listening client if asked, and two host processes that join the server's bus,
 * then turns what they print into one Result. Control passes as lines of text: each child says
 * when it is on the bus, the hosts wait for a line before they send, and their reports are read to
 * the end after that. The first error ends the run: r.error carries it and also gates the steps
 * that follow.
 */
#include "shared_bus.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include "candrv_server.h"
#include "child_process.h"

namespace sharedbus {

namespace {

// A bench file of its own for the hosts, gone with it.
class HostBench {
public:
    explicit HostBench(const std::string &text)
    {
        // mkstemp rewrites the X's in place, so the name has to be a writable array.
        char name[] = "/tmp/mpx_shared_bus_XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0)
            return;
        made_ = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        close(fd);
        // Set even after a short write, so that the destructor still removes the file; it stays
        // empty only when none was created.
        path_ = name;
    }
    ~HostBench()
    {
        if (!path_.empty())
            unlink(path_.c_str());
    }
    bool made() const { return made_; }
    const std::string &path() const { return path_; }

private:
    std::string path_;
    bool made_ = false;
};

// Bounds of every wait, so that a run that goes wrong still ends: python
// takes its time to import python-can; a host tells of its progress every
// second and gives up by itself after five seconds without any.
constexpr int READY_MS = 20000;
constexpr int LINE_MS = 15000;
const char *const HOST_IDS[2] = {"100", "200"};

using Histogram = std::map<uint64_t, uint64_t>; // microseconds, count

// The first word of a line, and the numbers after each of its other words.
struct Line {
    std::string kind;
    std::map<std::string, uint64_t> values;
};

// Takes pairs of name and number until one does not parse: "result received 5 lost 0" gives the
// kind "result" with received 5 and lost 0. An empty line leaves the kind empty.
Line parse(const std::string &text)
{
    std::istringstream in(text);
    Line line;
    in >> line.kind;
    std::string name;
    uint64_t value;
    while (in >> name >> value)
        line.values[name] = value;
    return line;
}

// Walks the buckets upwards, relying on the map's ascending keys, until the share of all counts is
// reached. With counts 1, 2 and 1 at 10, 20 and 40 us, a share of 0.5 needs 2 of 4; the running
// count goes 1, 3, so the result is 20. An empty histogram gives NaN.
double percentileUs(const Histogram &histogram, double share)
{
    uint64_t total = 0;
    for (const auto &bucket : histogram)
        total += bucket.second;
    uint64_t seen = 0;
    for (const auto &bucket : histogram) {
        seen += bucket.second;
        if (static_cast<double>(seen) >= share * static_cast<double>(total))
            return static_cast<double>(bucket.first);
    }
    return NAN;
}

struct HostReport {
    Line result;
    Histogram latency;
};

// A host's lines after its run, up to its "end".
std::string readReport(benchchild::ChildProcess &host, HostReport *report)
{
    std::string text;
    // The limit starts anew with each line, so a host's progress lines, which no branch below
    // takes, keep a long run from timing out.
    while (host.readLine(&text, LINE_MS)) {
        const std::string kind = text.substr(0, text.find(' '));
        if (kind == "end")
            return report->result.kind.empty() ? "a host ended without its result" : "";
        if (kind == "result") {
            report->result = parse(text);
        } else if (kind == "latency") {
            std::istringstream in(text.substr(kind.size()));
            uint64_t us = 0, count = 0;
            in >> us >> count;
            report->latency[us] += count;
        }
    }
    return "a host did not report in time";
}

} // namespace

Result exchange(const Programs &programs, const Load &load)
{
    Result r;
    // Declared before the child processes, so that it outlives them on every return.
    benchchild::CandrvServer server(programs.candrv, programs.benchFile, &r.error);
    if (!r.error.empty())
        return r;
    const std::string port = std::to_string(server.port());
    const std::string frames = std::to_string(load.frames);

    std::unique_ptr<benchchild::ChildProcess> listener;
    std::string line;
    // The listener has to be on the bus before either host sends, since it counts both hosts'
    // frames and their windows wait for its credits.
    if (load.pythonCan) {
        listener = std::make_unique<benchchild::ChildProcess>(
            std::vector<std::string>{programs.python, "-B", "-W", "ignore", programs.listener, port, frames,
                                     HOST_IDS[0], HOST_IDS[1], "--credits"},
            std::vector<std::string>{}, false, &r.error);
        if (r.error.empty() && (!listener->readLine(&line, READY_MS) || line != "ready"))
            r.error = "python-can's listener did not get on the bus";
        if (!r.error.empty())
            return r;
    }

    std::vector<std::unique_ptr<benchchild::ChildProcess>> hosts;
    // What socketcand://127.0.0.1:PORT would give them, on an ideal wire: the
    // exchange measures the join, not the hosts' buses.
    const HostBench bench("driver MVKA maxcards=1 timers=1\ncard MVKA 0 hwtype=59 hwindex=0 channels=1\n"
                          "bus 0 ideal server=127.0.0.1:" +
                          port + "/can0\n");
    if (!bench.made()) {
        r.error = "no bench file for the hosts";
        return r;
    }
    const std::vector<std::string> environment = {"MIRVAK_PELLOX_BENCH=" + bench.path()};
    for (int i = 0; i < 2 && r.error.empty(); i++) {
        hosts.push_back(std::make_unique<benchchild::ChildProcess>(
            std::vector<std::string>{programs.host, HOST_IDS[i], HOST_IDS[1 - i], frames, std::to_string(load.window),
                                     load.pythonCan ? "1" : "0"},
            environment, false, &r.error));
        if (r.error.empty() && (!hosts.back()->readLine(&line, READY_MS) || line != "joined"))
            r.error = "a host did not get on the server's bus";
    }
    // Only once both have joined, or the first host's early frames could pass before the other is
    // there to take them.
    for (auto &host : hosts)
        if (r.error.empty() && !host->say("go"))
            r.error = "a host did not take its start";
    if (!r.error.empty())
        return r;

    HostReport reports[2];
    for (int i = 0; i < 2 && r.error.empty(); i++)
        r.error = readReport(*hosts[static_cast<size_t>(i)], &reports[i]);
    if (listener && r.error.empty()) {
        if (!listener->readLine(&line, LINE_MS) || line.rfind("result ", 0) != 0) {
            r.error = "python-can's listener did not report in time";
        } else {
            Line seen = parse(line);
            r.listenerSeen = seen.values["seen"];
            r.listenerLost = seen.values["lost"];
            r.listenerDuplicated = seen.values["duplicated"];
            r.listenerReordered = seen.values["reordered"];
        }
    }
    if (!r.error.empty())
        return r;

    // The hosts' buckets are merged before a percentile is taken, since two percentiles cannot be
    // combined into one.
    Histogram latency;
    uint64_t start = UINT64_MAX, end = 0;
    for (HostReport &report : reports) {
        auto &v = report.result.values;
        r.received += v["received"];
        r.lost += v["lost"];
        r.duplicated += v["duplicated"];
        r.reordered += v["reordered"];
        // Both hosts read the same monotonic clock, so their moments compare: starts 1000000 and
        // 1000300 with ends 2999000 and 3000000 give 2 s.
        start = std::min(start, v["start"]);
        end = std::max(end, v["end"]);
        for (const auto &bucket : report.latency)
            latency[bucket.first] += bucket.second;
    }
    // Without a positive span this is NaN, and the rate below becomes NaN with it.
    r.wallSeconds = end > start ? static_cast<double>(end - start) / 1e6 : NAN;
    r.framesPerSecond = static_cast<double>(r.received) / r.wallSeconds;
    r.latencyMedianUs = percentileUs(latency, 0.5);
    r.latency99Us = percentileUs(latency, 0.99);
    return r;
}

} // namespace sharedbus
