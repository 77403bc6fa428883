// The port and channel services. vcan operations return 1 or 0 and leave the
// reason in vcanLastStatus, unless a comment says otherwise.
#pragma once

#include <cstdint>

#include "hwaccess/canio.h"
#include "platform/library_local.h"
#include "platform/platform.h"
#include "contract/event_names.h"

// Internal constants wear MPX_ (CANIO_ in the device layer), never a prefix
// of the public headers; functions keep the system's own names.
constexpr int MPX_MAX_PORTS = 16;

// --- driver_config.cpp ---------------------------------------------------
extern int driverLoaded;
extern PlatModule vcanModuleHandle; // kept by the entry point
extern PlatHandle vcanShareEvent;   // "ncdShare"
int LoadDriver();
int vcanGetDriverConfig(int32_t *count, VcanDriverConfig *config);
int vcanCloseDriver();
// Part of vcanResetState: driverLoaded cleared, the share event closed.
void vcanResetDriverConfig();

// --- ports.cpp -----------------------------------------------------------
// The bus-off drop of a port's channels (receive.cpp): a deactivation arms
// the drop of the channel's next bus-off chip state; putting the channel
// back on the bus limits the drop to what was queued before, up to the
// slot in `fence`.
struct VcanBusOffDrop {
    uint32_t armed;  // channels whose next bus-off report is dropped
    uint32_t fenced; // of those, the channels put back on the bus since
    uint32_t fence[CANIO_MAX_CHANNELS];
};
// One port handle's state (its ring is in vcanPortRings). What every event a
// host takes looks up comes first: whether a drop is armed, and
// ncdReceive1's buffer.
struct VcanPort {
    VcanBusOffDrop busOffDrop;
    // ncdReceive1 hands this out; it stays valid until the next vcanReceive1
    // on the port.
    VcanEvent receiveBuffer;
    PlatHandle queueHandle;
    uint32_t inUse;
    uint32_t chanMask;
    uint32_t permissionMask;
    int32_t timer_channel;
    CanioChannel channels[CANIO_MAX_CHANNELS];
};
extern VcanPort vcanPorts[MPX_MAX_PORTS];
extern int vcanPortsUsed; // high-water mark
extern int vcanLastStatus;
// The port check: 1 for an open port (vcanLastStatus = VSUCCESS), else 0
// with VERR_INVALID_PORT. vcanPortExists asks the same and sets nothing.
int vcanCheckPort(int32_t port);
bool vcanPortExists(int32_t port);
// A port-wide request without data on the port's queue device, after the
// port check; a failure leaves the mapped error. 1 or 0.
int vcanQueueRequest(int32_t port, int (*request)(PlatHandle queueDevice));
int vcanOpenPort(int32_t *port, const char *appName, uint32_t chanMask, uint32_t *permissionMask, int32_t rxQueueSize);
int vcanClosePort(int32_t port);
int vcanSetNotification(int32_t port, PlatHandle *eventHandle, uint32_t level);
int vcanGetPortInfo(int32_t port, void *info);
int vcanGetState(int32_t port); // vcanLastStatus
// Returns the layer to a fresh load: every open port closed, the port
// table, vcanLastStatus, the receive path and the driver configuration as
// at load. For tests and fuzz targets; not exported.
void vcanResetState();

// --- channel_settings.cpp ------------------------------------------------
// The mask walk: after the port check, op runs on every channel of the mask
// below the table's count, in ascending order, and does not stop at a
// failure; op returns VSUCCESS or the channel's status, and the last failure
// stays in vcanLastStatus. 1 when no channel failed.
using VcanChannelOp = int (*)(VcanPort *port, int index, const void *args);
int vcanMaskWalk(int32_t port, uint32_t mask, VcanChannelOp op, const void *args);
// Status of a canio_ result: VSUCCESS for 0, else the mapped OS error.
int vcanRequestStatus(int canioResult);
int vcanSetChannelMode(int32_t port, uint32_t mask, uint32_t tx, uint32_t txrq);
int vcanSetChannelTransceiver(int32_t port, uint32_t mask, uint32_t transceiverType, uint32_t mode,
                              uint32_t modeParameter);
int vcanSetChannelOutput(int32_t port, uint32_t mask, uint32_t outputMode);
int vcanInitChannel(int32_t port, uint32_t mask, const VcanChipParams *params);
int vcanSetChannelAcceptance(int32_t port, uint32_t mask, const VcanAcceptance *filter);
int vcanSetAcceptanceRange(int32_t port, uint32_t mask, int32_t first, int32_t last, uint32_t doSet); // status
int vcanResetAcceptance(int32_t port, uint32_t mask, uint32_t extended);                              // status
int vcanSetReceiveMode(int32_t port, uint8_t firstMode, uint8_t secondMode);
int vcanSetTimerRate(int32_t port, uint32_t rate);
int vcanLockQueue(int32_t port);
int vcanUnlockQueue(int32_t port);
void vcanGetTransceiverInfo(int32_t port, uint32_t hwIndex, uint32_t hwChannel, uint32_t *type, uint32_t *status);

// --- transfer.cpp --------------------------------------------------------
int vcanActivate(int32_t port, uint32_t mask);
int vcanDeactivateChannel(int32_t port, uint32_t mask);
int vcanTransmit(int32_t port, uint32_t mask, const VcanEvent *event);
int vcanRequestStatistic(int32_t port, uint32_t mask);
int vcanRequestChipState(int32_t port, uint32_t mask);
int vcanGetReceiveQueueLevel(int32_t port); // level or -1
void vcanFlushTransmitQueue(int32_t port, uint32_t mask);
void vcanFlushReceiveQueue(int32_t port);
int vcanGetChannelStatus(uint32_t channelIndex, VcanChannelStatus *status);
int vcanGetChannelVersion(uint32_t channelIndex, uint32_t *firmwareVersion, uint32_t *version2, uint32_t *version3);

// --- receive.cpp ---------------------------------------------------------
// The port's ring. vcanMapPortRing maps the queue of a port that exists
// (also after a partly failed open) into its record; 1, or 0 with the
// mapped error (or a port that does not exist).
int vcanMapPortRing(int32_t port);
void vcanDropPortRing(int32_t port);
// A ring of the caller's as the port's, for fuzz targets that fill one by
// hand; not exported.
void vcanSetPortRing(int32_t port, RxRing *ring);
// Each port's mapped receive queue, null: none; written only by the
// functions above. A table of its own, reached without the global offset
// table: the measurement host's lookup is one load by the port handle,
// with no multiplication by the size of a port's record.
extern RxRing *vcanPortRings[MPX_MAX_PORTS] MPX_LIBRARY_LOCAL;
// Looked up for every event a host takes: inline.
inline RxRing *portRxRing(int32_t port) // null: no ring
{
    return port >= 0 && port < MPX_MAX_PORTS ? vcanPortRings[port] : nullptr;
}
// Bus-off suppression (VcanBusOffDrop): the mark that limits a drop is
// vcanReceiveMark's, taken before the request that puts the channel back.
void vcanArmBusOffDrop(int32_t port, int index);
uint32_t vcanReceiveMark(int32_t port);
void vcanEndBusOffDrop(int32_t port, int index, uint32_t mark);
void vcanReceiveFlushed(int32_t port);
// The ncd receive functions over the port's ring, suppression applied:
// VSUCCESS, VERR_QUEUE_IS_EMPTY, or (no ring) VERROR / VERR_NOT_IMPLEMENTED.
// vcanReceive takes up to *count (at least 1) events and writes the number.
// Both are inline: with no bus-off drop armed, the receive exports take
// their events without a call into the services.
// Nothing to look for in the events while no drop is armed (a fence is
// only set on an armed channel).
inline bool vcanDropArmed(int32_t port) { return vcanPorts[port].busOffDrop.armed != 0; }
// The two while a drop is armed.
int vcanReceive1Watched(int32_t port, RxRing *ring, VcanEvent **event);
int vcanReceiveWatched(int32_t port, RxRing *ring, int32_t *count, VcanEvent *events);
inline int vcanReceive1(int32_t port, VcanEvent **event)
{
    RxRing *ring = portRxRing(port);
    if (ring == nullptr)
        return VERROR;
    if (vcanDropArmed(port))
        return vcanReceive1Watched(port, ring, event);
    VcanEvent *buffer = &vcanPorts[port].receiveBuffer;
    *event = buffer; // before the pop, which then needs no register for it
    if (rxRingPop(ring, buffer))
        return VSUCCESS;
    *event = nullptr;
    return VERR_QUEUE_IS_EMPTY;
}
// Unwatched, the waiting runs of slots are copied at once.
inline int vcanReceive(int32_t port, int32_t *count, VcanEvent *events)
{
    RxRing *ring = portRxRing(port);
    if (ring == nullptr)
        return VERR_NOT_IMPLEMENTED;
    if (vcanDropArmed(port))
        return vcanReceiveWatched(port, ring, count, events);
    const int32_t taken = static_cast<int32_t>(rxRingPopRun(ring, events, static_cast<uint32_t>(*count)));
    *count = taken;
    return taken > 0 ? VSUCCESS : VERR_QUEUE_IS_EMPTY;
}
// One-event device read for a port without a ring: 1 for a valid port
// (*out null and VERR_QUEUE_IS_EMPTY when nothing waits), 0 for a bad port
// or a failed read (the mapped error).
int vcanReadEvent(int32_t port, VcanEvent **out);
// Part of vcanResetState.
void vcanResetReceive();

// --- clock_sync.cpp ------------------------------------------------------
int vcanResetClock(int32_t port);
bool vcanSameClock(const CanioChannel *a, const CanioChannel *b);

// --- appl_config.cpp -----------------------------------------------------
int vcanSetApplConfig(const char *appName, uint32_t appChannel, uint32_t hwType, uint32_t hwIndex, uint32_t hwChannel);
int vcanGetApplConfig(const char *appName, uint32_t appChannel, uint32_t *hwType, uint32_t *hwIndex,
                      uint32_t *hwChannel);
int vcanGetApplChannelMasks(const char *appName, uint32_t masks[2]);
