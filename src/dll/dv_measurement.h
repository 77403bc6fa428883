// What start, stop, the commands and the events share: the channels a
// measurement runs on and the statistics bookkeeping.
#pragma once

#include "dll/dv_state.h"

// The extended port's channels when dvextMeasureInit opened it, else the
// two classic channels.
inline uint32_t dvMeasurementMask()
{
    return dvState.extMask ? dvState.extMask : dvState.achans[0].hwMask | dvState.achans[1].hwMask;
}

// The two classic channels, whatever the interface.
inline uint32_t dvClassicMask() { return dvState.achans[0].hwMask | dvState.achans[1].hwMask; }

// After a start or a re-initialisation the first complete statistics pair of
// every channel only fixes the base of the counts.
inline void dvResetStatistics()
{
    for (DvPhysChannel &c : dvState.physChannels) {
        c.statReported = DvStatReported{};
        c.statReported.firstReport = 1;
        c.statCurrent.timeStamp = 0;
        c.statCurrent.halfKept = 0;
    }
}
