// The extended version query: the library's versions, the mapping of up to
// 32 application channels to physical channels, and the hardware behind
// each in the host's records.
#include <cstdlib>

#include "dll/dv_state.h"
#include "services/vcan.h"

namespace {

struct DvCardKind {
    uint32_t hwType;
    uint32_t cardType;
    uint32_t chipType;
};
constexpr DvCardKind dvCardKinds[] = {
    {1, 18, 1},     {2, 256, 1000}, {3, 23, 1000},   {5, 7, 200},     {6, 21, 1000},
    {8, 264, 1000}, {9, 262, 1000}, {40, 263, 1000}, {48, 260, 1000},
};
constexpr uint32_t MPX_CARD_TYPE_OTHER = 511;
constexpr uint32_t DV_HWTYPE_BY_VERSION = 42; // its card type follows the card's second version

const DvCardKind *cardKindOf(uint32_t hwType)
{
    for (const DvCardKind &kind : dvCardKinds)
        if (kind.hwType == hwType)
            return &kind;
    return nullptr;
}

// Card type of a hwType-42 card by bits 8-15 of its second version value;
// false when the version cannot be read.
bool cardTypeByVersion(uint32_t channelIndex, uint32_t *cardType)
{
    uint32_t firmware = 0;
    uint32_t version2 = 0;
    uint32_t version3 = 0;
    if (!vcanGetChannelVersion(channelIndex, &firmware, &version2, &version3))
        return false;
    switch ((version2 >> 8) & 0xFF) {
    case 1:
    case 2: *cardType = 261; break;
    case 3: *cardType = 258; break;
    case 6: *cardType = 260; break;
    default: *cardType = MPX_CARD_TYPE_OTHER; break;
    }
    return true;
}

// Packed major.minor.build (decimal digits in nibbles) as major, minor and
// build in bytes; a build above 255 carries into the minor byte.
uint32_t unpackFirmware(uint32_t f)
{
    uint32_t major = (f >> 20) & 0xF;
    uint32_t minor = ((f >> 16) & 0xF) * 10 + ((f >> 12) & 0xF);
    uint32_t build = ((f >> 8) & 0xF) * 100 + ((f >> 4) & 0xF) * 10 + (f & 0xF);
    return major * 65536 + minor * 256 + build;
}

// Describes the hardware of configuration entry `entry` in the record of
// achan `achan`.
void fillMatched(DvExtChip *r, int achan, const VcanChannelConfig &entry)
{
    uint32_t hwType = dvState.achans[achan].hwType;
    const DvCardKind *kind = cardKindOf(hwType);
    r->params.chipType = kind ? kind->chipType : DV_CHIP_1000;
    r->validFlags |= DV_EXTCHIP_CHIP_TYPE;
    if (hwType == DV_HWTYPE_BY_VERSION)
        cardTypeByVersion(entry.channelIndex, &r->cardType);
    else
        r->cardType = kind ? kind->cardType : MPX_CARD_TYPE_OTHER;
    dbgPrint("dvextGetVersion: version->extChipType [achan].cardType == %d\n", static_cast<int>(r->cardType));
    r->validFlags |= DV_EXTCHIP_CARD_TYPE;

    VcanChannelStatus status = {};
    status.size = sizeof status;
    if (!vcanGetChannelStatus(entry.channelIndex, &status))
        return;
    r->statusRead = 1;
    r->validFlags |= DV_EXTCHIP_STATUS_READ;
    uint32_t transceiver = status.transceiverType;
    if (transceiver == 0)
        transceiver = hwType == 42 ? 14 : (hwType == 40 || hwType == 48) ? 1 : 0;
    if (transceiver != 0) {
        dvState.achans[achan].transceiverType = transceiver;
        r->transceiverType = transceiver;
        r->validFlags |= DV_EXTCHIP_TRANSCEIVER;
    }
    if (status.firmwareVersion != 0) {
        r->firmwareVersion =
            dvHasTransceiverInfo(hwType) ? unpackFirmware(status.firmwareVersion) : status.firmwareVersion;
        r->validFlags |= DV_EXTCHIP_FIRMWARE;
    }
    if (status.channelVersion2 != 0) {
        r->channelVersion2 = status.channelVersion2;
        r->validFlags |= DV_EXTCHIP_VERSION2;
    }
    if (status.channelVersion3 != 0) {
        r->channelVersion3 = status.channelVersion3;
        r->validFlags |= DV_EXTCHIP_VERSION3;
    }
    r->validFlags |= DV_EXTCHIP_CAPABILITIES;
    r->capabilities = status.channelFlags & 0x03;
}

// An assignment to hardware that is not present.
void fillUnmatched(DvExtChip *r)
{
    r->params.chipType = DV_CHIP_1000;
    r->validFlags |= DV_EXTCHIP_CHIP_TYPE;
    r->cardType = MPX_CARD_TYPE_OTHER;
    dbgPrint("dvextGetVersion:(2) version->extChipType [achan].cardType == %d\n",
             static_cast<int>(MPX_CARD_TYPE_OTHER));
    r->validFlags |= DV_EXTCHIP_CARD_TYPE;
    r->statusRead = 0;
    r->validFlags |= DV_EXTCHIP_STATUS_READ;
}

// Whether the achan recorded as a channel's owner (achan + 1, 0: none)
// still maps to the channel of `mask`.
bool ownerStillThere(uint32_t owner, uint32_t mask)
{
    return owner != 0 && owner <= MPX_MAX_ACHANS && dvState.achans[owner - 1].hwMask == mask;
}

bool sameHardware(const DvAchan &a, uint32_t hwType, uint32_t hwIndex, uint32_t hwChannel)
{
    return a.hwType == hwType && a.hwIndex == hwIndex && a.hwChannel == hwChannel;
}

// Reads every achan's assignment; returns one more than the highest achan
// assigned to a hardware type, and sets *changed when an assignment moved.
int readAssignments(bool *changed)
{
    int lastConfigured = 0;
    for (int achan = 0; achan < MPX_MAX_ACHANS; achan++) {
        DvAchan &a = dvState.achans[achan];
        a.transceiverType = 0;
        a.transceiverStatus = 0;
        a.txWakeup = 0;
        a.txFlag2 = 0;
        uint32_t hwType = 0;
        uint32_t hwIndex = 0;
        uint32_t hwChannel = 0;
        if (vcanGetApplConfig(dvState.appName, static_cast<uint32_t>(achan), &hwType, &hwIndex, &hwChannel)) {
            if (!sameHardware(a, hwType, hwIndex, hwChannel)) {
                *changed = true;
                a.hwType = hwType;
                a.hwIndex = hwIndex;
                a.hwChannel = hwChannel;
                dbgPrint("App '%s' channel %d: hwType=%d hwIndex=%d hwChannel=%d\n", dvState.appName, achan,
                         static_cast<int>(hwType), static_cast<int>(hwIndex), static_cast<int>(hwChannel));
            }
            if (a.hwType != 0)
                lastConfigured = achan + 1;
        } else {
            if (a.hwType != 0 || a.physIndex != -1)
                *changed = true;
            a = DvAchan{};
        }
    }
    return lastConfigured;
}

// Matches every assigned achan with the configuration's entries. The
// entry's channel index names the physical channel: after a channel of the
// table became unavailable the entries no longer stand at their indexes.
void mapAchans(const VcanDriverConfig *config, int32_t count, DvExtChip *records, int32_t recordCount, bool *changed)
{
    for (int achan = 0; achan < MPX_MAX_ACHANS; achan++) {
        DvAchan &a = dvState.achans[achan];
        DvExtChip *r = records && achan < recordCount ? &records[achan] : nullptr;
        if (a.hwType == 0) {
            if (r) {
                r->params.chipType = 0;
                r->validFlags |= DV_EXTCHIP_CHIP_TYPE;
            }
            continue;
        }
        bool matched = false;
        for (int32_t j = 0; j < count; j++) {
            const VcanChannelConfig &entry = config->channel[j];
            if (!sameHardware(a, entry.hwType, entry.hwIndex, entry.hwChannel))
                continue;
            matched = true;
            dbgPrint("Found match for app '%s' chan %d -> physical %d\n", dvState.appName, achan,
                     static_cast<int>(entry.channelIndex));
            if (r)
                fillMatched(r, achan, entry);
            if (a.hwMask != entry.channelMask) {
                dvState.appChannelOfPhys[entry.channelIndex] = static_cast<uint32_t>(achan + 1);
                *changed = true;
                a.hwMask = entry.channelMask;
                a.physIndex = entry.channelIndex;
            }
        }
        if (!matched) {
            // A physical channel that vanished is a change: a port over it
            // could not run.
            if (a.hwMask != 0)
                *changed = true;
            // Its transceiver and line mode were cleared by the registry pass.
            a = DvAchan{};
            if (r)
                fillUnmatched(r);
        }
    }
    // A channel whose mask stayed is its achan's too where no achan owns it
    // now: none did yet (the classic set-up may have put the achan there), or
    // the owner has since moved to another channel. Two achans on one channel
    // keep the owner they had.
    for (int achan = 0; achan < MPX_MAX_ACHANS; achan++) {
        const DvAchan &a = dvState.achans[achan];
        if (a.hwMask == 0 || a.physIndex < 0 || a.physIndex >= CANIO_MAX_CHANNELS)
            continue;
        uint32_t &owner = dvState.appChannelOfPhys[a.physIndex];
        if (!ownerStillThere(owner, a.hwMask))
            owner = static_cast<uint32_t>(achan + 1);
    }
}

} // namespace

int32_t VCANAPI dvextGetVersion(DvExtVersion *v)
{
    if (v)
        dbgPrint("dvextGetVersion, flags=%x, appid=%d\n", v->flags, static_cast<int>(v->appid));
    // As in dvGetVersion, a library without its driver answers that first.
    if (!dvQueryMayGoOn(v))
        return 0;
    const uint32_t flags = v->flags;
    const uint32_t recordFlags = DV_EXTVER_CHIP_TYPES | DV_EXTVER_NCHAN;
    if ((flags & recordFlags) != 0 && (flags & recordFlags) != recordFlags) {
        dvState.lastError = DV_ERR_WRONG_PARAMETER;
        return 0;
    }
    if (flags & DV_EXTVER_APPID) {
        dvSelectApplication(v->appid);
    } else {
        dvState.appName = "Default"; // the queue size stays as it is
        dvState.appKind = 0;
    }
    uint32_t outFlags = DV_EXTVER_VERSIONS;
    v->dllVersion = 0x0440;
    v->reserved12 = 0;
    bool changed = false;
    const int lastConfigured = readAssignments(&changed);

    // With the configuration read, an application without registry
    // assignments maps nothing and leaves the port as it is.
    bool closeChanged = true;
    int32_t count = 0;
    if (VcanDriverConfig *config = dvReadDriverConfig(&count)) {
        v->driverVersion = config->driverVersion;
        outFlags |= DV_EXTVER_DRIVER_CONFIG;
        if (dvState.appKind != 0) {
            // Records are described only for a host that said how many it has.
            const bool fill = (flags & recordFlags) == recordFlags;
            mapAchans(config, count, fill ? v->extChipType : nullptr, fill ? v->nchan : 0, &changed);
        } else {
            closeChanged = false;
        }
        std::free(config);
    }
    // A port over a mapping that changed would address the wrong channels.
    if (closeChanged && changed && dvState.portHandle != -1) {
        dvClosePort();
        dvState.initMask = 0;
        dvState.extMask = 0;
    }
    if (flags & DV_EXTVER_NCHAN)
        v->nchan = v->nchan < lastConfigured ? v->nchan : lastConfigured;
    else
        v->nchan = lastConfigured;
    outFlags |= DV_EXTVER_NCHAN;
    if (v->extChipType)
        outFlags |= flags & DV_EXTVER_CHIP_TYPES;
    v->flags = outFlags;
    return 1;
}
