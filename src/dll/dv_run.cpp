// Measurement run and status: start, stop, chip state, queue flush, the last
// error and shut-down.
#include "dll/dv_measurement.h"
#include "services/vcan.h"

int32_t VCANAPI dvMeasureStart(void)
{
    dbgPrint("dvMeasureStart\n");
    dvResetStatistics();
    for (int achan = 0; achan < 2; achan++) {
        dvState.achans[achan].txWakeup = 0;
        dvState.achans[achan].txFlag2 = 0;
    }
    const int32_t port = dvState.portHandle;
    // Events of an earlier run must not reach this one.
    vcanFlushReceiveQueue(port);
    dvRefreshTransceivers();
    vcanResetClock(port);
    const uint32_t mask = dvMeasurementMask();
    // The queue is held while the channels go on the bus and the clocks
    // restart, so no event carries a time stamp of the old clock.
    vcanLockQueue(port);
    int ok = vcanActivate(port, mask);
    dbgPrint("vcanActivate -> %d, ph=%x, cm=%x\n", ok, port, mask);
    if (ok && dvState.timerRate)
        ok = vcanSetTimerRate(port, dvState.timerRate);
    vcanResetClock(port);
    vcanUnlockQueue(port);
    const int requested = vcanRequestStatistic(port, mask);
    ok = ok && requested;
    if (!ok)
        dvSetErrorFromStatus();
    return ok;
}

int32_t VCANAPI dvMeasureStop(void)
{
    dbgPrint("dvMeasureStop\n");
    int timerOff = 1;
    if (dvState.timerRate) {
        timerOff = vcanSetTimerRate(dvState.portHandle, 0);
        if (!timerOff)
            dvSetErrorFromStatus();
    }
    // Off the bus whatever the timer said, or a timer that will not stop
    // would keep the measurement running for good; the timer's reason is
    // the one reported.
    const int offBus = vcanDeactivateChannel(dvState.portHandle, dvMeasurementMask());
    if (!offBus && timerOff)
        dvSetErrorFromStatus();
    return timerOff && offBus;
}

int32_t VCANAPI dvBoardStatus(void)
{
    const int ok = vcanRequestChipState(dvState.portHandle, dvClassicMask());
    if (!ok)
        dvSetErrorFromStatus();
    return ok;
}

void VCANAPI dvClearFifo(void) { vcanFlushReceiveQueue(dvState.portHandle); }

int32_t VCANAPI dvErrorChip(void) { return -1; }

int32_t VCANAPI dvError(void) { return dvState.lastError; }

// The driver stays loaded and the mapping stays known: a new set-up can
// follow at once.
int32_t VCANAPI dvShutDown(void)
{
    dvClosePort();
    vcanCloseDriver();
    return 1;
}

// The host's timer handlers are never called: timer ticks arrive as events.
int32_t VCANAPI dvSetTimeHandler(void *) { return 0; }
int32_t VCANAPI dvSetMsTimerHandler(void *) { return 0; }
