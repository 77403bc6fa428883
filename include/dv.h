/* The measurement driver interface: the dv and dvext exports, called from
 * one thread at a time (see mirvak_pellox.h). Results are 1 = success and
 * 0 = failure unless a comment says otherwise; after a failure dvError()
 * gives the reason, one of the DV_ERR_ codes. */
#ifndef MIRVAK_PELLOX_DV_H
#define MIRVAK_PELLOX_DV_H

#include <stdint.h>

#include "dv_records.h"
#include "vcan_callconv.h"

/* The dv error codes. */
#define DV_ERR_QUEUE_EMPTY 1
#define DV_ERR_QUEUE_FULL 2
#define DV_ERR_TX_NOT_POSSIBLE 4
#define DV_ERR_UNKNOWN_COMMAND 6
#define DV_ERR_UNKNOWN_CHIP_TYPE 9
#define DV_ERR_NOT_IMPLEMENTED 11
#define DV_ERR_RX_OVERRUN 101
#define DV_ERR_INVALID_ACCESS 113
#define DV_ERR_UNKNOWN_EVENT 248
#define DV_ERR_WRONG_PARAMETER 251
#define DV_ERR_NOT_CONFIGURED 3012
#define DV_ERR_GENERAL 3014
#define DV_ERR_NO_HARDWARE 3015
#define DV_ERR_NOT_LOADED 3016

/* dvDriverType's result for a loaded driver. */
#define DV_DRIVER_TYPE 17

#ifdef __cplusplus
extern "C" {
#endif

/* Identification and versions */
VCANEXPORT int32_t VCANAPI dvDriverType(void); /* DV_DRIVER_TYPE, or -1 */
VCANEXPORT int32_t VCANAPI dvBoardInit(void *board);
VCANEXPORT int32_t VCANAPI dvDownload(uint32_t ignored);
VCANEXPORT int32_t VCANAPI dvGetVersion(DvVersion *version);
VCANEXPORT int32_t VCANAPI dvextGetVersion(DvExtVersion *version);
/* 0 for a host version below 211, 1 for 310, else 2. */
VCANEXPORT int32_t VCANCDECL CANDRVGetModuleParameters(char *moduleFileName, uint32_t moduleFileNameSize,
                                                       char *buildDate, int32_t buildDateSize, int32_t hostVersion);

/* Set-up */
VCANEXPORT int32_t VCANAPI dvMeasureInit(const DvChipParams *chan1, const DvChipParams *chan2,
                                         const DvMeasureSetup *setup);
VCANEXPORT int32_t VCANAPI dvextMeasureInit(DvExtChip *chips, int32_t nchan, const DvMeasureSetup *setup);

/* Run and status */
VCANEXPORT int32_t VCANAPI dvMeasureStart(void);
VCANEXPORT int32_t VCANAPI dvMeasureStop(void);
VCANEXPORT int32_t VCANAPI dvBoardStatus(void);
VCANEXPORT void VCANAPI dvClearFifo(void);
VCANEXPORT int32_t VCANAPI dvErrorChip(void);                  /* always -1 */
VCANEXPORT int32_t VCANAPI dvError(void);                      /* the last DV_ERR_ code */
VCANEXPORT int32_t VCANAPI dvShutDown(void);                   /* always 1 */
VCANEXPORT int32_t VCANAPI dvSetTimeHandler(void *handler);    /* ignored; always 0 */
VCANEXPORT int32_t VCANAPI dvSetMsTimerHandler(void *handler); /* ignored; always 0 */

/* Commands */
VCANEXPORT int32_t VCANAPI dvPutCommand(const DvCommand *command);
VCANEXPORT int32_t VCANAPI dvextPutCommand(const DvCommand *command);

/* Events */
VCANEXPORT int32_t VCANAPI dvGetEvent(DvEvent *event);
VCANEXPORT int32_t VCANAPI dvextGetEvent(DvEvent *event);
VCANEXPORT int32_t VCANAPI dvGetBufferState(void); /* waiting events, 0 to 255 */
/* The driver signals the host's event whenever an event waits for the
 * measurement: on Windows an event handle, on Linux a file descriptor of the
 * host's own (an eventfd or a pipe's write end) cast to the handle type,
 * which becomes readable; as ncdSetNotification with level 1 (ncd.h). */
VCANEXPORT int32_t VCANAPI dvPassEventHandle(void *eventHandle);

#ifdef __cplusplus
}
#endif

#endif
