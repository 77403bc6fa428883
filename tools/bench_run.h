// A run on the bench: other nodes that the command line adds to bus 0, and
// the loop that lets the bench's time go by, on its virtual clock or in real
// time, while a command takes what its port received.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "command_line.h"
#include "session.h"
#include "vcan_records.h"

namespace candrv {

// Another node on bus 0, where the default bench has all its channels.
struct OtherNode {
    VcanEvent frame; // a frame, or an error frame
    uint64_t periodUs;
};

inline constexpr Option LISTEN_OPTION = {
    "-c", "LIST", "the channels to listen on: indexes or canN, comma-separated\n(default: all)", false};
inline constexpr Option SEND_OPTION = {"-c", "LIST",
                                       "the channels that send: indexes or canN, comma-separated\n(default 0)", false};
inline constexpr Option LIMIT_OPTION = {"-T", "SECONDS", "stop after SECONDS (decimals allowed)", false};
inline constexpr Option NODE_OPTION = {"--node", "FRAME/TIME",
                                       "another node on bus 0 sends FRAME every TIME, as a bench\n"
                                       "file's node: FRAME as can-utils write it, or error for an\n"
                                       "error frame; TIME 250us, 100ms, 2.5s (a number alone: ms)",
                                       true};
inline constexpr Option VIRTUAL_OPTION = {"--virtual", nullptr,
                                          "run on the bench's virtual clock instead of real time: as\n"
                                          "fast as the machine goes, the same output on every run, a\n"
                                          "log's times from 2000-01-01 00:00:00 UTC (needs -T)",
                                          false};

// The --node options of the command line; a UsageError for a bad one.
std::vector<OtherNode> readNodes(const Arguments &args);
// The nodes sending on the bench, each first one period from now.
void addNodes(const std::vector<OtherNode> &nodes);
// -T SECONDS as microseconds, 0 when not given (no limit).
uint64_t readLimitUs(const Arguments &args);

// Lets the bench's time go by in steps of about a millisecond until
// `limitUs` have passed (0: no limit), `step` returns false, or Ctrl-C;
// `step` runs first and after every step of time. On the virtual clock the
// steps are instant; else the simulated driver runs in real time meanwhile.
// With `waitOn`, a step in real time lasts until that port's events wait
// (its notification), `longestWaitUs` at most (by default a quarter of a
// second, so that a counter line and the limit still come), instead of polling.
void runBench(bool virtualTime, uint64_t limitUs, const std::function<bool()> &step, const Port *waitOn = nullptr,
              uint64_t longestWaitUs = 250000);

} // namespace candrv
