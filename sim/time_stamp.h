// The simulated kernel driver's time-stamp unit. The kernel driver contract
// leaves the unit to each driver: the simulated one stamps its events in it,
// and the tool turns those stamps back into time.
#pragma once

#include <cstdint>

constexpr uint32_t SIM_US_PER_TICK = 10;
