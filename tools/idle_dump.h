// What candrv dump costs while it waits on a quiet bus: the share of one
// core that the tool and the simulated driver's producer take between the
// frames, measured on the program itself (candrv, built beside the one that
// asks). `make bench` and `candrv perf` both report it.
#pragma once

namespace eventpaths {

// Percent of one core; NaN where it cannot be measured (no candrv beside
// this program, a dump that failed, or Windows).
double idleDumpShare();

} // namespace eventpaths
