// A measurement host's set-up through the dv and dvext exports, as the
// benchmarks and candrv measure both run it.
#pragma once

#include <cstdint>

#include "dv.h"

namespace dvhost {

// Classic: dvGetVersion, then dvMeasureInit over achans 0 and 1. Extended:
// dvextGetVersion over `achans` achans, then dvextMeasureInit. Every achan
// gets `params`. Returns the name of the call that failed, or null.
const char *setUp(bool extended, uint32_t achans, uint32_t appid, const DvChipParams &params, uint16_t timerRate);

} // namespace dvhost
