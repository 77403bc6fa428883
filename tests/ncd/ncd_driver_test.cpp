// The driver-level ncd exports: channel look-ups with wildcards, the
// configuration after ncdCloseDriver, and the application channel
// assignment through ncdSetApplConfig / ncdGetApplConfig.
#include "contract/registry.h"
#include "ncd_fixture.h"

namespace {

// Table indexes: 0 = a card of hardware type 1, then 1 and 2 = channels 0
// and 1 of a card of type 59 (card index 0), 3 = channel 0 of type 59 card 1.
class NcdDriver : public NcdTest {
    // The fixture's SetUp calls this before ncdOpenDriver, so the cards are in place when the
    // driver is opened. The order of the cards fixes the table indexes the tests expect.
    void loadBench() override
    {
        simdrv_add_driver_entry("MIX", "MIX", 3, 1, 0);
        simdrv_add_card("MIX", 0, 1, 0, 1);
        simdrv_add_card("MIX", 1, 59, 0, 2);
        simdrv_add_card("MIX", 2, 59, 1, 1);
    }
};

TEST_F(NcdDriver, ChannelIndexAndMaskWithWildcards)
{
    // The value -1 matches anything, and the lowest matching index wins: -1/-1/1 matches only
    // index 2, while 59/1/-1 gives 3. A hardware type left open skips type 1, so three wildcards
    // give index 1 and not 0.
    const struct {
        int32_t hwType, hwIndex, hwChannel;
        int32_t index;
    } cases[] = {
        {-1, -1, -1, 1}, // any type but 1
        {1, -1, -1, 0},  {59, 0, 1, 2},   {59, 1, -1, 3},  {-1, -1, 1, 2},
        {-1, 1, 0, 3},   {59, 5, -1, -1}, {2, -1, -1, -1}, {59, 0, 7, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ncdGetChannelIndex(c.hwType, c.hwIndex, c.hwChannel), c.index)
            << c.hwType << "/" << c.hwIndex << "/" << c.hwChannel;
        // The mask is the bit of the index, for example 1 << 2 = 0x4; no match gives 0, which also
        // keeps -1 out of the shift.
        EXPECT_EQ(ncdGetChannelMask(c.hwType, c.hwIndex, c.hwChannel), c.index < 0 ? 0u : 1u << c.index);
    }
}

TEST_F(NcdDriver, CloseDriverChangesNothing)
{
    EXPECT_EQ(ncdSetDebugLevel(3), 1);
    EXPECT_EQ(ncdCloseDriver(), VSUCCESS);
    int32_t count = 0;
    // The channel table is still readable after the close, without opening the driver again.
    ASSERT_EQ(ncdGetDriverConfig(&count, nullptr), VSUCCESS);
    EXPECT_EQ(count, 4);
    std::vector<uint8_t> buffer(VCAN_DRIVER_CONFIG_SIZE(4));
    auto *config = reinterpret_cast<VcanDriverConfig *>(buffer.data());
    ASSERT_EQ(ncdGetDriverConfig(&count, config), VSUCCESS);
    EXPECT_EQ(count, 4);
    EXPECT_STREQ(config->driverName, "VCANDRV");
    EXPECT_EQ(field(config->channel[3].channelMask), 0x8u);
}

class NcdAssignment : public NcdTest {
protected:
    // The key name is the application name followed directly by the application channel: "Ostrin"
    // and channel 1 give Ostrin1.
    const std::string key = MPX_REGISTRY_SOFTWARE "\\Ostrin1";
};

TEST_F(NcdAssignment, RoundTripsThroughTheRegistry)
{
    ASSERT_EQ(ncdSetApplConfig("Ostrin", 1, 1, 0, 1), VSUCCESS);
    uint32_t value = 0;
    ASSERT_TRUE(simRegistryGetDword(key.c_str(), "hwType", &value));
    EXPECT_EQ(value, 1u);
    ASSERT_TRUE(simRegistryGetDword(key.c_str(), "hwChannel", &value));
    EXPECT_EQ(value, 1u);

    // The value 9 is none of the stored values, so a result that was not written stands out.
    uint32_t hwType = 9, hwIndex = 9, hwChannel = 9;
    ASSERT_EQ(ncdGetApplConfig("Ostrin", 1, &hwType, &hwIndex, &hwChannel), VSUCCESS);
    EXPECT_EQ(hwType, 1u);
    EXPECT_EQ(hwIndex, 0u);
    EXPECT_EQ(hwChannel, 1u);
    // Each output pointer may be null when the caller wants only the status.
    EXPECT_EQ(ncdGetApplConfig("Ostrin", 1, nullptr, nullptr, nullptr), VSUCCESS);

    hwType = 9;
    EXPECT_EQ(ncdGetApplConfig("Ostrin", 0, &hwType, nullptr, nullptr), VERROR) << "never assigned";
    EXPECT_EQ(hwType, 9u);
}

TEST_F(NcdAssignment, FailuresAreVERROR)
{
    // Two of the three values are present, yet hwChannel must keep its 9: a failed look-up hands
    // back no partial assignment.
    simRegistrySetDword(key.c_str(), "hwChannel", 1);
    simRegistrySetDword(key.c_str(), "hwIndex", 0);
    uint32_t hwChannel = 9;
    EXPECT_EQ(ncdGetApplConfig("Ostrin", 1, nullptr, nullptr, &hwChannel), VERROR) << "hwType missing";
    EXPECT_EQ(hwChannel, 9u);

    // Denied writes make the store itself fail, although the arguments are valid.
    simRegistryDenyWrites(true);
    EXPECT_EQ(ncdSetApplConfig("Lyrax", 0, 59, 0, 0), VERROR);
}

} // namespace
