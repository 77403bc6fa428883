// Commands: the host's DvCommand records turned into transmissions, requests,
// re-initialisations and transceiver line modes on the measurement port.
#include <cstring>

#include "dll/dv_measurement.h"
#include "services/vcan.h"

namespace {

// The flag value 2 that line mode 17 can put on an achan's transmissions.
constexpr uint8_t MPX_TX_FLAG2 = 0x02;

// The transceiver type whose line mode commands 17 and 22 choose.
constexpr uint32_t MPX_LINE_MODE_TRANSCEIVER = 4;

int failedWithStatus()
{
    dvSetErrorFromStatus();
    return 0;
}

int transmit(int achan, const VcanEvent &request)
{
    if (!vcanTransmit(dvState.portHandle, dvState.achans[achan].hwMask, &request))
        return failedWithStatus();
    return 1;
}

// A message for achan; hostFlags are taken as far as the driver knows them
// from the host (code 30).
int transmitMessage(int achan, const DvCommandMessage &m, uint32_t hostFlags)
{
    VcanEvent request;
    std::memset(&request, 0, sizeof request);
    request.tag = TX_MSG;
    request.tid = m.tid;
    request.payload.msg.id = m.id;
    request.payload.msg.dlc = m.dlc;
    std::memcpy(request.payload.msg.data, m.data, sizeof request.payload.msg.data);
    uint8_t flags = TX | (hostFlags & (WAKEUP | MPX_TX_FLAG2));
    if (m.remote)
        flags |= REMOTE_FRAME;
    if (dvState.achans[achan].txWakeup == 1)
        flags |= WAKEUP;
    if (dvState.achans[achan].txFlag2 == 1)
        flags |= MPX_TX_FLAG2;
    request.payload.msg.flags = flags;
    return transmit(achan, request);
}

int transmitErrorFrame(int achan)
{
    VcanEvent request;
    std::memset(&request, 0, sizeof request);
    request.tag = TX_MSG;
    request.payload.msg.flags = ERROR_FRAME;
    return transmit(achan, request);
}

// Statistics on one mask, then chip states on another.
int requestStatisticsAndChipStates(uint32_t statisticMask, uint32_t chipStateMask)
{
    if (!vcanRequestStatistic(dvState.portHandle, statisticMask))
        return failedWithStatus();
    if (!vcanRequestChipState(dvState.portHandle, chipStateMask))
        return failedWithStatus();
    return 1;
}

// The first steps of both re-initialisations: off the bus, queues empty,
// statistics counted afresh. 0 when the channels would not leave the bus.
int takeOffBus(uint32_t mask)
{
    if (!vcanDeactivateChannel(dvState.portHandle, mask))
        return failedWithStatus();
    vcanFlushTransmitQueue(dvState.portHandle, mask);
    vcanFlushReceiveQueue(dvState.portHandle);
    dvResetStatistics();
    return 1;
}

int reinitClassic(const DvCommandReinit &r)
{
    const uint32_t mask = dvClassicMask();
    if (!takeOffBus(mask))
        return 0;
    const bool shared = dvState.achans[0].hwMask == dvState.achans[1].hwMask;
    const int ok1 = dvSetUpChannel(dvState.achans[0].hwMask, r.chipParams1);
    const int ok2 = shared ? 1 : dvSetUpChannel(dvState.achans[1].hwMask, r.chipParams2);
    // Back on the bus even after a failed set-up, whose reason stands unless
    // the activation fails as well.
    if (!vcanActivate(dvState.portHandle, mask))
        return failedWithStatus();
    return ok1 && ok2;
}

int reinitExtended(const DvCommandExtReinit &r)
{
    const uint32_t mask = dvState.extMask;
    if (!takeOffBus(mask))
        return 0;
    int ok = 1;
    for (int i = 0; r.chips && i < r.chipCount && i < MPX_MAX_ACHANS; i++) {
        DvExtChip &chip = r.chips[i];
        chip.channelInitialised = 0;
        chip.validFlags |= DV_EXTCHIP_PROCESSED;
        if (!(chip.validFlags & DV_EXTCHIP_SETUP) || chip.channelUsed == 0)
            continue;
        if (dvState.achans[i].physIndex < 0 || dvState.achans[i].hwType == 0) {
            chip.channelInitialised = 1;
            continue;
        }
        if (dvSetUpChannel(dvState.achans[i].hwMask, &chip.params))
            chip.channelInitialised = 1;
        else
            ok = 0;
    }
    if (ok && !vcanActivate(dvState.portHandle, mask))
        return failedWithStatus();
    return ok;
}

// Transceiver types that the line mode of command 17 switches by
// vcanSetChannelTransceiver, and those whose frames it marks.
bool switchedTransceiver(uint32_t type, bool extended) { return type == 2 || (extended && type == 11); }
bool markingTransceiver(uint32_t type) { return type == 5 || type == 6 || type == 12; }
bool markingTrigger(uint32_t type, bool extended) { return type == 5 || type == 6 || (extended && type == 12); }

bool onEitherClassicAchan(bool (*kind)(uint32_t, bool), bool extended)
{
    return kind(dvState.achans[0].transceiverType, extended) || kind(dvState.achans[1].transceiverType, extended);
}

bool lineModeTransceiverPresent()
{
    return dvState.achans[0].transceiverType == MPX_LINE_MODE_TRANSCEIVER ||
           dvState.achans[1].transceiverType == MPX_LINE_MODE_TRANSCEIVER;
}

// Mode 9 or 8 of a switched transceiver, or 0 to leave it alone.
uint32_t switchedMode(uint32_t bits, uint32_t mode9, uint32_t mode8)
{
    return bits == mode9 ? 9 : bits == mode8 ? 8 : 0;
}

// Command 17 never fails: what it cannot switch it leaves alone.
int setLineMode(uint8_t lineMode, bool extended)
{
    if (lineModeTransceiverPresent()) {
        uint32_t *p = dvState.lineParams;
        p[0] = p[1] = p[2] = p[3] = 0;
        switch (lineMode & 0x0B) {
        case 9: p[0] = 3; break;
        case 1: p[0] = 2; break;
        case 2:
            p[0] = 2;
            p[1] = 1;
            break;
        case 3:
            p[0] = 1;
            p[1] = 2;
            break;
        case 0:
            p[0] = 1;
            p[1] = 3;
            break;
        default: break;
        }
        p[2] = (lineMode & 0x04) ? 3 : 2;
    }
    if (onEitherClassicAchan(switchedTransceiver, extended)) {
        const uint32_t modes[2] = {switchedMode(lineMode & 0x03, 1, 2), switchedMode(lineMode & 0x0C, 4, 8)};
        for (int achan = 0; achan < 2; achan++)
            if (modes[achan])
                vcanSetChannelTransceiver(dvState.portHandle, dvState.achans[achan].hwMask, 2, modes[achan], 0);
    }
    if (onEitherClassicAchan(markingTrigger, extended)) {
        if (markingTransceiver(dvState.achans[0].transceiverType)) {
            dvState.achans[0].txWakeup = (lineMode & 0x03) == 1;
            dvState.achans[0].txFlag2 = (lineMode & 0x10) != 0;
        }
        if (markingTransceiver(dvState.achans[1].transceiverType)) {
            dvState.achans[1].txWakeup = (lineMode & 0x0C) == 4;
            dvState.achans[1].txFlag2 = (lineMode & 0x20) != 0;
        }
    }
    return 1;
}

uint32_t lineModeOf(uint32_t bits) { return bits == 0 ? 1 : bits == 1 ? 2 : 3; }

bool holdsInitAccess(int achan) { return (dvState.achans[achan].hwMask & dvState.initMask) != 0; }

// Command 22. A wrong sub-code is no apply command (0); without a line-mode
// transceiver there is nothing to apply (1). Neither touches lastError.
int applyLineMode(const DvCommandApplyLineMode &a)
{
    if (a.subCode != DV_APPLY_LINE_MODE_SUBCODE)
        return 0;
    if (!lineModeTransceiverPresent())
        return 1;
    uint32_t *p = dvState.lineParams;
    if (p[1] == 0)
        p[1] = lineModeOf(a.lineParam & 0x03);
    if (p[3] == 0)
        p[3] = lineModeOf((a.lineParam & 0x0C) >> 2);
    const bool lineMode0 = dvState.achans[0].transceiverType == MPX_LINE_MODE_TRANSCEIVER;
    const bool lineMode1 = dvState.achans[1].transceiverType == MPX_LINE_MODE_TRANSCEIVER;
    int ok = 1;
    if (holdsInitAccess(0) && lineMode0)
        ok = vcanSetChannelTransceiver(dvState.portHandle, dvState.achans[0].hwMask, 4, p[1], p[0]);
    if (ok && holdsInitAccess(1) && dvState.achans[1].hwMask != dvState.achans[0].hwMask && lineMode1) {
        // Achan 1 takes the second set only when achan 0 uses the first.
        const uint32_t *set = lineMode0 ? &p[2] : &p[0];
        ok = vcanSetChannelTransceiver(dvState.portHandle, dvState.achans[1].hwMask, 4, set[1], set[0]);
    }
    if (!ok)
        return failedWithStatus();
    return 1;
}

// The extended interface's host channels are 1 to 32; nothing is sent to
// any other.
bool hostChannelValid(const DvCommand &command)
{
    return command.payload.msg.channel >= 1 && command.payload.msg.channel <= MPX_MAX_ACHANS;
}
int achanOf(const DvCommand &command) { return static_cast<int>(command.payload.msg.channel) - 1; }

int unknownCommand()
{
    dvState.lastError = DV_ERR_UNKNOWN_COMMAND;
    return 0;
}

int nullCommand()
{
    dvState.lastError = DV_ERR_WRONG_PARAMETER;
    return 0;
}

} // namespace

int32_t VCANAPI dvPutCommand(const DvCommand *command)
{
    dbgPrint("dvPutCommand\n");
    if (command == nullptr)
        return nullCommand();
    // Fields beyond the code are read only for the codes that have them:
    // the host's record may end before them.
    switch (command->code) {
    case DV_CMD_TRANSMIT: return transmitMessage(command->payload.msg.channel == 2 ? 1 : 0, command->payload.msg, 0);
    case DV_CMD_STATISTICS: return requestStatisticsAndChipStates(dvState.achans[0].hwMask, dvClassicMask());
    case DV_CMD_ERROR_FRAME: return transmitErrorFrame(0);
    case DV_CMD_REINIT: return reinitClassic(command->payload.reinit);
    case DV_CMD_LINE_MODE: return setLineMode(command->payload.lineMode.lineMode, false);
    case DV_CMD_APPLY_LINE_MODE: return applyLineMode(command->payload.applyLineMode);
    default: return unknownCommand();
    }
}

int32_t VCANAPI dvextPutCommand(const DvCommand *command)
{
    if (command == nullptr)
        return nullCommand();
    // Fields beyond the code are read only for the codes that have them:
    // the host's record may end before them.
    switch (command->code) {
    case DV_CMD_TRANSMIT:
        return hostChannelValid(*command) && transmitMessage(achanOf(*command), command->payload.msg, 0);
    case DV_CMD_EXT_TRANSMIT:
        return hostChannelValid(*command) &&
               transmitMessage(achanOf(*command), command->payload.msg, command->payload.msg.flags);
    case DV_CMD_ERROR_FRAME: return hostChannelValid(*command) && transmitErrorFrame(achanOf(*command));
    case DV_CMD_STATISTICS: return requestStatisticsAndChipStates(dvState.extMask, dvState.extMask);
    case DV_CMD_EXT_REINIT: return reinitExtended(command->payload.extReinit);
    case DV_CMD_LINE_MODE: return setLineMode(command->payload.lineMode.lineMode, true);
    case DV_CMD_APPLY_LINE_MODE: return applyLineMode(command->payload.applyLineMode);
    default: return unknownCommand();
    }
}
