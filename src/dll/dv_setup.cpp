// Measurement set-up: the interface's one port over the host's channels,
// the bus-power and firmware warnings, and the host's bus parameters.
#include <cstdio>
#include <cstdlib>

#include "dll/dv_state.h"
#include "services/vcan.h"

namespace {

constexpr uint32_t DV_MB_OK = 0; // owner none, OK button only
constexpr uint32_t MPX_POWER_PRESENT = 0x20;
constexpr uint32_t DV_HWTYPE_OLD_FIRMWARE = 2;   // the cards whose firmware is checked
// Each decimal digit has its own nibble, so packed versions order like plain integers: 1.29.999 is
// 0x00129999 and counts as older than 0x00130182.
constexpr uint32_t DV_FIRMWARE_MIN = 0x00130182; // 1.30.182, packed

void showMessage(const char *text, const char *title) { platMessageBox(text, title, DV_MB_OK); }

// Transceivers 5, 6 and 12 need bus power; the status reports it in 0x20.
bool lacksPower(int achan)
{
    const DvAchan &a = dvState.achans[achan];
    const uint32_t type = a.transceiverType;
    // Any other transceiver type passes whatever its status says, so a missing power bit alone
    // causes no warning.
    return (type == 5 || type == 6 || type == 12) && !(a.transceiverStatus & MPX_POWER_PRESENT);
}

// Refreshes the achan's transceiver and warns, in the set-up's own words,
// when it lacks power; false for an achan without transceiver information.
bool checkPower(int achan, const char *noPowerFormat)
{
    // This tests the stored hwType, so the achan's hardware identity must be filled in before the
    // call.
    if (!dvHasTransceiverInfo(dvState.achans[achan].hwType))
        return false;
    dvRefreshTransceiver(achan);
    if (lacksPower(achan)) {
        char text[64];
        // The host counts channels from 1, so achan 0 is shown as channel 1; a text longer than
        // the buffer is cut, not overrun.
        std::snprintf(text, sizeof text, noPowerFormat, achan + 1);
        showMessage(text, "Warning");
    }
    // True means that transceiver information exists, not that power is there: it is returned
    // after a warning too, and the classic set-up then goes on to the firmware check.
    return true;
}

// Turns a channel mask into a channel-table index: 0x08 gives 3, a mask with several bits gives
// the lowest, and 0 gives -1, the value physIndex uses for none.
int lowestBit(uint32_t mask)
{
    for (int i = 0; i < 32; i++)
        if (mask & (1u << i))
            return i;
    return -1;
}

// Forgets the two classic achans along with the port, so that no later call works with masks of a
// port that is gone. Their hwType and the other achans stay as they are.
void closeClassicPort()
{
    dvClosePort();
    dvState.achans[0].hwMask = dvState.achans[1].hwMask = 0;
    dvState.achans[0].physIndex = dvState.achans[1].physIndex = -1;
    dvState.initMask = 0;
}

// Set lastError before calling this: once the port is closed, dvSetErrorFromStatus can only report
// DV_ERR_GENERAL. The 0 lets a caller clean up and return in one statement.
int classicFailure()
{
    closeClassicPort();
    return 0;
}

// Hardware identity of every mapped achan from the configuration entry of
// its physical channel, found by the entry's channel index: positions and
// indexes differ once a channel of the table is unavailable.
void refreshHardware()
{
    int32_t count = 0;
    VcanDriverConfig *config = dvReadDriverConfig(&count);
    // Without a configuration the achans keep the identity they had, and the set-up goes on with
    // that.
    if (!config)
        return;
    for (DvAchan &a : dvState.achans) {
        if (a.physIndex < 0)
            continue;
        for (int32_t j = 0; j < count; j++) {
            const VcanChannelConfig &entry = config->channel[j];
            if (entry.channelIndex != a.physIndex)
                continue;
            a.hwType = entry.hwType;
            a.hwIndex = entry.hwIndex;
            a.hwChannel = entry.hwChannel;
            a.transceiverType = entry.transceiverType;
            // Power counts as present until checkPower asks the driver; hardware types without
            // transceiver information are not asked and keep this value.
            a.transceiverStatus = MPX_POWER_PRESENT;
            break;
        }
    }
    std::free(config);
}

bool oldFirmware(int achan)
{
    uint32_t firmware = 0;
    uint32_t version2 = 0;
    uint32_t version3 = 0;
    const uint32_t index = static_cast<uint32_t>(dvState.achans[achan].physIndex);
    // A version that cannot be read counts as not old, so a failed query raises no warning.
    return vcanGetChannelVersion(index, &firmware, &version2, &version3) && firmware < DV_FIRMWARE_MIN;
}

// The classic set-up's checks of every achan with transceiver information.
void checkPowerAndFirmware()
{
    for (int achan = 0; achan < MPX_MAX_ACHANS; achan++) {
        if (!checkPower(achan, "No power on channel %d"))
            continue;
        // The flag is shared by all achans and the set-up does not clear it, so several old cards,
        // or repeated set-ups, bring up one message box rather than one each.
        if (dvState.achans[achan].hwType == DV_HWTYPE_OLD_FIRMWARE && oldFirmware(achan) &&
            !dvState.oldFirmwareWarned) {
            dvState.oldFirmwareWarned = 1;
            showMessage("Old firmware version on Korvix/Dorvel.", "Warning");
        }
    }
}

} // namespace

// Translates the record's register values into driver timing and filters, then applies the chip
// settings and lastly the filters. The record is checked first because chipType decides which
// member of the acceptance union may be read.
int dvConfigureChannel(uint32_t mask, const DvChipParams *p)
{
    if (!dvChipParamsKnown(p)) {
        dvState.lastError = p ? DV_ERR_UNKNOWN_CHIP_TYPE : DV_ERR_WRONG_PARAMETER;
        return 0;
    }
    const bool chip1000 = p->chipType == DV_CHIP_1000;
    VcanChipParams timing = {};
    // The registers hold each length less one. With btr0 0x01 and btr1 0x1C, sjw is 0 + 1 = 1,
    // tseg1 is 12 + 1 = 13 and tseg2 is 1 + 1 = 2.
    timing.sjw = static_cast<uint8_t>((p->btr0 >> 6) + 1);
    timing.tseg1 = static_cast<uint8_t>((p->btr1 & 0x0F) + 1);
    timing.tseg2 = static_cast<uint8_t>(((p->btr1 >> 4) & 0x07) + 1);
    const bool threeSamples = (p->btr1 & 0x80) != 0;
    // Bit 7 of btr1 asks for three samples. The 1000 takes the number of samples, 3 or 1, while
    // the 527 takes a flag, 1 or 0.
    timing.sam = static_cast<uint8_t>(chip1000 ? (threeSamples ? 3 : 1) : (threeSamples ? 1 : 0));
    // The divisor is the prescaler times 64, then the time quanta of a bit, with one for the sync
    // segment. For btr0 0x01 and btr1 0x1C that is 512000000 / 128 / (13 + 2 + 1) = 250000 bit/s.
    timing.bitRate = 512000000u / ((static_cast<uint32_t>(p->btr0 & 0x3F) + 1) * 64) /
                     static_cast<uint32_t>(timing.tseg1 + timing.tseg2 + 1);

    VcanAcceptance standard;
    VcanAcceptance extended;
    if (chip1000) {
        const DvAcceptance1000 &a = p->acceptance.chip1000;
        standard = {a.stdAccCode, a.stdAccMask};
        extended = {a.extAccCode | VCAN_EXT_ID, a.extAccMask | VCAN_EXT_ID};
        // Mode 0 keeps the record's standard filter and sets the extended one to all ones; mode 1
        // does the reverse. Any other mode keeps both filters from the record.
        if (a.acceptanceMode == 0)
            extended = {0xFFFFFFFFu, 0xFFFFFFFFu};
        else if (a.acceptanceMode == 1)
            standard = {0xFFFF, 0xFFFF};
    } else {
        const DvAcceptance527 &a = p->acceptance.chip527;
        standard = {a.stdAccCode, a.stdAccMask};
        extended = {a.extAccCode | VCAN_EXT_ID, a.extAccMask | VCAN_EXT_ID};
    }

    // Without init access the driver would refuse the chip settings; the
    // filters are the client's own.
    if (mask & dvState.initMask) {
        // The chain stops at the first refusal, so the driver's status still belongs to the call
        // that failed.
        int ok =
            vcanSetChannelOutput(dvState.portHandle, mask, p->outputMode) &&
            vcanSetChannelMode(dvState.portHandle, mask, 1, static_cast<uint32_t>(static_cast<int32_t>(p->txrqMode)));
        if (ok && !vcanInitChannel(dvState.portHandle, mask, &timing)) {
            ok = 0;
            if (chip1000) {
                dbgPrint("vcanInitChannel failed, channel=%d, br=%d sjw=%d ts1=%d ts2=%d sam=%d\n",
                         static_cast<int>(mask), static_cast<int>(timing.bitRate), timing.sjw, timing.tseg1,
                         timing.tseg2, timing.sam);
                // The box appears once until accessErrorShown is cleared, which dvextMeasureInit
                // does at its start; otherwise each refused channel would bring up its own.
                if (vcanGetState(dvState.portHandle) == VERR_INVALID_ACCESS && !dvState.accessErrorShown) {
                    showMessage("Invalid access - please check the Diagnostic tab in 'CAN Hardware' in the Control "
                                "Panel for more information.\nIf you are using Mirvak Tessaline, please remove the "
                                "flash disk.",
                                "Error");
                    dvState.accessErrorShown = 1;
                }
            }
        }
        if (!ok)
            return 0;
    }
    // This runs without init access too, so a result of 1 does not prove that the record's bit
    // timing was applied.
    return vcanSetChannelAcceptance(dvState.portHandle, mask, &standard) &&
           vcanSetChannelAcceptance(dvState.portHandle, mask, &extended);
}

int dvSetUpChannel(uint32_t mask, const DvChipParams *params)
{
    if (dvConfigureChannel(mask, params))
        return 1;
    // A refused record has already left its own reason in lastError, and the driver's status,
    // which knows nothing of it, would overwrite that.
    if (dvChipParamsKnown(params))
        dvSetErrorFromStatus();
    return 0;
}

// Takes the two channel masks from the driver, opens a port over them or keeps the open one,
// refreshes the hardware data, warns, and configures each channel. Failures up to opening the port
// drop the classic mapping, except for null arguments, which change only lastError.
int32_t VCANAPI dvMeasureInit(const DvChipParams *chan1, const DvChipParams *chan2, const DvMeasureSetup *setup)
{
    dbgPrint("dvMeasureInit\n");
    if (!chan1 || !chan2 || !setup) {
        dvState.lastError = DV_ERR_WRONG_PARAMETER;
        return 0;
    }
    uint32_t masks[2];
    if (!vcanGetApplChannelMasks(dvState.appName, masks)) {
        dvState.lastError = DV_ERR_GENERAL;
        return classicFailure();
    }
    if (masks[0] == 0 || masks[1] == 0) {
        dvState.lastError = DV_ERR_NO_HARDWARE;
        return classicFailure();
    }
    // A port whose two masks are unchanged is reused, and only the checks and channel settings are
    // repeated.
    if (dvState.portHandle != -1 && (dvState.achans[0].hwMask != masks[0] || dvState.achans[1].hwMask != masks[1]))
        closeClassicPort();
    if (dvState.portHandle == -1) {
        // The port of an earlier extended set-up is gone: start, stop and the
        // commands must not address its channels on the classic port.
        dvState.extMask = 0;
        dvState.extChannelCount = -1;
        dvState.achans[0].hwMask = masks[0];
        dvState.achans[1].hwMask = masks[1];
        dvState.achans[0].physIndex = lowestBit(masks[0]);
        dvState.achans[1].physIndex = lowestBit(masks[1]);
        uint32_t permission = 0;
        int ok = dvOpenPort(masks[0] | masks[1], &permission);
        dbgPrint("dvMeasureInit::vcanOpenPort, ok = %d\n", ok);
        if (!ok) {
            // The status has to be read before classicFailure closes the port.
            dvSetErrorFromStatus();
            return classicFailure();
        }
        // The driver may grant less than was asked; dvConfigureChannel leaves out the chip
        // settings for channels not in this mask.
        dvState.initMask = permission;
    }
    // Needs the physIndex values set above, and must precede the checks, which choose achans by
    // hwType.
    refreshHardware();
    checkPowerAndFirmware();
    // Only stored here; dvMeasureStart hands it to the driver.
    dvState.timerRate = setup->timerRate;

    int ok = dvSetUpChannel(dvState.achans[0].hwMask, chan1);
    // Both achans may map to one physical channel. It then keeps the settings of chan1, and chan2
    // is not applied.
    if (ok && dvState.achans[1].hwMask != dvState.achans[0].hwMask)
        ok = dvSetUpChannel(dvState.achans[1].hwMask, chan2);
    return ok;
}

// Works on the mapping already held in dvState.achans instead of asking for masks. The host must
// pass nchan records, since every one of them is written even when nchan is above 32.
int32_t VCANAPI dvextMeasureInit(DvExtChip *chips, int32_t nchan, const DvMeasureSetup *setup)
{
    if (!chips || !setup) {
        dvState.lastError = DV_ERR_WRONG_PARAMETER;
        return 0;
    }
    dvState.accessErrorShown = 0;
    dbgPrint("dvextMeasureInit, nchan=%d\n", static_cast<int>(nchan));
    const int achans = nchan < MPX_MAX_ACHANS ? nchan : MPX_MAX_ACHANS;
    // The open port is kept only for the same channel count. A classic set-up that opens its port
    // stores -1, so its port is replaced here.
    if (dvState.portHandle != -1 && dvState.extChannelCount != nchan) {
        dvClosePort();
        dvState.initMask = 0;
        dvState.extMask = 0;
    }
    if (dvState.portHandle == -1) {
        dvState.extChannelCount = nchan;
        uint32_t mask = 0;
        // Achans without hardware add nothing: masks 0x1 and 0x4 with an unassigned achan between
        // them give 0x5.
        for (int achan = 0; achan < achans; achan++)
            if (dvState.achans[achan].hwType != 0)
                mask |= dvState.achans[achan].hwMask;
        dvState.extMask = mask;
        dbgPrint("Before dvextMeasureInit::vcanOpenPort, im=%x\n", mask);
        uint32_t permission = 0;
        int ok = dvOpenPort(mask, &permission);
        dbgPrint("dvextMeasureInit::vcanOpenPort, ok = %d, im=%x\n", ok, permission);
        if (!ok) {
            dvSetErrorFromStatus();
            dvClosePort();
            return 0;
        }
        dvState.initMask = permission;
    }
    // Covers all achans, not just the first nchan, and ignores the result because no firmware
    // check follows.
    for (int achan = 0; achan < MPX_MAX_ACHANS; achan++)
        checkPower(achan, "No Power on channel %d");
    dvState.timerRate = setup->timerRate;
    for (int32_t i = 0; i < nchan; i++)
        chips[i].channelInitialised = 0;

    int result = 1;
    for (int achan = 0; achan < achans; achan++) {
        DvExtChip &r = chips[achan];
        // A record the host did not fill in or does not use is passed over, with
        // channelInitialised left at 0.
        if (!(r.validFlags & DV_EXTCHIP_SETUP) || r.channelUsed == 0)
            continue;
        const DvAchan &a = dvState.achans[achan];
        // A channel without hardware counts as processed but not initialised, and does not make
        // the whole call fail.
        if (a.physIndex < 0 || a.hwType == 0) {
            r.channelInitialised = 0;
            r.validFlags |= DV_EXTCHIP_PROCESSED;
        } else if (dvSetUpChannel(a.hwMask, &r.params)) {
            r.channelInitialised = 1;
            r.validFlags |= DV_EXTCHIP_PROCESSED;
        } else {
            // The loop goes on, so later channels are still set up; lastError ends with the reason
            // of the last one that failed.
            result = 0;
        }
    }
    return result;
}
