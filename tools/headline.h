// The headline of a run: each event path against copying the same records
// with memcpy, the ring against a system call per frame, what a full bus load
// on every channel costs, and the end-to-end rate, each against its target;
// then, where a round measured it, the bench's wire in real time. `make
// bench` prints it after the benchmarks, `candrv perf` (without the wire's
// table) on its own.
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
    // The bench's wire in real time, which only make bench measures. 32
    // buses at full load: the share of one core and the nanoseconds a frame
    // that the driver's threads take, the frames lost or off their schedule,
    // and how late frames reach the ring (us).
    double wireDriverCore = NAN, wireDriverPerFrame = NAN, wireAmiss = NAN;
    double wireLateP50 = NAN, wireLateP99 = NAN, wireLateMax = NAN;
    // A bench node every 10 ms: how late its frames end against their exact
    // times, how late a timed sleep wakes beside it (us), and the frames off
    // their schedule.
    double scheduleP50 = NAN, scheduleP99 = NAN, scheduleMax = NAN, scheduleAmiss = NAN;
    double sleepP50 = NAN, sleepP99 = NAN, sleepMax = NAN;
};

// Prints the table of interleaved rounds: each figure the fastest of the
// rounds, each ratio within one round (a path is never held to a limit
// measured in another) and the median of the rounds', each target met to
// within a jitter's margin; then the wire's table, where a round measured
// it; the number of targets missed.
int printHeadline(const std::vector<Figures> &rounds);

} // namespace eventpaths
