// The headline of a run: each event path against copying the same records
// with memcpy, the ring against a system call per frame, what a full bus load
// on every channel costs, and the end-to-end rate, each against its target.
// `make bench` prints it after the benchmarks, `candrv perf` on its own.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace eventpaths {

// Nanoseconds per event of one round; NaN where a figure was not measured.
struct Figures {
    double copyOne = NAN, copyRun16 = NAN, copyRun256 = NAN;
    double copyCalls = NAN; // the single copy through a call per record
    double receiveRoom1 = NAN, receiveRoom16 = NAN, receiveRoom256 = NAN, receive1 = NAN;
    double dvMessages = NAN, dvMix = NAN, dvextMessages = NAN, dvextMix = NAN;
    double readPerFrame = NAN;
    double endToEnd = NAN; // per frame sent, received and echoed
    // Configuration queries inside the freshness window, per round.
    double queryOpens = NAN, queryRequests = NAN;
    // candrv dump on a quiet bus: percent of one core.
    double idleDump = NAN;
};

// Prints the table of interleaved rounds: each figure the fastest of the
// rounds, each ratio within one round (a path is never held to a limit
// measured in another) and the median of the rounds', each target met to
// within a jitter's margin; the number of targets missed.
int printHeadline(const std::vector<Figures> &rounds);

} // namespace eventpaths
