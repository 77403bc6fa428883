/*
 * Covers loading the driver and reading its configuration record. That record is fetched in two
 * steps: a call without a buffer reports the size of the channel table, and a second call takes
 * the count as capacity, fills header and entries and puts the number written back into the count.
 * The buffers are raw bytes preset to 0xAA, which lets a test see where writing stopped. Entries
 * keep the index and mask of their place in the table, even when another channel is left out.
 */
#include <vector>

#include "services_fixture.h"

namespace {

class DriverConfig : public ServicesTest {
protected:
    // Three cards of one channel each: table indexes 0, 1, 2.
    void threeCards()
    {
        simdrv_add_driver_entry("CAN", "CAN", 3, 1, 0);
        for (int card = 0; card < 3; card++)
            cards[card] = simdrv_add_card("CAN", card, 59, static_cast<uint32_t>(card), 1);
        // Loading comes last, so that the channel table is built from the cards just added.
        load();
    }

    // Buffer for a header and the given number of entries. The 0xAA differs from both zero fill
    // and the values checked here, so an untouched byte can be told from a cleared one.
    static std::vector<uint8_t> record(int entries)
    {
        return std::vector<uint8_t>(VCAN_DRIVER_CONFIG_SIZE(entries), 0xAA);
    }
    // A view into the vector's own storage: it holds only while the vector lives and is not
    // resized.
    static VcanDriverConfig *as(std::vector<uint8_t> &bytes)
    {
        return reinterpret_cast<VcanDriverConfig *>(bytes.data());
    }

    // Card numbers from the simulator, needed to unplug a single card later.
    int cards[3] = {-1, -1, -1};
};

TEST_F(DriverConfig, LoadDriverOpensWithoutAnyDriverButLoadsOnlyOnceAChannelIsFound)
{
    // Success here does not mean that a driver is loaded. The flag stays 0 while no channel is
    // found, so the next call looks again.
    EXPECT_EQ(LoadDriver(), 1);
    EXPECT_EQ(driverLoaded, 0);
    EXPECT_TRUE(traced("LoadDriver...\n"));
    EXPECT_TRUE(traced("isnt=1\n"));
    EXPECT_TRUE(traced("go ahead...\n"));

    simdrv_add_driver_entry("CAN", "CAN", 1, 1, 0);
    simdrv_add_card("CAN", 0, 59, 0, 1);
    EXPECT_EQ(LoadDriver(), 1);
    EXPECT_EQ(driverLoaded, 1);

    clearTrace();
    // Even 5000 ticks later a loaded driver does not build its list again, so the passing of time
    // alone is no trigger.
    simAdvanceTicks(5000);
    EXPECT_EQ(LoadDriver(), 1);
    EXPECT_EQ(tracePrefixCount("canio_build_channel_list"), 0) << "a loaded driver builds no more";
}

TEST_F(DriverConfig, LoadDriverFailsOnAnUnreadablePlatformAndTellsOtherPlatformsApart)
{
    simSetPlatform(SimPlatform::Win9x);
    EXPECT_EQ(LoadDriver(), 1);
    EXPECT_TRUE(traced("isnt=0\n"));

    simSetPlatform(SimPlatform::Unreadable);
    // A successful LoadDriver traces the "go ahead" line, so the trace must be emptied before its
    // absence can prove anything.
    clearTrace();
    EXPECT_EQ(LoadDriver(), 0);
    EXPECT_FALSE(traced("go ahead...\n"));
}

TEST_F(DriverConfig, NullRecordReportsTheTableSizeOnly)
{
    threeCards();
    int32_t count = 0;
    EXPECT_EQ(vcanGetDriverConfig(&count, nullptr), 1);
    EXPECT_EQ(count, 3);
    // The count is the one result of a call without a record, so a null count is refused.
    EXPECT_EQ(vcanGetDriverConfig(nullptr, nullptr), 0);
}

TEST_F(DriverConfig, CapacityZeroWritesOnlyTheHeader)
{
    threeCards();
    // There is room for one entry although the capacity passed is 0; the first byte after the
    // header then shows whether an entry was written regardless.
    auto bytes = record(1);
    int32_t count = 0;
    ASSERT_EQ(vcanGetDriverConfig(&count, as(bytes)), 1);
    EXPECT_EQ(count, 0);
    EXPECT_STREQ(as(bytes)->driverName, "VCANDRV");
    EXPECT_EQ(field(as(bytes)->driverVersion), 0x0440);
    EXPECT_EQ(field(as(bytes)->reserved), 0u);
    EXPECT_EQ(as(bytes)->channelCount, 0);
    EXPECT_EQ(bytes[VCAN_DRIVER_CONFIG_HEADER_SIZE], 0xAA) << "no entry written";
}

TEST_F(DriverConfig, CapacityOneDeliversTheLowestIndex)
{
    threeCards();
    // The buffer could take three entries, but the callee knows only the capacity of 1. The byte
    // right behind the first entry must keep its fill.
    auto bytes = record(3);
    int32_t count = 1;
    ASSERT_EQ(vcanGetDriverConfig(&count, as(bytes)), 1);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(as(bytes)->channelCount, 1);
    EXPECT_EQ(as(bytes)->channel[0].channelIndex, 0);
    EXPECT_EQ(bytes[VCAN_DRIVER_CONFIG_SIZE(1)], 0xAA);
}

TEST_F(DriverConfig, ChannelWithoutValidInformationIsSkippedAndKeepsTheOthersIndexes)
{
    threeCards();
    simdrv_unplug_card(cards[1]);
    simAdvanceTicks(1001);

    int32_t count = 0;
    ASSERT_EQ(vcanGetDriverConfig(&count, nullptr), 1);
    EXPECT_EQ(count, 3) << "the size counts every record";
    // The size call still counts the unplugged channel, so the buffer is large enough but not
    // filled up. A caller has to go by the count that the second call returns, here 2.
    auto bytes = record(count);
    ASSERT_EQ(vcanGetDriverConfig(&count, as(bytes)), 1);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(as(bytes)->channelCount, 2);
    EXPECT_EQ(as(bytes)->channel[0].channelIndex, 0);
    EXPECT_EQ(field(as(bytes)->channel[0].channelMask), 0x1u);
    // The second entry describes table index 2, so its mask is 1 << 2 = 0x4. Masks for opening a
    // port must come from this field and not from the position in the record.
    EXPECT_EQ(as(bytes)->channel[1].channelIndex, 2);
    EXPECT_EQ(field(as(bytes)->channel[1].channelMask), 0x4u);
    EXPECT_EQ(as(bytes)->channel[1].hwIndex, 2);
}

TEST_F(DriverConfig, EntryCarriesTheChannelsIdentityAndZeroFilledNames)
{
    simdrv_add_driver_entry("CAN", "CAN", 2, 1, 0);
    simdrv_add_card("CAN", 0, 59, 0, 1);
    int card = simdrv_add_card("CAN", 1, 57, 3, 2);
    simdrv_set_channel_info(card, 1, "Side", 7, 0x20, 0x4);
    load();

    auto bytes = record(3);
    int32_t count = 3;
    ASSERT_EQ(vcanGetDriverConfig(&count, as(bytes)), 1);
    ASSERT_EQ(count, 3);
    // The first card has one channel and the second has two, so the last channel is number 1 on
    // its card but index 2 in the table.
    const VcanChannelConfig &e = as(bytes)->channel[2];
    EXPECT_STREQ(e.channelName, "Side");
    EXPECT_EQ(e.hwType, 57);
    EXPECT_EQ(e.hwIndex, 3);
    EXPECT_EQ(e.hwChannel, 1);
    EXPECT_EQ(e.transceiverType, 7);
    EXPECT_EQ(e.channelIndex, 2);
    EXPECT_EQ(field(e.channelMask), 0x4u);
    EXPECT_EQ(e.chanFlag2, 1);
    // Nothing in this test sets a bit timing, so these are the values a channel starts with.
    EXPECT_EQ(field(e.chipParams.bitRate), 500000u);
    EXPECT_EQ(e.chipParams.tseg1, 4);
    EXPECT_EQ(e.chipParams.tseg2, 3);
    EXPECT_EQ(e.chipParams.sjw, 1);
    EXPECT_EQ(e.chipParams.sam, 1);
    EXPECT_EQ(e.reserved[0], 0);
    EXPECT_EQ(e.reserved[1], 0);
    // sizeof "Side" is 5 with its terminator, so the loop starts behind the string. Over a buffer
    // of 0xAA, zeros there prove that the names are padded to their full length.
    for (size_t b = sizeof "Side"; b < sizeof e.channelName; b++)
        EXPECT_EQ(e.channelName[b], 0) << "channelName byte " << b;
    for (size_t b = sizeof "VCANDRV"; b < sizeof as(bytes)->driverName; b++)
        EXPECT_EQ(as(bytes)->driverName[b], 0) << "driverName byte " << b;
}

TEST_F(DriverConfig, CloseDriverChangesNothing)
{
    threeCards();
    // Closing reports success yet leaves the channel table alone, so the size query still answers
    // 3.
    EXPECT_EQ(vcanCloseDriver(), 1);
    int32_t count = 0;
    EXPECT_EQ(vcanGetDriverConfig(&count, nullptr), 1);
    EXPECT_EQ(count, 3);
}

} // namespace
