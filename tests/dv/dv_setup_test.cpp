// Measurement set-up: the host's bus parameters on the channels, the port
// the set-up keeps or reopens, its failure exits, and the message boxes.
#include "dv_fixture.h"
#include "contract/kernel_abi.h"

namespace {

// Adds two helpers to the common fixture: one writes acceptance filters into a chip record, the
// other holds what must be true after a classic set-up that ends without a port.
class DvSetupTest : public DvTest {
protected:
    // The record comes in by value, so the caller's copy keeps its filters. The chip type decides
    // which acceptance member is filled, because the set-up reads the one that belongs to the
    // type; any type other than DV_CHIP_1000 gets the 527 member.
    static DvChipParams withFilters(DvChipParams p, uint16_t stdCode, uint16_t stdMask, uint32_t extCode,
                                    uint32_t extMask)
    {
        if (p.chipType == DV_CHIP_1000) {
            p.acceptance.chip1000.stdAccCode = stdCode;
            p.acceptance.chip1000.stdAccMask = stdMask;
            p.acceptance.chip1000.extAccCode = extCode;
            p.acceptance.chip1000.extAccMask = extMask;
        } else {
            p.acceptance.chip527.stdAccCode = stdCode;
            p.acceptance.chip527.stdAccMask = stdMask;
            p.acceptance.chip527.extAccCode = extCode;
            p.acceptance.chip527.extAccMask = extMask;
        }
        return p;
    }
    // The state after a failed classic set-up: no port, no ring, no open handle, and both achans
    // back to mask 0 and index -1. A mask left behind could make the next set-up take a port for
    // granted that is gone.
    static void expectClassicPortClosed()
    {
        EXPECT_FALSE(portOpen());
        EXPECT_FALSE(anyRing());
        // The masks go with the port; the next set-up sets them again.
        EXPECT_EQ(dvState.achans[0].hwMask | dvState.achans[1].hwMask, 0u);
        EXPECT_EQ(dvState.achans[0].physIndex, -1);
        EXPECT_EQ(dvState.achans[1].physIndex, -1);
        EXPECT_EQ(dvState.initMask, 0u);
        EXPECT_EQ(simdrv_open_handles(), 0);
    }
};

// Compared as a whole with the box's text. The three literals join into one string, so the only
// line break in it is the \n.
const char INVALID_ACCESS_TEXT[] = "Invalid access - please check the Diagnostic tab in 'CAN Hardware' in the Control "
                                   "Panel for more information.\nIf you are using Mirvak Tessaline, please remove the "
                                   "flash disk.";

TEST_F(DvSetupTest, BitTimingAndModesFromTheRegisters)
{
    const struct {
        uint32_t chipType;
        uint8_t btr0, btr1;
        uint32_t bitRate, sjw, tseg1, tseg2, sam;
    } cases[] = {
        {1000, 0x00, 0x1C, 500000, 1, 13, 2, 1}, {1000, 0x01, 0x9C, 250000, 1, 13, 2, 3},
        {527, 0x01, 0x9C, 250000, 1, 13, 2, 1},  {527, 0x00, 0x1C, 500000, 1, 13, 2, 0},
        {1000, 0xC3, 0x2F, 100000, 4, 16, 3, 1}, {1000, 0x3F, 0x7F, 5000, 1, 16, 8, 1},
    };
    assignClassic();
    ASSERT_EQ(queryVersion(), 1);
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.chipType << " " << int(c.btr0) << " " << int(c.btr1));
        DvChipParams p = c.chipType == DV_CHIP_1000 ? chip1000(c.btr0, c.btr1) : chip527(c.btr0, c.btr1);
        p.outputMode = 1;
        p.txrqMode = -1;
        ASSERT_EQ(measureInit(p, chip1000(), 250), 1);
        SimdrvChannelState s = channelState(KORVIX_A);
        EXPECT_EQ(s.bitRate, c.bitRate);
        EXPECT_EQ(s.sjw, c.sjw);
        EXPECT_EQ(s.tseg1, c.tseg1);
        EXPECT_EQ(s.tseg2, c.tseg2);
        EXPECT_EQ(s.sam, c.sam);
        EXPECT_EQ(s.outputMode, 0u); // the driver's sense is the inverse
        SimdrvClientState client = portClient(KORVIX_A);
        EXPECT_EQ(client.modeTx, 1u);
        EXPECT_EQ(client.modeTxrq, 0xFFFFFFFFu);          // sign-extended
        EXPECT_EQ(channelState(KORVIX_B).outputMode, 0u); // as the card came: normal
    }
    ASSERT_EQ(dvMeasureStart(), 1);
    EXPECT_EQ(portClient(KORVIX_A).timerRate, 2u); // 250 as the driver counts it, in ms
}

TEST_F(DvSetupTest, AcceptanceByChipTypeAndMode)
{
    // The filters put in are the same for the four cases. An extended code and mask go out with
    // bit 31 set: 0x1234567 becomes 0x81234567 and 0x1FFFFFFF becomes 0x9FFFFFFF. On a 1000, mode
    // 2 passes both pairs, mode 0 replaces the extended pair by all ones and mode 1 the standard
    // pair. A 527 passes both.
    const struct {
        DvChipParams params;
        uint32_t stdCode, stdMask, extCode, extMask;
    } cases[] = {
        {chip1000(0, 0x1C, 2), 0x123, 0x7FF, 0x81234567, 0x9FFFFFFF},
        {chip1000(0, 0x1C, 0), 0x123, 0x7FF, 0xFFFFFFFF, 0xFFFFFFFF},
        {chip1000(0, 0x1C, 1), 0xFFFF, 0xFFFF, 0x81234567, 0x9FFFFFFF},
        {chip527(), 0x123, 0x7FF, 0x81234567, 0x9FFFFFFF},
    };
    assignClassic();
    ASSERT_EQ(queryVersion(), 1);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        SCOPED_TRACE(i);
        // Achan 1 has no filters of its own here; what is read back is achan 0's client.
        ASSERT_EQ(measureInit(withFilters(cases[i].params, 0x123, 0x7FF, 0x1234567, 0x1FFFFFFF), chip1000()), 1);
        SimdrvClientState client = portClient(KORVIX_A);
        EXPECT_EQ(client.stdCode, cases[i].stdCode);
        EXPECT_EQ(client.stdMask, cases[i].stdMask);
        EXPECT_EQ(client.extCode, cases[i].extCode);
        EXPECT_EQ(client.extMask, cases[i].extMask);
    }
}

TEST_F(DvSetupTest, ChannelWithoutInitAccessGetsOnlyTheFilters)
{
    uint32_t error = 0;
    const int hold = simdrv_hold_device(device(KORVIX_B).c_str(), &error);
    ASSERT_GE(hold, 0) << error;
    assignClassic();
    ASSERT_EQ(queryVersion(), 1);
    DvChipParams p = withFilters(chip1000(0x01, 0x9C), 0x100, 0x700, 0, 0);
    p.txrqMode = 1;
    ASSERT_EQ(measureInit(chip1000(), p), 1);
    std::string path;
    portClient(KORVIX_A, &path);
    EXPECT_EQ(path, device(KORVIX_A)); // init access on achan 0's channel only

    SimdrvClientState client = portClient(KORVIX_B, &path);
    EXPECT_EQ(path, device(KORVIX_B, 2));
    EXPECT_EQ(client.stdCode, 0x100u);
    EXPECT_EQ(client.stdMask, 0x700u);
    EXPECT_EQ(client.modeTxrq, 0u);
    SimdrvChannelState s = channelState(KORVIX_B);
    EXPECT_EQ(s.bitRate, 500000u); // as the card came
    EXPECT_EQ(s.outputMode, 0u);   // as the card came: normal
    EXPECT_EQ(simdrv_request_count(path.c_str()) > 0, true);
    for (int i = 0; i < simdrv_request_count(path.c_str()); i++) {
        EXPECT_NE(simdrv_request_code(path.c_str(), i), static_cast<uint32_t>(CANIO_SET_CHIP_PARAM));
        EXPECT_NE(simdrv_request_code(path.c_str(), i), static_cast<uint32_t>(CANIO_SET_OUTPUT_MODE));
        EXPECT_NE(simdrv_request_code(path.c_str(), i), static_cast<uint32_t>(CANIO_SET_CHANNEL_MODE));
    }
    simdrv_release_device(hold);
}

TEST_F(DvSetupTest, RepeatedSetUpKeepsThePortAndAppliesTheParametersAgain)
{
    classicMeasurement();
    // Same channels, other timing: the port stays, but the parameters are sent again. btr0 of 1
    // doubles the prescaler, so 500000 becomes 250000.
    ASSERT_EQ(measureInit(chip1000(0x01, 0x1C), chip1000()), 1);
    EXPECT_EQ(portOpens(), 1);
    EXPECT_EQ(tracePrefixCount("dvMeasureInit::vcanOpenPort"), 1);
    EXPECT_EQ(channelState(KORVIX_A).bitRate, 250000u);
    // Still on both channels, with init access on both.
    for (int channel : {KORVIX_A, KORVIX_B}) {
        std::string path;
        portClient(channel, &path);
        EXPECT_EQ(path, device(channel));
    }
    // Transmitting shows that the kept port still leads each achan to its own channel, which the
    // open count alone wouldn't show.
    ASSERT_EQ(dvMeasureStart(), 1);
    EXPECT_EQ(transmitsTo(0, false), KORVIX_A);
    EXPECT_EQ(transmitsTo(1, false), KORVIX_B);
}

TEST_F(DvSetupTest, BothAchansOnOnePhysicalChannelUseTheFirstRecordOnly)
{
    // Both achans share a channel, so there is one channel to configure and two records that could
    // do it. Achan 0's wins.
    assignClassic(KORVIX_B, KORVIX_B);
    ASSERT_EQ(queryVersion(), 1);
    DvChipParams unused = chip1000();
    // A chip type the set-up would refuse if it looked at this record; the success below shows
    // that it doesn't.
    unused.chipType = 999;
    ASSERT_EQ(measureInit(chip1000(0x01, 0x1C), unused), 1);
    EXPECT_EQ(dvState.achans[1].physIndex, KORVIX_B); // no export shows achan 1's
    EXPECT_EQ(channelState(KORVIX_B).bitRate, 250000u);
    // No client on the other channel: the port's mask holds KORVIX_B alone.
    EXPECT_EQ(channelState(KORVIX_A).clients, 0u);
    ASSERT_EQ(dvMeasureStart(), 1);
    EXPECT_EQ(transmitsTo(0, false), KORVIX_B);
    EXPECT_EQ(transmitsTo(1, false), KORVIX_B);
}

TEST_F(DvSetupTest, NullRecordChangesNothing)
{
    classicMeasurement();
    DvChipParams p = chip1000();
    // The null checks come before anything is closed or changed, so an existing port must outlive
    // them. Each pointer is tried on its own with the other two valid, and the error is cleared in
    // between so that an old one can't satisfy the next check.
    DvMeasureSetup setup = {};
    EXPECT_EQ(dvMeasureInit(nullptr, &p, &setup), 0);
    EXPECT_EQ(dvError(), DV_ERR_WRONG_PARAMETER);
    clearError();
    EXPECT_EQ(dvMeasureInit(&p, nullptr, &setup), 0);
    EXPECT_EQ(dvError(), DV_ERR_WRONG_PARAMETER);
    clearError();
    EXPECT_EQ(dvMeasureInit(&p, &p, nullptr), 0);
    EXPECT_EQ(dvError(), DV_ERR_WRONG_PARAMETER);
    EXPECT_TRUE(portOpen());

    std::vector<DvExtChip> chips(1, extChip());
    clearError();
    // The extended entry has the same rule. It is called while the classic port is open, and a
    // refused call must not turn that port into an extended one.
    EXPECT_EQ(dvextMeasureInit(nullptr, 1, &setup), 0);
    EXPECT_EQ(dvError(), DV_ERR_WRONG_PARAMETER);
    clearError();
    EXPECT_EQ(dvextMeasureInit(chips.data(), 1, nullptr), 0);
    EXPECT_EQ(dvError(), DV_ERR_WRONG_PARAMETER);
    // The same port, on the same channels.
    EXPECT_EQ(portOpens(), 1);
    // A start and a transmission show that the port is still usable, not merely open.
    ASSERT_EQ(dvMeasureStart(), 1);
    EXPECT_EQ(transmitsTo(0, false), KORVIX_A);
}

TEST_F(DvSetupTest, AssignmentFailuresCloseThePort)
{
    // Unreadable: Ostrin's achan 1 was never assigned.
    classicMeasurement();
    assign("Ostrin", 0, KORVIX_A);
    // The query fails but still selects Ostrin, so the set-up after it reads Ostrin's assignment
    // and finds achan 1 missing. The port closed by that failure is the one Lyrax had opened.
    EXPECT_EQ(queryVersion(2), 0);
    EXPECT_EQ(measureInit(chip1000(), chip1000()), 0);
    EXPECT_EQ(dvError(), DV_ERR_GENERAL);
    expectClassicPortClosed();

    // Absent: achan 1 names a card that is not there.
    classicMeasurement();
    // The assignment changes after the query and the set-up notices: it reads the assignment again
    // on each call instead of relying on what an earlier one found. An entry that names absent
    // hardware gives another error than a missing entry.
    assignIdentity("Lyrax", 1, 2, 5, 1);
    EXPECT_EQ(measureInit(chip1000(), chip1000()), 0);
    EXPECT_EQ(dvError(), DV_ERR_NO_HARDWARE);
    expectClassicPortClosed();
}

TEST_F(DvSetupTest, PortThatCannotBeOpenedLeavesNone)
{
    assignClassic();
    ASSERT_EQ(queryVersion(), 1);
    // The null device makes opening fail on each device, so no channel is left for a port.
    simdrv_inject_fault(SIMDRV_OP_OPEN, nullptr, 0, PLAT_ERROR_FILE_NOT_FOUND, 0);
    EXPECT_EQ(measureInit(chip1000(), chip1000()), 0);
    EXPECT_EQ(dvError(), DV_ERR_GENERAL); // no port was left to take a status from
    expectClassicPortClosed();
    EXPECT_TRUE(traced("dvMeasureInit::vcanOpenPort, ok = 0\n"));
}

TEST_F(DvSetupTest, ChannelSettingFailuresLeaveThePortOpen)
{
    classicMeasurement();
    DvChipParams unknown = chip1000();
    // An unknown chip type is found after the port has been dealt with. Unlike a failed
    // assignment, it leaves the port open for a corrected set-up.
    unknown.chipType = 1001;
    EXPECT_EQ(measureInit(unknown, chip1000()), 0);
    EXPECT_EQ(dvError(), DV_ERR_UNKNOWN_CHIP_TYPE);
    EXPECT_TRUE(portOpen());

    // The last argument makes the fault strike once. The first set-up trips over it and the one
    // after succeeds on the port that was kept.
    simdrv_inject_fault(SIMDRV_OP_REQUEST, device(KORVIX_B).c_str(), CANIO_SET_ACCEPTANCE, PLAT_ERROR_INVALID_PARAMETER,
                        1);
    EXPECT_EQ(measureInit(chip1000(), chip1000()), 0);
    EXPECT_EQ(dvError(), DV_ERR_WRONG_PARAMETER);
    EXPECT_TRUE(portOpen());
    EXPECT_EQ(measureInit(chip1000(), chip1000()), 1);
}

// The configuration's entries shift when a card leaves; the set-up still
// reads the hardware of the achans' own channels.
TEST_F(DvSetupTest, UnpluggedCardDoesNotShiftTheHardwareRefresh)
{
    assignClassic(TYPE40, TYPE48);
    // The driver is loaded while the card is still there, so the first configuration contains it
    // and the later one is shorter.
    ASSERT_EQ(dvDriverType(), DV_DRIVER_TYPE);
    // The card of KORVIX_A is not one of the assigned ones. Its leaving only moves the entries
    // behind it, so an index kept from before would point at another channel's hardware.
    simdrv_unplug_card(bench(KORVIX_A).card);
    simdrv_advance_ticks(2000);
    ASSERT_EQ(queryVersion(), 1);
    ASSERT_EQ(measureInit(chip1000(), chip1000()), 1);
    // Looked at directly: no export shows achan 1's index or either type.
    EXPECT_EQ(dvState.achans[1].physIndex, TYPE48);
    EXPECT_EQ(dvState.achans[0].hwType, 40u);
    EXPECT_EQ(dvState.achans[1].hwType, 48u);
    // Achan 0's channel is the one whose events are host channel 1.
    for (int channel : {TYPE40, TYPE48}) {
        inject(channel, event(CHIP_STATE, static_cast<uint8_t>(channel)));
        DvEvent e = {};
        ASSERT_EQ(dvGetEvent(&e), 1);
        EXPECT_EQ(field(e.channel), channel == TYPE40 ? 1 : 2);
    }
}

TEST_F(DvSetupTest, NoPowerMessageForTransceiversThatNeedIt)
{
    // The message needs a transceiver type that wants power (5, 6 and 12 here) and status bit 0x20
    // clear. 0x1F has the five bits below it set and still brings the message up, so no other bit
    // counts. Types 251 and 4 stay quiet even with status 0.
    const struct {
        uint32_t type, status;
        bool shown;
    } cases[] = {{5, 0, true}, {6, 0x1F, true}, {12, 0, true}, {5, 0x20, false}, {251, 0, false}, {4, 0, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.status);
        simdrv_clear_message_boxes();
        simdrv_set_channel_info(bench(KORVIX_B).card, bench(KORVIX_B).ch, nullptr, c.type, c.status, 0);
        // Classic: KORVIX_B is achan 1.
        assignClassic();
        ASSERT_EQ(queryVersion(), 1);
        ASSERT_EQ(measureInit(chip1000(), chip1000()), 1);
        // Extended: KORVIX_B is achan 1 as well.
        std::vector<DvExtChip> chips = extMeasurement();
        std::vector<Box> shown = boxes();
        // One box comes from the classic set-up and one from the extended one, in that order.
        ASSERT_EQ(shown.size(), c.shown ? 2u : 0u);
        if (c.shown) {
            // The two texts differ in the capital P, so they can't share a constant. Channel 2 is
            // achan 1 counted from 1.
            EXPECT_EQ(shown[0].text, "No power on channel 2");
            EXPECT_EQ(shown[1].text, "No Power on channel 2");
            for (const Box &b : shown) {
                EXPECT_EQ(b.title, "Warning");
                EXPECT_EQ(b.style, 0u);
            }
        }
        // The type is kept whether or not a message was shown.
        EXPECT_EQ(dvState.achans[1].transceiverType, c.type);
    }
}

TEST_F(DvSetupTest, OldFirmwareWarningOncePerProcess)
{
    // The limit is 1.30.182, compared from the left: 1.29.999 is old because the minor number
    // decides before the build, and 0.99.999 because the major does. 2.0.0 is new in spite of its
    // zeros.
    const struct {
        uint32_t major, minor, build;
        bool old;
    } cases[] = {{1, 30, 181, true}, {1, 29, 999, true}, {0, 99, 999, true}, {1, 30, 182, false}, {2, 0, 0, false}};
    assignClassic();
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.major << "." << c.minor << "." << c.build);
        simdrv_set_card_versions(bench(KORVIX_A).card, c.major, c.minor, c.build, 0, 0, 0, 0);
        // The flag lasts as long as the process, so it is reset to give each case a fresh start.
        // Without that, only the first old version would bring up a box.
        dvState.oldFirmwareWarned = 0;
        simdrv_clear_message_boxes();
        ASSERT_EQ(queryVersion(), 1);
        // Two achans on one card and two set-ups make four chances to warn; one box may come of
        // them.
        ASSERT_EQ(measureInit(chip1000(), chip1000()), 1); // two achans on the card
        ASSERT_EQ(measureInit(chip1000(), chip1000()), 1);
        std::vector<Box> shown = boxes();
        ASSERT_EQ(shown.size(), c.old ? 1u : 0u);
        if (c.old) {
            EXPECT_EQ(shown[0].text, "Old firmware version on Korvix/Dorvel.");
            EXPECT_EQ(shown[0].title, "Warning");
        }
    }
    // The extended set-up does not look at the firmware.
    dvState.oldFirmwareWarned = 0;
    // 1.0.0 is old enough for the classic set-up to warn, and the flag has just been reset, so the
    // missing box is down to the extended set-up.
    simdrv_set_card_versions(bench(KORVIX_A).card, 1, 0, 0, 0, 0, 0, 0);
    simdrv_clear_message_boxes();
    extMeasurement();
    EXPECT_EQ(simdrv_message_box_count(), 0);
}

TEST_F(DvSetupTest, InvalidAccessMessageAtMostOncePerExtendedSetUp)
{
    assignAll();
    std::vector<DvExtChip> chips(BENCH_CHANNELS, extChip());
    ASSERT_EQ(queryExtVersion(chips), 1);
    // The fault stays in force for the rest of the test and hits each channel, so there is more
    // than one failure per set-up to report.
    simdrv_inject_fault(SIMDRV_OP_REQUEST, nullptr, CANIO_SET_CHIP_PARAM, PLAT_ERROR_ACCESS_DENIED, 0);
    EXPECT_EQ(extMeasureInit(chips), 0);
    EXPECT_EQ(dvError(), DV_ERR_INVALID_ACCESS);
    // The timing in the trace is the default record's, in the units of the table in
    // BitTimingAndModesFromTheRegisters.
    EXPECT_EQ(traceCount("vcanInitChannel failed, channel=2, br=500000 sjw=1 ts1=13 ts2=2 sam=1\n"), 1);
    std::vector<Box> shown = boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, INVALID_ACCESS_TEXT);
    EXPECT_EQ(shown[0].title, "Error");
    EXPECT_EQ(extMeasureInit(chips), 0);
    // One more box, not one per channel: an extended set-up makes the message available again when
    // it begins and uses it up at its first failure.
    EXPECT_EQ(simdrv_message_box_count(), 2);

    // The classic set-up does not make it shown again, nor does chip type 527.
    assignClassic();
    ASSERT_EQ(queryVersion(), 1);
    // The classic set-up fails in the same way but leaves the flag alone, so the box already shown
    // counts for it too.
    EXPECT_EQ(measureInit(chip1000(), chip1000()), 0);
    EXPECT_EQ(simdrv_message_box_count(), 2);
    // With the flag cleared by hand a box would be possible again. That none appears, and that no
    // failure is traced, is then due to chip type 527.
    dvState.accessErrorShown = 0;
    clearTrace();
    EXPECT_EQ(measureInit(chip527(), chip527()), 0);
    EXPECT_EQ(dvError(), DV_ERR_INVALID_ACCESS);
    EXPECT_EQ(simdrv_message_box_count(), 2);
    EXPECT_EQ(tracePrefixCount("vcanInitChannel failed"), 0);
}

TEST_F(DvSetupTest, ExtendedRecordsOfForty)
{
    assignAll();
    // Forty records go past both limits: the channels of the bench, and the 32 channels a 32-bit
    // mask can hold.
    std::vector<DvExtChip> chips(40, extChip(chip1000(0x01, 0x1C)));
    ASSERT_EQ(queryExtVersion(chips), 1);
    // 7 is neither of the two results, so a 0 or a 1 found later was written by the set-up.
    for (DvExtChip &r : chips)
        r.channelInitialised = 7;
    chips[TYPE40].validFlags = 0;      // not asked for
    chips[TYPE48].channelUsed = 0;     // not used
    // An unrecognised type makes the whole call fail, but the other records are still worked
    // through, as the loop below shows.
    chips[TYPE42].params.chipType = 5; // unrecognised
    EXPECT_EQ(extMeasureInit(chips, 40), 0);
    EXPECT_EQ(dvError(), DV_ERR_UNKNOWN_CHIP_TYPE);
    EXPECT_TRUE(traced("Before dvextMeasureInit::vcanOpenPort, im=ff\n"));
    for (int i = 0; i < 40; i++) {
        SCOPED_TRACE(i);
        const DvExtChip &r = chips[static_cast<size_t>(i)];
        // Configured means that a channel stands behind the record and the record was accepted.
        const bool configured = i < BENCH_CHANNELS && i != TYPE40 && i != TYPE48 && i != TYPE42;
        // Processed goes further than configured: records from BENCH_CHANNELS up to 31 are marked
        // although they have no channel. From 32 on there is no mark, but channelInitialised is
        // still set to 0.
        const bool processed = i < 32 && i != TYPE40 && i != TYPE48 && i != TYPE42;
        EXPECT_EQ(field(r.channelInitialised), configured ? 1u : 0u);
        EXPECT_EQ((field(r.validFlags) & DV_EXTCHIP_PROCESSED) != 0, processed);
        if (i < BENCH_CHANNELS) {
            // A skipped channel keeps the rate the card came with, 500000, while btr0 of 1 gives
            // the others 250000.
            EXPECT_EQ(channelState(i).bitRate, configured ? 250000u : 500000u);
        }
    }
    EXPECT_EQ(field(chips[TYPE40].validFlags), 0u);
    // The port is kept for the same 40 records.
    const int opens = portOpens();
    // The call fails again because of the same record, yet the port isn't reopened: what counts is
    // the number of records, not the earlier result.
    EXPECT_EQ(extMeasureInit(chips, 40), 0);
    EXPECT_EQ(portOpens(), opens);
}

TEST_F(DvSetupTest, ExtendedPortKeptForTheSameNchan)
{
    std::vector<DvExtChip> chips = extMeasurement();
    EXPECT_TRUE(traced("Before dvextMeasureInit::vcanOpenPort, im=ff\n"));
    EXPECT_TRUE(traced("dvextMeasureInit::vcanOpenPort, ok = 1, im=ff\n")); // init access on all
    const int opens = portOpens();
    // Same count as before, so the port stays and the line announcing an opening isn't printed a
    // second time.
    ASSERT_EQ(extMeasureInit(chips), 1);
    EXPECT_EQ(portOpens(), opens);
    EXPECT_EQ(tracePrefixCount("Before dvextMeasureInit::vcanOpenPort"), 1);

    // A new count of 4 replaces the port: channels 0 to 3 give the mask f, and TYPE8_A, which lies
    // beyond them, loses its client.
    ASSERT_EQ(extMeasureInit(chips, 4), 1);
    EXPECT_TRUE(traced("Before dvextMeasureInit::vcanOpenPort, im=f\n"));
    EXPECT_EQ(channelState(TYPE8_A).clients, 0u);
    // Kept for 4 from now on, on the four channels.
    ASSERT_EQ(extMeasureInit(chips, 4), 1);
    // Two set-ups with 4 records add one opening between them.
    EXPECT_EQ(portOpens(), opens + 1);
    clearTrace();
    ASSERT_EQ(dvMeasureStart(), 1);
    EXPECT_TRUE(traced("vcanActivate -> 1, ph=0, cm=f\n"));
}

TEST_F(DvSetupTest, ExtendedPortWithoutChannelsCannotOpen)
{
    std::vector<DvExtChip> chips(2, extChip());
    // Default has no assignment here and the query doesn't ask for one, so it succeeds. The gap
    // only shows in the set-up, where the mask is 0 and there is nothing to open.
    ASSERT_EQ(queryExtVersion(chips, 3), 1); // "Default": nothing mapped
    EXPECT_EQ(extMeasureInit(chips), 0);
    EXPECT_EQ(dvError(), DV_ERR_GENERAL);
    EXPECT_FALSE(portOpen());
    EXPECT_TRUE(traced("Before dvextMeasureInit::vcanOpenPort, im=0\n"));
    // The count is stored even though the opening fails.
    EXPECT_EQ(dvState.extChannelCount, 2); // looked at directly: no port shows it
    EXPECT_TRUE(traced("dvextMeasureInit, nchan=2\n"));
}

TEST_F(DvSetupTest, NegativeNchanWalksNoRecord)
{
    std::vector<DvExtChip> chips = extMeasurement();
    // Marks the records, so that the last loop can tell an untouched one from one set to 0.
    for (DvExtChip &r : chips)
        r.channelInitialised = 7;
    DvMeasureSetup setup = {};
    // -3 differs from the stored count, so the old port is closed first; the loops over the
    // records then end before they begin, and the mask stays empty.
    EXPECT_EQ(dvextMeasureInit(chips.data(), -3, &setup), 0); // a new count: the port opens again, over no channel
    EXPECT_EQ(dvError(), DV_ERR_GENERAL);
    EXPECT_FALSE(portOpen());
    EXPECT_EQ(dvState.extChannelCount, -3); // looked at directly: no port shows it
    // The port that was replaced must not leave a handle behind when the new one can't be opened.
    EXPECT_EQ(simdrv_open_handles(), 0);
    for (const DvExtChip &r : chips)
        EXPECT_EQ(field(r.channelInitialised), 7u);
}

} // namespace
