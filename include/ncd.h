/* The CAN driver library interface: the ncd exports, called from one thread
 * at a time (see mirvak_pellox.h). */
#ifndef MIRVAK_PELLOX_NCD_H
#define MIRVAK_PELLOX_NCD_H

#include <stdint.h>

#include "vcan_callconv.h"
#include "vcan_records.h"
#include "vcan_status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int16_t NcdStatus; /* a status code of vcan_status.h */

/* Driver level */
VCANEXPORT NcdStatus VCANAPI ncdOpenDriver(void);
/* The channels, in two calls. With config null, *count (not read) gets the
 * number of records in the channel table, which is never below what the
 * second call delivers: allocate VCAN_DRIVER_CONFIG_SIZE(*count) bytes. With a
 * record, *count goes in as its room in entries and comes out as the entries
 * written, also in config->channelCount. Entries are the channels with valid
 * information in index order, so an entry's position is not its channelIndex.
 * VERROR when count is null. */
VCANEXPORT NcdStatus VCANAPI ncdGetDriverConfig(int32_t *count, VcanDriverConfig *config);
VCANEXPORT NcdStatus VCANAPI ncdCloseDriver(void);
VCANEXPORT int32_t VCANAPI ncdSetDebugLevel(int32_t level);
VCANEXPORT int32_t VCANAPI ncdGetChannelIndex(int32_t hwType, int32_t hwIndex, int32_t hwChannel);
VCANEXPORT uint32_t VCANAPI ncdGetChannelMask(int32_t hwType, int32_t hwIndex, int32_t hwChannel);

/* Application channel assignment */
VCANEXPORT NcdStatus VCANAPI ncdSetApplConfig(const char *appName, uint32_t appChannel, uint32_t hwType,
                                              uint32_t hwIndex, uint32_t hwChannel);
VCANEXPORT NcdStatus VCANAPI ncdGetApplConfig(const char *appName, uint32_t appChannel, uint32_t *hwType,
                                              uint32_t *hwIndex, uint32_t *hwChannel);

/* Ports and channels. A mask names channels by their VCAN_CHANNEL_MASK. */

/* initMask: the channels on which init access (the right to change bus
 * settings) is asked; *permissionMask gets those granted. rxQueueSize in
 * events: below 1 means 1024, below 16 means 16. */
VCANEXPORT NcdStatus VCANAPI ncdOpenPort(int32_t *port, const char *appName, uint32_t mask, uint32_t initMask,
                                         uint32_t *permissionMask, int32_t rxQueueSize);
VCANEXPORT NcdStatus VCANAPI ncdClosePort(int32_t port);
VCANEXPORT NcdStatus VCANAPI ncdSetChannelMode(int32_t port, uint32_t mask, uint32_t tx, uint32_t txrq);
VCANEXPORT NcdStatus VCANAPI ncdSetChannelTransceiver(int32_t port, uint32_t mask, uint32_t transceiverType,
                                                      uint32_t mode, uint32_t modeParameter);
VCANEXPORT NcdStatus VCANAPI ncdSetChannelOutput(int32_t port, uint32_t mask, uint32_t outputMode);
VCANEXPORT NcdStatus VCANAPI ncdSetChannelParams(int32_t port, uint32_t mask, const VcanChipParams *params);
VCANEXPORT NcdStatus VCANAPI ncdSetChannelParamsC200(int32_t port, uint32_t mask, uint32_t btr0, uint32_t btr1);
VCANEXPORT NcdStatus VCANAPI ncdSetChannelBitrate(int32_t port, uint32_t mask, uint32_t bitRate); /* bit/s */
VCANEXPORT NcdStatus VCANAPI ncdSetChannelAcceptance(int32_t port, uint32_t mask, const VcanAcceptance *filter);
VCANEXPORT NcdStatus VCANAPI ncdAddAcceptanceRange(int32_t port, uint32_t mask, int32_t first, uint32_t last);
VCANEXPORT NcdStatus VCANAPI ncdRemoveAcceptanceRange(int32_t port, uint32_t mask, int32_t first, uint32_t last);
/* Opens the standard filter (extended 0) or the extended one (non-zero). */
VCANEXPORT NcdStatus VCANAPI ncdResetAcceptance(int32_t port, uint32_t mask, uint32_t extended);
VCANEXPORT NcdStatus VCANAPI ncdSetReceiveMode(int32_t port, uint8_t firstMode, uint8_t secondMode);
/* rate: timer period in units of 10 us, handed on in whole ms (1 to 99 count
 * as 1 ms); 0 stops the timer. */
VCANEXPORT NcdStatus VCANAPI ncdSetTimerRate(int32_t port, uint32_t rate);
/* Each channel stamps its events by a clock of its own, so the channels of
 * one port, of one card even, count from different moments until this call.
 * It restarts the clocks of every open channel of every port of the process
 * together (the port only has to be valid): the first open channel of each
 * card resets its clock and the card's other channels take its offset (cards
 * of hardware types 48, 54 and 56 count as one card), so that from then on
 * a frame has one time on every channel that sees it. */
VCANEXPORT NcdStatus VCANAPI ncdResetClock(int32_t port);
/* The driver signals the caller's event (*eventHandle, which stays the
 * caller's) whenever a delivery leaves at least `level` events waiting for
 * the port (0 counts as 1), and at once when that many wait already. On
 * Windows the handle is an event (CreateEvent; auto-reset suits). On Linux
 * it is a file descriptor of the caller's own cast to the handle type, an
 * eventfd or the write end of a pipe, which becomes readable:
 *
 *     int fd = eventfd(0, EFD_NONBLOCK);
 *     void *handle = (void *)(intptr_t)fd;
 *     ncdSetNotification(port, &handle, 1);
 *     ... poll() the fd for POLLIN, read() it, then ncdReceive until empty.
 *
 * Read the descriptor (or let the event reset) before taking the events, so
 * that events that come meanwhile signal it again. */
VCANEXPORT NcdStatus VCANAPI ncdSetNotification(int32_t port, void **eventHandle, uint32_t level);
VCANEXPORT NcdStatus VCANAPI ncdActivateChannel(int32_t port, uint32_t mask);
VCANEXPORT NcdStatus VCANAPI ncdDeactivateChannel(int32_t port, uint32_t mask);
VCANEXPORT NcdStatus VCANAPI ncdTransmit(int32_t port, uint32_t mask, const VcanEvent *event);
/* The receive functions never wait: VERR_QUEUE_IS_EMPTY when nothing is
 * there. After ncdDeactivateChannel the channel's next bus-off chip state is
 * left out: it is the library's own doing, not the bus's. */

/* One event: *event points at the port's own buffer, valid until its next
 * ncdReceive1 or its close, or is null when the queue is empty. VERROR for
 * a port that is not open and VERR_WRONG_PARAMETER for a null event leave
 * *event as it was. */
VCANEXPORT NcdStatus VCANAPI ncdReceive1(int32_t port, VcanEvent **event);
/* Up to *count events into events[]. *count goes in as the room, at least 1,
 * and comes out as the events stored: VSUCCESS with 1 to room, or
 * VERR_QUEUE_IS_EMPTY with 0. Every mode but 2 takes what waits; mode 2 gives
 * VERR_NOT_IMPLEMENTED. After VERR_WRONG_PARAMETER (null count or events, room
 * below 1) and VERR_NOT_IMPLEMENTED (mode 2, or a port that is not open)
 * *count is left as it was. The third argument is not read. */
VCANEXPORT NcdStatus VCANAPI ncdReceive(int32_t port, uint32_t mode, uint32_t unused, int32_t *count,
                                        VcanEvent *events);
VCANEXPORT NcdStatus VCANAPI ncdRequestStatistic(int32_t port, uint32_t mask);
VCANEXPORT NcdStatus VCANAPI ncdRequestChipState(int32_t port, uint32_t mask);
VCANEXPORT NcdStatus VCANAPI ncdFlushTransmitQueue(int32_t port, uint32_t mask);
VCANEXPORT NcdStatus VCANAPI ncdFlushReceiveQueue(int32_t port);
VCANEXPORT NcdStatus VCANAPI ncdGetReceiveQueueLevel(int32_t port, int32_t *level);
VCANEXPORT int32_t VCANAPI ncdGetState(int32_t port);
VCANEXPORT NcdStatus VCANAPI ncdGetPortInfo(int32_t port, void *info);
VCANEXPORT NcdStatus VCANAPI ncdGetChannelStatus(uint32_t channelIndex, VcanChannelStatus *status);
VCANEXPORT NcdStatus VCANAPI ncdGetChannelVersion(uint32_t channelIndex, uint32_t *firmwareVersion, uint32_t *version2,
                                                  uint32_t *version3);

/* Texts. ncdGetEventString's text is valid until its next call, from any
 * thread; ncdGetErrorString's texts are constant. */
VCANEXPORT const char *VCANAPI ncdGetErrorString(NcdStatus code);
VCANEXPORT const char *VCANAPI ncdGetEventString(const VcanEvent *event);

#ifdef __cplusplus
}
#endif

#endif
