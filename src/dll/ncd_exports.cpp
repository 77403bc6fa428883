// The CAN driver library interface: every ncd export. Each turns the 1 / 0
// result of a service into a status code by one of four rules: status or
// state, flag, always VSUCCESS, or the service's own status passed through.
// A null pointer is refused with VERR_WRONG_PARAMETER: by the service where
// the service takes it, here where the export itself would dereference it.
#include <cstdlib>

#include "contract/bit_timing.h"
#include "dll/event_text.h"
#include "hwaccess/canio.h"
#include "ncd.h"
#include "services/vcan.h"

namespace {

// Status or state: VSUCCESS, else the last status cut to 16 bits, or VERROR
// for a failure that left no status (a port without a timer channel).
NcdStatus statusOrState(int ok)
{
    if (ok)
        return VSUCCESS;
    const NcdStatus state = static_cast<NcdStatus>(vcanGetState(0));
    return state != 0 ? state : static_cast<NcdStatus>(VERROR);
}

// Flag: VSUCCESS or VERROR, whatever the last status says.
NcdStatus flag(int ok) { return ok ? VSUCCESS : static_cast<NcdStatus>(VERROR); }

} // namespace

// ---- Driver level -------------------------------------------------------

NcdStatus VCANAPI ncdOpenDriver(void)
{
    return LoadDriver() ? VSUCCESS : static_cast<NcdStatus>(VERR_CANNOT_OPEN_DRIVER);
}

NcdStatus VCANAPI ncdGetDriverConfig(int32_t *count, VcanDriverConfig *config)
{
    return flag(vcanGetDriverConfig(count, config));
}

NcdStatus VCANAPI ncdCloseDriver(void)
{
    vcanCloseDriver();
    return VSUCCESS;
}

// Diagnostic output is always on; the level is ignored.
int32_t VCANAPI ncdSetDebugLevel(int32_t) { return 1; }

// A negative argument matches any value; a negative hwType matches every
// hardware type but 1.
int32_t VCANAPI ncdGetChannelIndex(int32_t hwType, int32_t hwIndex, int32_t hwChannel)
{
    int32_t count = 0;
    if (ncdGetDriverConfig(&count, nullptr) != VSUCCESS)
        return -1;
    VcanDriverConfig *config = static_cast<VcanDriverConfig *>(std::malloc(VCAN_DRIVER_CONFIG_SIZE(count)));
    if (config == nullptr)
        return -1;
    int32_t index = -1;
    if (ncdGetDriverConfig(&count, config) == VSUCCESS) {
        const VcanChannelConfig *entry = config->channel;
        for (int32_t i = 0; i < count && index < 0; i++, entry++) {
            const bool typeMatches = hwType < 0 ? entry->hwType != 1 : entry->hwType == hwType;
            if (typeMatches && (hwIndex < 0 || entry->hwIndex == hwIndex) &&
                (hwChannel < 0 || entry->hwChannel == hwChannel))
                index = entry->channelIndex;
        }
    }
    std::free(config);
    return index;
}

uint32_t VCANAPI ncdGetChannelMask(int32_t hwType, int32_t hwIndex, int32_t hwChannel)
{
    const int32_t index = ncdGetChannelIndex(hwType, hwIndex, hwChannel);
    return index < 0 ? 0 : 1u << index;
}

// ---- Application channel assignment -------------------------------------

NcdStatus VCANAPI ncdSetApplConfig(const char *appName, uint32_t appChannel, uint32_t hwType, uint32_t hwIndex,
                                   uint32_t hwChannel)
{
    return flag(vcanSetApplConfig(appName, appChannel, hwType, hwIndex, hwChannel));
}

NcdStatus VCANAPI ncdGetApplConfig(const char *appName, uint32_t appChannel, uint32_t *hwType, uint32_t *hwIndex,
                                   uint32_t *hwChannel)
{
    return flag(vcanGetApplConfig(appName, appChannel, hwType, hwIndex, hwChannel));
}

// ---- Ports --------------------------------------------------------------

NcdStatus VCANAPI ncdOpenPort(int32_t *port, const char *appName, uint32_t mask, uint32_t initMask,
                              uint32_t *permissionMask, int32_t rxQueueSize)
{
    dbgPrint("ncdOpenPort\n");
    if (permissionMask == nullptr)
        return VERR_WRONG_PARAMETER;
    uint32_t granted = initMask;
    // The open may leave the handle unwritten, and the caller's variable may
    // hold another open port: only a handle the open wrote gets a ring.
    constexpr int32_t UNWRITTEN = INT32_MIN;
    int32_t handle = UNWRITTEN;
    int ok = vcanOpenPort(port ? &handle : nullptr, appName, mask, &granted, rxQueueSize);
    *permissionMask = granted;
    if (handle == UNWRITTEN)
        return flag(ok);
    *port = handle;
    // A port that exists, even one whose open failed in part, keeps a ring;
    // without one it could not receive at all, so that fails the open too.
    if (handle >= 0 && !vcanMapPortRing(handle))
        ok = 0;
    return flag(ok);
}

NcdStatus VCANAPI ncdClosePort(int32_t port) { return flag(vcanClosePort(port)); }

NcdStatus VCANAPI ncdSetNotification(int32_t port, void **eventHandle, uint32_t level)
{
    return statusOrState(vcanSetNotification(port, eventHandle, level));
}

int32_t VCANAPI ncdGetState(int32_t port) { return vcanGetState(port); }

NcdStatus VCANAPI ncdGetPortInfo(int32_t port, void *info) { return flag(vcanGetPortInfo(port, info)); }

// ---- Channel settings ---------------------------------------------------

NcdStatus VCANAPI ncdSetChannelMode(int32_t port, uint32_t mask, uint32_t tx, uint32_t txrq)
{
    return statusOrState(vcanSetChannelMode(port, mask, tx, txrq));
}

NcdStatus VCANAPI ncdSetChannelTransceiver(int32_t port, uint32_t mask, uint32_t transceiverType, uint32_t mode,
                                           uint32_t modeParameter)
{
    return statusOrState(vcanSetChannelTransceiver(port, mask, transceiverType, mode, modeParameter));
}

NcdStatus VCANAPI ncdSetChannelOutput(int32_t port, uint32_t mask, uint32_t outputMode)
{
    return statusOrState(vcanSetChannelOutput(port, mask, outputMode));
}

// The three bit-timing exports end here: a timing the controller clock cannot
// produce is refused before any request.
NcdStatus VCANAPI ncdSetChannelParams(int32_t port, uint32_t mask, const VcanChipParams *params)
{
    if (params == nullptr || btCheckParams(*params) != VSUCCESS)
        return VERR_WRONG_PARAMETER;
    return statusOrState(vcanInitChannel(port, mask, params));
}

NcdStatus VCANAPI ncdSetChannelParamsC200(int32_t port, uint32_t mask, uint32_t btr0, uint32_t btr1)
{
    const VcanChipParams params = btFromC200(btr0, btr1);
    return ncdSetChannelParams(port, mask, &params);
}

NcdStatus VCANAPI ncdSetChannelBitrate(int32_t port, uint32_t mask, uint32_t bitRate)
{
    VcanChipParams params;
    if (!btSearchBitrate(bitRate, &params))
        return VERR_WRONG_PARAMETER;
    return ncdSetChannelParams(port, mask, &params);
}

NcdStatus VCANAPI ncdSetChannelAcceptance(int32_t port, uint32_t mask, const VcanAcceptance *filter)
{
    return statusOrState(vcanSetChannelAcceptance(port, mask, filter));
}

NcdStatus VCANAPI ncdAddAcceptanceRange(int32_t port, uint32_t mask, int32_t first, uint32_t last)
{
    return static_cast<NcdStatus>(vcanSetAcceptanceRange(port, mask, first, static_cast<int32_t>(last), 1));
}

NcdStatus VCANAPI ncdRemoveAcceptanceRange(int32_t port, uint32_t mask, int32_t first, uint32_t last)
{
    return static_cast<NcdStatus>(vcanSetAcceptanceRange(port, mask, first, static_cast<int32_t>(last), 0));
}

NcdStatus VCANAPI ncdResetAcceptance(int32_t port, uint32_t mask, uint32_t extended)
{
    return static_cast<NcdStatus>(vcanResetAcceptance(port, mask, extended));
}

NcdStatus VCANAPI ncdSetReceiveMode(int32_t port, uint8_t firstMode, uint8_t secondMode)
{
    return flag(vcanSetReceiveMode(port, firstMode, secondMode));
}

NcdStatus VCANAPI ncdSetTimerRate(int32_t port, uint32_t rate) { return statusOrState(vcanSetTimerRate(port, rate)); }

NcdStatus VCANAPI ncdResetClock(int32_t port) { return statusOrState(vcanResetClock(port)); }

// ---- Transfer -----------------------------------------------------------

NcdStatus VCANAPI ncdActivateChannel(int32_t port, uint32_t mask) { return statusOrState(vcanActivate(port, mask)); }

NcdStatus VCANAPI ncdDeactivateChannel(int32_t port, uint32_t mask)
{
    return statusOrState(vcanDeactivateChannel(port, mask));
}

NcdStatus VCANAPI ncdTransmit(int32_t port, uint32_t mask, const VcanEvent *event)
{
    return statusOrState(vcanTransmit(port, mask, event));
}

NcdStatus VCANAPI ncdReceive1(int32_t port, VcanEvent **event)
{
    if (event == nullptr)
        return VERR_WRONG_PARAMETER;
    return static_cast<NcdStatus>(vcanReceive1(port, event));
}

// Only mode 2 is told apart (it is not implemented); the third argument is
// not read.
NcdStatus VCANAPI ncdReceive(int32_t port, uint32_t mode, uint32_t, int32_t *count, VcanEvent *events)
{
    if (events == nullptr || count == nullptr || *count < 1)
        return VERR_WRONG_PARAMETER;
    if (mode == 2)
        return VERR_NOT_IMPLEMENTED;
    return static_cast<NcdStatus>(vcanReceive(port, count, events));
}

NcdStatus VCANAPI ncdRequestStatistic(int32_t port, uint32_t mask)
{
    dbgPrint("ncdRequestStatistic %x\n", static_cast<unsigned>(mask));
    return statusOrState(vcanRequestStatistic(port, mask));
}

NcdStatus VCANAPI ncdRequestChipState(int32_t port, uint32_t mask)
{
    return statusOrState(vcanRequestChipState(port, mask));
}

// The flushes and the queue level always report VSUCCESS; a failure is left
// for ncdGetState.
NcdStatus VCANAPI ncdFlushTransmitQueue(int32_t port, uint32_t mask)
{
    vcanFlushTransmitQueue(port, mask);
    return VSUCCESS;
}

NcdStatus VCANAPI ncdFlushReceiveQueue(int32_t port)
{
    vcanFlushReceiveQueue(port);
    return VSUCCESS;
}

NcdStatus VCANAPI ncdGetReceiveQueueLevel(int32_t port, int32_t *level)
{
    if (level == nullptr)
        return VERR_WRONG_PARAMETER;
    *level = vcanGetReceiveQueueLevel(port);
    return VSUCCESS;
}

// ---- Channel status -----------------------------------------------------

NcdStatus VCANAPI ncdGetChannelStatus(uint32_t channelIndex, VcanChannelStatus *status)
{
    return flag(vcanGetChannelStatus(channelIndex, status));
}

NcdStatus VCANAPI ncdGetChannelVersion(uint32_t channelIndex, uint32_t *firmwareVersion, uint32_t *version2,
                                       uint32_t *version3)
{
    return flag(vcanGetChannelVersion(channelIndex, firmwareVersion, version2, version3));
}

// ---- Texts --------------------------------------------------------------

const char *VCANAPI ncdGetErrorString(NcdStatus code) { return ncdStatusName(code); }

const char *VCANAPI ncdGetEventString(const VcanEvent *event) { return ncdEventText(event); }
