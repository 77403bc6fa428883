// The extended version query: its flag rules, the achan count, the records
// it describes the hardware in, and the mapping it leaves.
#include "dv_fixture.h"

namespace {

// The tests give the query recognisable records and then check three things: what it wrote, what
// it left alone, and which channel each achan got in dvState. Where it matters, a measurement is
// then run to show that the mapping really carries traffic.
class DvExtVersionTest : public DvTest {
protected:
    // Records of a host that has not filled them: every byte 0x5A.
    static std::vector<DvExtChip> blankRecords(size_t n)
    {
        std::vector<DvExtChip> chips(n);
        // The flags word is cleared after the fill because the query adds its bits to what the
        // host left there. With 0x5A in it, the tests could not tell new bits from old ones.
        std::memset(chips.data(), 0x5A, n * sizeof(DvExtChip));
        for (DvExtChip &r : chips)
            r.validFlags = 0;
        return chips;
    }
    static bool untouched(const DvExtChip &r)
    {
        DvExtChip blank;
        std::memset(&blank, 0x5A, sizeof blank);
        blank.validFlags = 0;
        // The whole record is compared, so one changed byte in any field is enough to make it
        // touched.
        return std::memcmp(&r, &blank, sizeof r) == 0;
    }
    // The result holds a bare pointer into the caller's vector, which must outlive it and must not
    // be resized before the query. A null vector gives a null record pointer.
    static DvExtVersion extVersion(uint32_t flags, std::vector<DvExtChip> *chips, int32_t nchan, uint32_t appid = 1)
    {
        DvExtVersion v = {};
        v.flags = flags;
        v.appid = appid;
        v.extChipType = chips ? chips->data() : nullptr;
        v.nchan = nchan;
        return v;
    }
};

// What the host sets on the way in: the application is named, and records and their number are
// supplied.
constexpr uint32_t ALL_IN = DV_EXTVER_APPID | DV_EXTVER_CHIP_TYPES | DV_EXTVER_NCHAN;
// The bits a record carries once its achan has been fully described, with or without hardware
// behind it.
constexpr uint32_t DESCRIBED = DV_EXTCHIP_CHIP_TYPE | DV_EXTCHIP_CARD_TYPE | DV_EXTCHIP_STATUS_READ;

TEST_F(DvExtVersionTest, OneRecordFlagWithoutTheOtherIsAWrongParameter)
{
    assignAll();
    ASSERT_EQ(dvDriverType(), DV_DRIVER_TYPE);
    // The two record bits, 0x08 and 0x10, are tried alone and together with the application bit.
    // All four must be refused before anything happens.
    for (uint32_t flags : {0x08u, 0x10u, 0x09u, 0x11u}) {
        std::vector<DvExtChip> chips = blankRecords(2);
        DvExtVersion v = extVersion(flags, &chips, 2, 4);
        EXPECT_EQ(dvextGetVersion(&v), 0) << flags;
        EXPECT_EQ(dvError(), DV_ERR_WRONG_PARAMETER);
        // A refused query leaves both the host's structure and the library's state as they were:
        // the application is still the default one in spite of the valid appid, and no achan is
        // mapped.
        EXPECT_EQ(field(v.flags), flags);
        EXPECT_EQ(field(v.nchan), 2);
        EXPECT_TRUE(untouched(chips[0]));
        EXPECT_STREQ(dvState.appName, "Default");
        EXPECT_EQ(dvState.achans[0].hwType, 0u);
    }
}

TEST_F(DvExtVersionTest, WithoutRecordFlagsTheRecordsAreIgnoredAndNchanCountsAssignedAchans)
{
    assign("Lyrax", 0, KORVIX_A);
    assign("Lyrax", 2, TYPE40);
    ASSERT_EQ(dvDriverType(), DV_DRIVER_TYPE);
    std::vector<DvExtChip> chips = blankRecords(4);
    DvExtVersion v = extVersion(DV_EXTVER_APPID, &chips, 1);
    ASSERT_EQ(dvextGetVersion(&v), 1);
    // The count is the highest assigned achan plus one, not the number of assignments: achans 0
    // and 2 give 3. The 1 passed in is ignored because its flag is not set.
    EXPECT_EQ(field(v.nchan), 3);
    // The flags are replaced on return: the application bit passed in is gone and the bits now say
    // which fields were filled.
    EXPECT_EQ(field(v.flags), DV_EXTVER_VERSIONS | DV_EXTVER_DRIVER_CONFIG | DV_EXTVER_NCHAN);
    EXPECT_EQ(field(v.dllVersion), 0x0440u);
    EXPECT_EQ(field(v.driverVersion), 0x0440u);
    EXPECT_EQ(field(v.reserved12), 0u);
    for (const DvExtChip &r : chips)
        EXPECT_TRUE(untouched(r));
    EXPECT_TRUE(traced("dvextGetVersion, flags=1, appid=1\n"));
    // The mapping is made all the same.
    startExtended(3);
    EXPECT_EQ(transmitsTo(2), TYPE40);
}

TEST_F(DvExtVersionTest, WithoutAppidTheDefaultApplicationKeepsTheQueueSize)
{
    assign("Pendra", 0, KORVIX_A);
    assign("Pendra", 1, KORVIX_B);
    ASSERT_EQ(queryVersion(4), 1);
    // The appid is 1, but without its flag it has no effect and the query falls back to the
    // default application.
    DvExtVersion v = extVersion(0, nullptr, 0, 1);
    ASSERT_EQ(dvextGetVersion(&v), 1);
    EXPECT_EQ(dvState.appKind, 0); // looked at directly: no export tells
    // Nothing is assigned to the default application yet, so the count is 0.
    EXPECT_EQ(field(v.nchan), 0);
    // The port of the next set-up is Default's, with Pendra's queue.
    assign("Default", 0, KORVIX_A);
    assign("Default", 1, KORVIX_B);
    ASSERT_EQ(measureInit(chip1000(), chip1000()), 1);
    SimdrvClientState client = portClient(KORVIX_A);
    EXPECT_STREQ(client.appName, "Default");
    // The 4096 was fixed by the earlier query for the other application; changing the application
    // does not reset it.
    EXPECT_EQ(client.queueSize, 4096u);
}

TEST_F(DvExtVersionTest, RecordsAtAndBeyondNchanAreNeverTouched)
{
    assign("Lyrax", 0, KORVIX_A);
    assign("Lyrax", 2, TYPE40);
    assign("Lyrax", 3, TYPE42);
    ASSERT_EQ(dvDriverType(), DV_DRIVER_TYPE);
    const struct {
        int32_t nchan;
        int32_t nchanOut;
        int written;
    } cases[] = {{2, 2, 2}, {0, 0, 0}, {-1, -1, 0}, {40, 4, 32}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.nchan);
        std::vector<DvExtChip> chips = blankRecords(40);
        DvExtVersion v = extVersion(ALL_IN, &chips, c.nchan);
        ASSERT_EQ(dvextGetVersion(&v), 1);
        EXPECT_EQ(field(v.nchan), c.nchanOut);
        EXPECT_EQ(field(v.flags),
                  DV_EXTVER_VERSIONS | DV_EXTVER_DRIVER_CONFIG | DV_EXTVER_NCHAN | DV_EXTVER_CHIP_TYPES);
        for (int i = 0; i < 40; i++)
            EXPECT_EQ(untouched(chips[static_cast<size_t>(i)]), i >= c.written) << i;
        if (c.written > 1) { // an achan without assignment within nchan
            EXPECT_EQ(field(chips[1].params.chipType), 0u);
            // An achan without assignment gets chip type 0 and no other valid bit, so the host can
            // tell it from one whose card is missing.
            EXPECT_EQ(field(chips[1].validFlags), DV_EXTCHIP_CHIP_TYPE);
        }
    }
}

TEST_F(DvExtVersionTest, CardAndChipTypeByHardwareType)
{
    // The bench lacks some hardware types, so a second driver entry supplies one card for each of
    // them. They are assigned to the achans that follow the bench channels.
    simdrv_add_driver_entry("MVKE", "MVKE", 8, 1, -1);
    const uint32_t moreTypes[] = {1, 3, 5, 6, 9};
    for (int card = 0; card < 5; card++)
        simdrv_add_card("MVKE", card, moreTypes[card], 0, 1);
    assignAll();
    for (int i = 0; i < 5; i++)
        assignIdentity("Lyrax", BENCH_CHANNELS + i, moreTypes[i], 0, 0);
    const struct {
        uint32_t chipType;
        uint32_t cardType;
    } expected[] = {
        {1000, 256}, {1000, 256}, {1000, 263}, {1000, 511}, {1000, 260}, {1000, 264}, {1000, 264},
        {1000, 511}, {1, 18},     {1000, 23},  {200, 7},    {1000, 21},  {1000, 262},
    };
    std::vector<DvExtChip> chips = blankRecords(BENCH_CHANNELS + 5);
    ASSERT_EQ(queryExtVersion(chips), 1);
    for (size_t i = 0; i < chips.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(field(chips[i].params.chipType), expected[i].chipType);
        EXPECT_EQ(field(chips[i].cardType), expected[i].cardType);
        EXPECT_EQ(field(chips[i].statusRead), 1u);
        EXPECT_EQ(field(chips[i].validFlags) & (DESCRIBED | DV_EXTCHIP_CAPABILITIES),
                  DESCRIBED | DV_EXTCHIP_CAPABILITIES);
    }
    EXPECT_TRUE(traced("dvextGetVersion: version->extChipType [achan].cardType == 263\n"));
}

TEST_F(DvExtVersionTest, Type42CardTypeFollowsItsSecondVersion)
{
    assignAll();
    // The first number becomes the high byte of the card's second version. Values outside the
    // known ones, here 4 and 0, fall back to 511, the card type also used when there is no
    // hardware.
    const struct {
        uint32_t high;
        uint32_t cardType;
    } cases[] = {{1, 261}, {2, 261}, {3, 258}, {6, 260}, {4, 511}, {0, 511}};
    for (const auto &c : cases) {
        simdrv_set_card_versions(bench(TYPE42).card, 1, 30, 182, c.high, 0x34, 0, 0);
        std::vector<DvExtChip> chips = blankRecords(BENCH_CHANNELS);
        // The query has to read the versions anew each time: neither the card nor the assignment
        // changes between the rounds.
        ASSERT_EQ(queryExtVersion(chips), 1);
        EXPECT_EQ(field(chips[TYPE42].cardType), c.cardType) << c.high;
    }
}

TEST_F(DvExtVersionTest, ChannelThatCannotBeReadKeepsItsRecordFields)
{
    assignAll();
    ASSERT_EQ(dvDriverType(), DV_DRIVER_TYPE);
    simdrv_unplug_card(bench(TYPE42).card); // still listed: the table is fresh
    std::vector<DvExtChip> chips = blankRecords(BENCH_CHANNELS);
    ASSERT_EQ(queryExtVersion(chips), 1);
    // The chip type comes from the hardware type alone, so it is filled in although the channel
    // cannot be read. The fields that need the read keep the host's bytes, and the missing status
    // bit tells the host so.
    EXPECT_EQ(field(chips[TYPE42].params.chipType), 1000u);
    EXPECT_EQ(field(chips[TYPE42].cardType), 0x5A5A5A5Au);
    EXPECT_EQ(field(chips[TYPE42].statusRead), 0x5A5A5A5Au);
    EXPECT_EQ(field(chips[TYPE42].validFlags), DV_EXTCHIP_CHIP_TYPE | DV_EXTCHIP_CARD_TYPE);
}

TEST_F(DvExtVersionTest, AssignmentToAnAbsentCardIsDescribedAsNoHardware)
{
    assignIdentity("Lyrax", 0, 2, 5, 0); // no hwType-2 card of index 5
    std::vector<DvExtChip> chips = blankRecords(1);
    // A bit that the host set itself must survive the query, which is checked together with the
    // added bits below.
    chips[0].validFlags = DV_EXTCHIP_SETUP;
    DvExtVersion v;
    ASSERT_EQ(queryExtVersion(chips, 1, &v), 1);
    EXPECT_EQ(field(chips[0].params.chipType), 1000u);
    EXPECT_EQ(field(chips[0].cardType), 511u);
    // Here 0 is an answer, marked valid by its bit. A channel that is listed but cannot be read
    // gets no such bit.
    EXPECT_EQ(field(chips[0].statusRead), 0u);
    EXPECT_EQ(field(chips[0].validFlags), DV_EXTCHIP_SETUP | DESCRIBED);
    EXPECT_EQ(field(chips[0].firmwareVersion), 0x5A5A5A5Au);
    // The assignment still counts although no card stands behind it; in the mapping the achan has
    // no physical channel.
    EXPECT_EQ(field(v.nchan), 1);
    EXPECT_EQ(dvState.achans[0].hwType, 0u);
    EXPECT_EQ(dvState.achans[0].physIndex, -1);
    EXPECT_TRUE(traced("dvextGetVersion:(2) version->extChipType [achan].cardType == 511\n"));
}

// Firmware of the cards with transceiver information is reported as bytes,
// of the others as the driver packs it.
TEST_F(DvExtVersionTest, FirmwareVersionByHardwareType)
{
    assignAll();
    simdrv_set_card_versions(bench(KORVIX_A).card, 2, 13, 45, 1, 2, 7, 0);
    simdrv_set_card_versions(bench(TYPE8_A).card, 2, 13, 45, 0, 0, 0, 0);
    simdrv_set_card_versions(bench(TYPE40).card, 1, 30, 999, 0, 0, 0, 0);
    std::vector<DvExtChip> chips = blankRecords(BENCH_CHANNELS);
    ASSERT_EQ(queryExtVersion(chips), 1);
    EXPECT_EQ(field(chips[KORVIX_A].firmwareVersion), 2u * 65536 + 13 * 256 + 45);
    // Version 2.13.45 appears as the digits 2, 13 and 045 in hexadecimal places, whereas the byte
    // form above is 0x020D2D.
    EXPECT_EQ(field(chips[TYPE8_A].firmwareVersion), 0x00213045u);
    // The parts are added, not masked: 999 does not fit into one byte and carries 3 into the
    // middle one, which becomes 33 instead of 30.
    EXPECT_EQ(field(chips[TYPE40].firmwareVersion), 1u * 65536 + 30 * 256 + 999);
    EXPECT_EQ(field(chips[KORVIX_A].channelVersion2), 0x0102u);
    EXPECT_EQ(field(chips[KORVIX_A].channelVersion3), 7u);
    EXPECT_EQ(field(chips[KORVIX_A].validFlags) & 0x1C,
              DV_EXTCHIP_FIRMWARE | DV_EXTCHIP_VERSION2 | DV_EXTCHIP_VERSION3);
    EXPECT_EQ(field(chips[TYPE8_A].validFlags) & 0x1C, DV_EXTCHIP_FIRMWARE);
    // Hardware without channel versions must leave the field alone as well as its valid bit.
    EXPECT_EQ(field(chips[TYPE8_A].channelVersion2), 0x5A5A5A5Au);
}

TEST_F(DvExtVersionTest, TransceiverTypeAndCapabilities)
{
    assignAll();
    // These channels report transceiver 0, so what the query returns for them can come only from
    // their hardware type.
    for (int channel : {TYPE40, TYPE42, TYPE48, TYPE8_A})
        simdrv_set_channel_info(bench(channel).card, bench(channel).ch, nullptr, 0, 0x20, 0);
    simdrv_set_channel_info(bench(KORVIX_A).card, 0, nullptr, 5, 0x20, 0x02);
    simdrv_set_channel_info(bench(KORVIX_B).card, 1, nullptr, 5, 0x20, 0x01);
    std::vector<DvExtChip> chips = blankRecords(BENCH_CHANNELS);
    ASSERT_EQ(queryExtVersion(chips), 1);
    const struct {
        int channel;
        uint32_t transceiver; // 0: not reported
    } cases[] = {{KORVIX_A, 5}, {TYPE40, 1}, {TYPE42, 14}, {TYPE48, 1}, {TYPE8_A, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.channel);
        EXPECT_EQ(dvState.achans[c.channel].transceiverType, c.transceiver);
        EXPECT_EQ((field(chips[c.channel].validFlags) & DV_EXTCHIP_TRANSCEIVER) != 0, c.transceiver != 0);
        if (c.transceiver) {
            EXPECT_EQ(field(chips[c.channel].transceiverType), c.transceiver);
        }
    }
    EXPECT_EQ(field(chips[TYPE8_A].transceiverType), 0x5A5A5A5Au);
    // The driver's bit 0x02 becomes capability 0x01. The driver's own 0x01, set on the other
    // channel, must not be passed through as if it were the same bit.
    EXPECT_EQ(field(chips[KORVIX_A].capabilities), 0x01u);
    EXPECT_EQ(field(chips[KORVIX_B].capabilities), 0u);
}

TEST_F(DvExtVersionTest, MappingNamesEachAchansPhysicalChannel)
{
    assignAll();
    std::vector<DvExtChip> chips = blankRecords(BENCH_CHANNELS);
    ASSERT_EQ(queryExtVersion(chips), 1);
    // The channel-table indexes are looked at directly: beyond achan 0's
    // no export shows them.
    for (int achan = 0; achan < BENCH_CHANNELS; achan++)
        EXPECT_EQ(dvState.achans[achan].physIndex, achan);
    // The first achan past the assigned ones must hold -1, because 0 would name a real channel.
    EXPECT_EQ(dvState.achans[BENCH_CHANNELS].physIndex, -1);
    EXPECT_TRUE(traced("App 'Lyrax' channel 3: hwType=42 hwIndex=0 hwChannel=0\n"));
    EXPECT_TRUE(traced("Found match for app 'Lyrax' chan 3 -> physical 3\n"));

    // A second query over the same records: nothing new to print, and the
    // flag bits are the same bits, not counted up.
    std::vector<DvExtChip> again = chips;
    clearTrace();
    ASSERT_EQ(queryExtVersion(again), 1);
    // Assignments are traced only when they change, so a repeated query stays silent.
    EXPECT_EQ(tracePrefixCount("App 'Lyrax'"), 0);
    for (int achan = 0; achan < BENCH_CHANNELS; achan++)
        EXPECT_EQ(field(again[achan].validFlags), field(chips[achan].validFlags));

    // Each achan's transmissions go to its channel, and each channel's
    // events come as its achan.
    startExtended(BENCH_CHANNELS);
    for (int achan = 0; achan < BENCH_CHANNELS; achan++) {
        // Both directions are checked because the achan's channel and the channel's owner are
        // separate data; host channels count from 1.
        EXPECT_EQ(transmitsTo(achan), achan);
        EXPECT_EQ(hostChannelOf(achan), achan + 1);
    }
}

TEST_F(DvExtVersionTest, PortStaysOpenUntilTheMappingChanges)
{
    std::vector<DvExtChip> chips = extMeasurement();
    ASSERT_TRUE(portOpen());
    const int opens = portOpens();
    ASSERT_EQ(queryExtVersion(chips), 1);
    EXPECT_TRUE(portOpen());
    // An open port alone would not prove much, since it could have been closed and opened again.
    // The unchanged number of opens rules that out.
    EXPECT_EQ(portOpens(), opens);
    EXPECT_NE(dvState.extMask, 0u);

    // The masks of the closed port are looked at directly: the next set-up
    // replaces them before anything reads them.
    assign("Lyrax", 2, TYPE8_B);
    // Achan 2 now names another channel, so the open port no longer covers the right channels and
    // the query has to close it.
    ASSERT_EQ(queryExtVersion(chips), 1);
    EXPECT_FALSE(portOpen());
    EXPECT_EQ(dvState.extMask, 0u);
    EXPECT_EQ(dvState.initMask, 0u);
    startExtended(BENCH_CHANNELS);
    EXPECT_EQ(transmitsTo(2), TYPE8_B);
    EXPECT_EQ(hostChannelOf(TYPE8_B), 3);
}

// After a card left, the configuration's entries no longer stand at their
// channel indexes; the mapping still names the channels themselves.
TEST_F(DvExtVersionTest, UnpluggedCardDoesNotShiftTheMapping)
{
    assign("Lyrax", 0, TYPE8_A);
    assign("Lyrax", 1, OTHER);
    // The third versions serve as labels: 4444 and 5555 in the records show which card was really
    // read.
    simdrv_set_card_versions(bench(TYPE8_A).card, 1, 30, 182, 0, 0, 4444, 0);
    simdrv_set_card_versions(bench(OTHER).card, 1, 30, 182, 0, 0, 5555, 0);
    ASSERT_EQ(dvDriverType(), DV_DRIVER_TYPE);
    simdrv_unplug_card(bench(KORVIX_A).card);
    // Enough time must pass for the channel table to be read again; otherwise the unplugged card
    // would still be listed.
    simdrv_advance_ticks(2000);

    std::vector<DvExtChip> chips = blankRecords(2);
    ASSERT_EQ(queryExtVersion(chips), 1);
    // The channel keeps its own index although the entries after the missing card have moved up in
    // the configuration. Using the entry's position would name a different channel.
    EXPECT_EQ(dvState.achans[0].physIndex, TYPE8_A);
    EXPECT_EQ(dvState.achans[1].physIndex, OTHER);
    EXPECT_EQ(field(chips[0].channelVersion3), 4444u);
    EXPECT_EQ(field(chips[1].channelVersion3), 5555u);
    EXPECT_TRUE(traced("Found match for app 'Lyrax' chan 1 -> physical 7\n"));
    startExtended(2);
    EXPECT_EQ(transmitsTo(0), TYPE8_A);
    EXPECT_EQ(hostChannelOf(TYPE8_A), 1);
    EXPECT_EQ(hostChannelOf(OTHER), 2);
}

// A port over an achan whose channel has gone cannot run: the query closes
// it, and the next set-up opens one over the channels that are there.
TEST_F(DvExtVersionTest, ChannelThatVanishedClosesThePort)
{
    assign("Lyrax", 0, TYPE8_A);
    assign("Lyrax", 1, OTHER);
    std::vector<DvExtChip> chips(2, extChip());
    // The mapping and the port are made while both cards are present, so the later query has an
    // open port to deal with.
    ASSERT_EQ(queryExtVersion(chips), 1);
    ASSERT_EQ(extMeasureInit(chips), 1);
    simdrv_unplug_card(bench(TYPE8_A).card);
    simdrv_advance_ticks(2000);

    ASSERT_EQ(queryExtVersion(chips), 1);
    EXPECT_EQ(field(chips[0].statusRead), 0u); // described as no hardware
    // No open handle at all is left, so the port is really closed and not merely marked so.
    EXPECT_EQ(simdrv_open_handles(), 0);
    ASSERT_EQ(extMeasureInit(chips), 1);
    // The set-up succeeds with the remaining channel and tells the host through each record which
    // of the two it could use.
    EXPECT_EQ(field(chips[0].channelInitialised), 0);
    EXPECT_EQ(field(chips[1].channelInitialised), 1);
    ASSERT_EQ(dvMeasureStart(), 1) << dvError();
    EXPECT_EQ(channelState(OTHER).onBus, 1u);
}

// The channels' owners follow the achans when only the classic set-up saw
// the assignment change.
TEST_F(DvExtVersionTest, ChannelsOwnedByAchansThatMovedAwayTakeTheirNewAchans)
{
    // Achan 0 takes KORVIX_B and achan 1 KORVIX_A; the second assignment swaps them. The classic
    // query sees the swap first, so the extended query cannot rely on finding a changed
    // assignment.
    assignClassic(KORVIX_B, KORVIX_A);
    std::vector<DvExtChip> chips(2, extChip());
    ASSERT_EQ(queryExtVersion(chips), 1);
    assignClassic(KORVIX_A, KORVIX_B);
    ASSERT_EQ(queryVersion(), 1);
    ASSERT_EQ(measureInit(chip1000(), chip1000()), 1);
    ASSERT_EQ(queryExtVersion(chips), 1);
    ASSERT_EQ(extMeasureInit(chips), 1);
    ASSERT_EQ(dvMeasureStart(), 1);
    dvClearFifo(); // the start's own statistics
    const struct {
        int channel;
        uint16_t hostChannel;
    } cases[] = {{KORVIX_A, 1}, {KORVIX_B, 2}};
    // With stale owners the answers would be swapped: KORVIX_A would still report channel 2, from
    // the time when achan 1 had it.
    for (const auto &c : cases) {
        inject(c.channel, testMessage({RX_MSG, static_cast<uint8_t>(c.channel), 0x100, 0, 0, 0, 1}));
        DvEvent e = {};
        ASSERT_EQ(dvextGetEvent(&e), 1);
        EXPECT_EQ(field(e.channel), c.hostChannel) << c.channel;
    }
}

// Achans that were never mapped have no physical channel from the start: a
// port that a set-up opened before the first extended query is no change.
TEST_F(DvExtVersionTest, FirstQueryFindsNoChangeInAchansNeverMapped)
{
    // Both applications get the same channels, so switching from one to the other is no reason to
    // close the port either.
    for (const char *app : {"Default", "Lyrax"}) {
        assign(app, 0, KORVIX_A);
        assign(app, 1, KORVIX_B);
    }
    ASSERT_EQ(dvDriverType(), DV_DRIVER_TYPE);
    ASSERT_EQ(measureInit(chip1000(), chip1000()), 1); // "Default": no version query yet
    const int handles = simdrv_open_handles();
    std::vector<DvExtChip> chips(2, extChip());
    ASSERT_EQ(queryExtVersion(chips), 1);
    // An achan that was never mapped has to start as having no channel. If it started at index 0,
    // the first query would see a change and close the port, and the start below would fail.
    EXPECT_EQ(simdrv_open_handles(), handles);
    EXPECT_EQ(dvMeasureStart(), 1);
}

} // namespace
