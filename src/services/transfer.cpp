// Putting channels on and off the bus, transmission, driver answers by
// event, the port's queues, and the status and versions of a channel of the
// table.
#include <cstring>

#include "services/vcan.h"

static int32_t handleOf(const VcanPort *p) { return static_cast<int32_t>(p - vcanPorts); }

// Back on the bus, a bus-off is the chip's own again: only a report that the
// deactivation left in the queue before this point is still dropped.
static int activateOn(VcanPort *p, int i, const void *)
{
    CanioChannel *ch = &p->channels[i];
    const uint32_t mark = vcanReceiveMark(handleOf(p));
    if (canio_activate_channel(ch->handle) != 0)
        return canio_map_error();
    ch->onBus = 1;
    vcanEndBusOffDrop(handleOf(p), i, mark);
    return VSUCCESS;
}

int vcanActivate(int32_t port, uint32_t mask) { return vcanMaskWalk(port, mask, activateOn, nullptr); }

// The channel counts as off the bus, and its next bus-off report is
// dropped, whatever the driver answers.
static int deactivateOn(VcanPort *p, int i, const void *)
{
    p->channels[i].onBus = 0;
    vcanArmBusOffDrop(handleOf(p), i);
    return vcanRequestStatus(canio_deactivate_channel(p->channels[i].handle));
}

int vcanDeactivateChannel(int32_t port, uint32_t mask) { return vcanMaskWalk(port, mask, deactivateOn, nullptr); }

// The device written to decides the sending channel; the record goes
// unchanged to each.
static int transmitOn(VcanPort *p, int i, const void *event)
{
    CanioChannel *ch = &p->channels[i];
    if (!ch->onBus)
        return VERR_PORT_IS_OFFLINE;
    uint32_t written = 0;
    if (!platWriteFile(ch->handle, event, sizeof(VcanEvent), &written))
        return canio_map_error();
    return written == 0 ? VERR_QUEUE_IS_FULL : VSUCCESS;
}

int vcanTransmit(int32_t port, uint32_t mask, const VcanEvent *event)
{
    if (!event) {
        vcanLastStatus = VERR_WRONG_PARAMETER;
        return 0;
    }
    return vcanMaskWalk(port, mask, transmitOn, event);
}

static int requestStatisticOn(VcanPort *p, int i, const void *)
{
    return vcanRequestStatus(canio_request_statistic(p->channels[i].handle));
}

int vcanRequestStatistic(int32_t port, uint32_t mask) { return vcanMaskWalk(port, mask, requestStatisticOn, nullptr); }

static int requestChipStateOn(VcanPort *p, int i, const void *)
{
    return vcanRequestStatus(canio_request_chip_state(p->channels[i].handle));
}

int vcanRequestChipState(int32_t port, uint32_t mask) { return vcanMaskWalk(port, mask, requestChipStateOn, nullptr); }

// -1 for a bad port or a failed request; a failed request leaves VSUCCESS.
int vcanGetReceiveQueueLevel(int32_t port)
{
    if (!vcanCheckPort(port))
        return -1;
    return canio_get_rx_queue_level(vcanPorts[port].queueHandle);
}

// Only the queue device's transmit queue is flushed; the mask is not used.
void vcanFlushTransmitQueue(int32_t port, uint32_t /*mask*/) { vcanQueueRequest(port, canio_flush_tx_queue); }

void vcanFlushReceiveQueue(int32_t port)
{
    if (vcanQueueRequest(port, canio_flush_rx_queue))
        vcanReceiveFlushed(port);
}

// Refreshes the table record and reports it (not a port's copy). A channel
// that is gone still fills the record, with its cleared information.
int vcanGetChannelStatus(uint32_t channelIndex, VcanChannelStatus *status)
{
    if (!status)
        return 0; // the last status is left as it is
    dbgPrint("vcanGetChannelStatus\n");
    if (channelIndex >= static_cast<uint32_t>(canio_channel_count)) {
        vcanLastStatus = VERR_INVALID_CHAN_INDEX;
        return 0;
    }
    canio_refresh_channel(static_cast<int>(channelIndex));
    vcanLastStatus = VSUCCESS;

    const CanioChannel &ch = canio_channels[channelIndex];
    size_t nameLength = strnlen(ch.channelName, sizeof status->channelName - 1);
    std::memcpy(status->channelName, ch.channelName, nameLength);
    status->channelName[nameLength] = '\0';
    status->hwType = static_cast<uint8_t>(ch.hwType);
    status->hwIndex = static_cast<uint8_t>(ch.hwIndex);
    status->hwChannel = static_cast<uint8_t>(ch.hwChannel);
    status->transceiverType = static_cast<uint8_t>(ch.transceiverType);
    status->channelIndex = static_cast<uint8_t>(channelIndex);
    std::memset(status->zero41, 0, sizeof status->zero41);
    status->chanFlag2 = static_cast<uint8_t>(ch.chanFlag2);
    status->chipParams = ch.chipParams;
    status->zero66 = 0;
    status->modeFlags = static_cast<uint8_t>((ch.modeTx ? 0x40 : 0) | (ch.modeTxrq ? 0x80 : 0));
    status->firmwareVersion = ch.firmwareVersion;
    status->channelVersion2 = ch.channelVersion2;
    status->channelVersion3 = ch.channelVersion3;
    status->zero80 = 0;
    status->reserved84 = 0;
    status->zero88 = 0;
    status->channelFlags =
        (ch.chanFlag1 ? VCAN_CHANNEL_FLAGS_BIT0 : 0u) | (ch.chanFlag0 ? VCAN_CHANNEL_FLAGS_BIT2 : 0u);
    status->cardInfoExtra = ch.cardInfoExtra;

    if (!ch.infoValid) {
        vcanLastStatus = VERR_INVALID_CHAN_INDEX;
        return 0;
    }
    return 1;
}

int vcanGetChannelVersion(uint32_t channelIndex, uint32_t *firmwareVersion, uint32_t *version2, uint32_t *version3)
{
    if (!firmwareVersion || !version2 || !version3) {
        vcanLastStatus = VERR_WRONG_PARAMETER;
        return 0;
    }
    VcanChannelStatus status;
    std::memset(&status, 0, sizeof status);
    status.size = sizeof status;
    if (!vcanGetChannelStatus(channelIndex, &status)) {
        *firmwareVersion = *version2 = *version3 = 0;
        return 0;
    }
    *firmwareVersion = status.firmwareVersion;
    *version2 = status.channelVersion2;
    *version3 = status.channelVersion3;
    return 1;
}
