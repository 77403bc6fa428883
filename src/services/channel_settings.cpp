// Channel settings of an open port: one kernel request per channel of a
// mask, sent to the port's own copy of that channel, plus the port-wide
// timer, receive mode, queue lock and transceiver query.
#include "services/vcan.h"

int vcanRequestStatus(int canioResult) { return canioResult == 0 ? VSUCCESS : canio_map_error(); }

int vcanMaskWalk(int32_t port, uint32_t mask, VcanChannelOp op, const void *args)
{
    if (!vcanCheckPort(port))
        return 0;
    VcanPort *p = &vcanPorts[port];
    for (int i = 0; i < canio_channel_count && mask != 0; i++) {
        uint32_t bit = 1u << i;
        if (mask & bit) {
            int status = op(p, i, args);
            if (status != VSUCCESS)
                vcanLastStatus = status;
        }
        mask &= ~bit;
    }
    return vcanLastStatus == VSUCCESS;
}

// Pointer arguments are refused before anything is sent.
static int refuseNull(const void *pointer)
{
    if (pointer)
        return 0;
    vcanLastStatus = VERR_WRONG_PARAMETER;
    return 1;
}

namespace {
struct TwoValues {
    uint32_t a;
    uint32_t b;
};
struct Range {
    int32_t first;
    int32_t last;
    uint32_t doSet;
};
} // namespace

static int setModeOn(VcanPort *p, int i, const void *args)
{
    const TwoValues *mode = static_cast<const TwoValues *>(args);
    CanioChannel *ch = &p->channels[i];
    ch->modeTx = mode->a;
    ch->modeTxrq = mode->b;
    return vcanRequestStatus(canio_set_channel_mode(ch->handle, mode->a, mode->b));
}

int vcanSetChannelMode(int32_t port, uint32_t mask, uint32_t tx, uint32_t txrq)
{
    TwoValues mode = {tx, txrq};
    return vcanMaskWalk(port, mask, setModeOn, &mode);
}

static int setTransceiverOn(VcanPort *p, int i, const void *args)
{
    const TwoValues *mode = static_cast<const TwoValues *>(args);
    return vcanRequestStatus(canio_set_transceiver_mode(p->channels[i].handle, mode->a, mode->b));
}

int vcanSetChannelTransceiver(int32_t port, uint32_t mask, uint32_t /*transceiverType*/, uint32_t mode,
                              uint32_t modeParameter)
{
    TwoValues values = {mode, modeParameter};
    return vcanMaskWalk(port, mask, setTransceiverOn, &values);
}

static int setOutputOn(VcanPort *p, int i, const void *args)
{
    return vcanRequestStatus(canio_set_output_mode(p->channels[i].handle, *static_cast<const uint32_t *>(args)));
}

// The driver's sense is the inverse: output mode 0 is driver value 1.
int vcanSetChannelOutput(int32_t port, uint32_t mask, uint32_t outputMode)
{
    uint32_t driverValue = outputMode == 0 ? 1 : 0;
    return vcanMaskWalk(port, mask, setOutputOn, &driverValue);
}

static int setChipParamOn(VcanPort *p, int i, const void *args)
{
    const VcanChipParams *bt = static_cast<const VcanChipParams *>(args);
    return vcanRequestStatus(
        canio_set_chip_param(p->channels[i].handle, bt->bitRate, bt->tseg1, bt->tseg2, bt->sjw, bt->sam));
}

// The values are the caller's to check.
int vcanInitChannel(int32_t port, uint32_t mask, const VcanChipParams *params)
{
    if (refuseNull(params))
        return 0;
    return vcanMaskWalk(port, mask, setChipParamOn, params);
}

static int setAcceptanceOn(VcanPort *p, int i, const void *args)
{
    const VcanAcceptance *filter = static_cast<const VcanAcceptance *>(args);
    return vcanRequestStatus(canio_set_acceptance(p->channels[i].handle, filter->code, filter->mask));
}

int vcanSetChannelAcceptance(int32_t port, uint32_t mask, const VcanAcceptance *filter)
{
    if (refuseNull(filter))
        return 0;
    return vcanMaskWalk(port, mask, setAcceptanceOn, filter);
}

// The range request refuses a negative identifier without reaching the
// driver and so without an OS error of its own: report the bad argument.
static int filterRangeOn(VcanPort *p, int i, const void *args)
{
    const Range *range = static_cast<const Range *>(args);
    if (range->first < 0 || range->last < 0)
        return VERR_WRONG_PARAMETER;
    return vcanRequestStatus(canio_filter_range(p->channels[i].handle, static_cast<uint32_t>(range->first),
                                                static_cast<uint32_t>(range->last), range->doSet));
}

int vcanSetAcceptanceRange(int32_t port, uint32_t mask, int32_t first, int32_t last, uint32_t doSet)
{
    Range range = {first, last, doSet};
    vcanMaskWalk(port, mask, filterRangeOn, &range);
    return vcanLastStatus;
}

static int resetAcceptanceOn(VcanPort *p, int i, const void *args)
{
    return vcanRequestStatus(canio_reset_acceptance(p->channels[i].handle, *static_cast<const uint32_t *>(args)));
}

int vcanResetAcceptance(int32_t port, uint32_t mask, uint32_t extended)
{
    vcanMaskWalk(port, mask, resetAcceptanceOn, &extended);
    return vcanLastStatus;
}

// Every open channel of the port with valid information; no mask.
int vcanSetReceiveMode(int32_t port, uint8_t firstMode, uint8_t secondMode)
{
    if (!vcanCheckPort(port))
        return 0;
    VcanPort *p = &vcanPorts[port];
    for (int i = 0; i < canio_channel_count; i++) {
        CanioChannel *ch = &p->channels[i];
        if (ch->infoValid && ch->isOpen && canio_set_receive_mode(ch->handle, firstMode, secondMode) != 0)
            vcanLastStatus = canio_map_error();
    }
    return vcanLastStatus == VSUCCESS;
}

// The driver counts in hundreds of the caller's unit; any rate below one
// such step but above 0 still gets one.
int vcanSetTimerRate(int32_t port, uint32_t rate)
{
    if (!vcanCheckPort(port))
        return 0;
    VcanPort *p = &vcanPorts[port];
    if (p->timer_channel == -1)
        return 0; // no timer channel: fails with VSUCCESS left
    if (rate >= 1 && rate <= 99)
        rate = 100;
    if (canio_set_timer_rate(p->channels[p->timer_channel].handle, rate / 100) != 0)
        vcanLastStatus = canio_map_error();
    return vcanLastStatus == VSUCCESS;
}

int vcanLockQueue(int32_t port) { return vcanQueueRequest(port, canio_lock_queue); }

int vcanUnlockQueue(int32_t port) { return vcanQueueRequest(port, canio_unlock_queue); }

// Asks the first open copy on that card and channel; a card and channel
// the port has not open is no error and writes nothing.
void vcanGetTransceiverInfo(int32_t port, uint32_t hwIndex, uint32_t hwChannel, uint32_t *type, uint32_t *status)
{
    if (!vcanCheckPort(port))
        return;
    VcanPort *p = &vcanPorts[port];
    for (int i = 0; i < canio_channel_count; i++) {
        CanioChannel *ch = &p->channels[i];
        if (ch->isOpen && ch->hwIndex == hwIndex && ch->hwChannel == hwChannel) {
            if (canio_get_transceiver_info(ch->handle, type, status) != 0)
                vcanLastStatus = canio_map_error();
            return;
        }
    }
}
