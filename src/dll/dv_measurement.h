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
    for (int c = 0; c < CANIO_MAX_CHANNELS; c++) {
        dvState.statReported[c] = DvStatReported{};
        dvState.statReported[c].firstReport = 1;
        dvState.statCurrent[c].timeStamp = 0;
        dvState.statCurrent[c].halfKept = 0;
    }
}
