// candump's log form read back for replay: "(1436509052.249713) can0 123#0A0B",
// one frame a line, as candump -L, candrv dump -L and python-can write it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vcan_records.h"

namespace candrv {

// canplayer's DEST=SOURCE: the lines of interface SOURCE go out on the
// channel at index N of DEST canN.
struct Mapping {
    uint32_t channel;
    std::string source;
};
// A DEST=SOURCE argument; a UsageError when it is not one.
Mapping parseMapping(const std::string &text);
// Whether the argument has the form of a mapping.
bool isMapping(const std::string &text);

// A frame of the log, with its time and the channel it goes out on.
struct LoggedFrame {
    VcanEvent frame; // a transmit request
    uint64_t timeUs;
    uint32_t channel;
};

// Every frame of a candump log (`path`, or standard input for "-"), each on
// the channel its interface maps to: with mappings, the lines of a mapped
// source (on each of its destinations) and no others; without, canN on
// channel N. Lines that do not start with '(' are skipped, as canplayer
// skips them. A Failure names the file and line of the first line that is
// no log line, or whose interface has no channel.
std::vector<LoggedFrame> readCandumpLog(const std::string &path, const std::vector<Mapping> &mappings);

// The same, of a log's text; `name` names it in a Failure.
std::vector<LoggedFrame> parseCandumpLog(const std::string &text, const std::string &name,
                                         const std::vector<Mapping> &mappings);

} // namespace candrv
