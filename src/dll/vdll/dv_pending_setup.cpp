// Placeholders for identification, versions and set-up until they land.
#include "dll/vdll/dv_state.h"

// Each function answers with a constant, -1 for dvDriverType and 0 for the rest. Arguments are
// ignored and nothing is written through the pointers, so a caller's version and parameter buffers
// stay as they were.
int32_t VCANAPI dvDriverType(void) { return -1; }
int32_t VCANAPI dvBoardInit(void *) { return 0; }
int32_t VCANAPI dvDownload(uint32_t) { return 0; }
int32_t VCANAPI dvGetVersion(DvVersion *) { return 0; }
int32_t VCANAPI dvextGetVersion(DvExtVersion *) { return 0; }
int32_t VCANCDECL CANDRVGetModuleParameters(char *, uint32_t, char *, int32_t, int32_t) { return 0; }
int32_t VCANAPI dvMeasureInit(const DvChipParams *, const DvChipParams *, const DvMeasureSetup *) { return 0; }
int32_t VCANAPI dvextMeasureInit(DvExtChip *, int32_t, const DvMeasureSetup *) { return 0; }
int dvConfigureChannel(uint32_t, const DvChipParams *) { return 0; }
