// A measurement through the dv exports, on the open bench's virtual clock
// (candrv measure, and a step of candrv demo): the host's events as table
// rows under a header row, and their count by kind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace candrv {

struct MeasureSummary {
    uint32_t received = 0, transmitted = 0, requests = 0, errorFrames = 0, chipStates = 0, statistics = 0, ticks = 0,
             overruns = 0, unknown = 0;
};

struct Measurement {
    std::vector<std::vector<std::string>> table;
    MeasureSummary summary;
};

Measurement runMeasurement(bool extended);

} // namespace candrv
