// Placeholders for run, status, commands and events until they land.
#include "dll/vdll/dv_state.h"

// Every entry point here gives a fixed answer without touching a device, except dvError, which
// hands back lastError from the shared dvState. Pointers passed in are neither read nor written,
// so an event buffer keeps its old contents.
int32_t VCANAPI dvMeasureStart(void) { return 0; }
int32_t VCANAPI dvMeasureStop(void) { return 0; }
int32_t VCANAPI dvBoardStatus(void) { return 0; }
void VCANAPI dvClearFifo(void) {}
int32_t VCANAPI dvErrorChip(void) { return -1; }
int32_t VCANAPI dvError(void) { return dvState.lastError; }
int32_t VCANAPI dvShutDown(void) { return 1; }
int32_t VCANAPI dvSetTimeHandler(void *) { return 0; }
int32_t VCANAPI dvSetMsTimerHandler(void *) { return 0; }
int32_t VCANAPI dvPutCommand(const DvCommand *) { return 0; }
int32_t VCANAPI dvextPutCommand(const DvCommand *) { return 0; }
int32_t VCANAPI dvGetEvent(DvEvent *) { return 0; }
int32_t VCANAPI dvextGetEvent(DvEvent *) { return 0; }
int32_t VCANAPI dvGetBufferState(void) { return 0; }
int32_t VCANAPI dvPassEventHandle(void *) { return 0; }
