/*
 * Checks how an application's channel assignments are stored in the simulated registry, read back
 * and turned into channel masks. Each assignment has its own key, the application name followed
 * directly by its channel number, holding hwType, hwIndex and hwChannel. Tests either write
 * through vcanSetApplConfig and inspect the registry, or plant keys directly and call the readers.
 * The mask tests also need cards on the bench before the driver is loaded, because a mask bit
 * stands for an index in the channel table.
 */
#include <string>

#include "contract/registry.h"
#include "services_fixture.h"

namespace {

const std::string SOFTWARE = MPX_REGISTRY_SOFTWARE "\\";

class ApplConfig : public ServicesTest {
protected:
    // Writes the values without vcanSetApplConfig, so a test can plant keys which that call would
    // refuse. The key is the full name with its number, such as Ostrin0.
    static void assign(const std::string &key, uint32_t hwType, uint32_t hwIndex, uint32_t hwChannel)
    {
        simRegistrySetDword((SOFTWARE + key).c_str(), "hwType", hwType);
        simRegistrySetDword((SOFTWARE + key).c_str(), "hwIndex", hwIndex);
        simRegistrySetDword((SOFTWARE + key).c_str(), "hwChannel", hwChannel);
    }
};

TEST_F(ApplConfig, AssignmentRoundTripsThroughItsKey)
{
    ASSERT_EQ(vcanSetApplConfig("Ostrin", 1, 1, 0, 1), 1);
    uint32_t value = 0;
    ASSERT_TRUE(simRegistryGetDword((SOFTWARE + "Ostrin1").c_str(), "hwType", &value));
    EXPECT_EQ(value, 1u);
    ASSERT_TRUE(simRegistryGetDword((SOFTWARE + "Ostrin1").c_str(), "hwChannel", &value));
    EXPECT_EQ(value, 1u);

    // 9 differs from each expected value, so an output left unwritten shows.
    uint32_t hwType = 9, hwIndex = 9, hwChannel = 9;
    ASSERT_EQ(vcanGetApplConfig("Ostrin", 1, &hwType, &hwIndex, &hwChannel), 1);
    EXPECT_EQ(hwType, 1u);
    EXPECT_EQ(hwIndex, 0u);
    EXPECT_EQ(hwChannel, 1u);
    // Outputs may be null; the result still tells whether the assignment exists.
    EXPECT_EQ(vcanGetApplConfig("Ostrin", 1, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(vcanGetApplConfig("Ostrin", 0, &hwType, &hwIndex, &hwChannel), 0) << "never assigned";
}

TEST_F(ApplConfig, MissingValueFailsTheReadAndWritesNothing)
{
    simRegistrySetDword((SOFTWARE + "Lyrax0").c_str(), "hwChannel", 1);
    simRegistrySetDword((SOFTWARE + "Lyrax0").c_str(), "hwIndex", 2);
    uint32_t hwType = 9, hwIndex = 9, hwChannel = 9;
    // hwType is missing while the other two are present, so the outputs staying at 9 show that
    // nothing is written before all three are read.
    EXPECT_EQ(vcanGetApplConfig("Lyrax", 0, &hwType, &hwIndex, &hwChannel), 0);
    EXPECT_EQ(hwIndex, 9u);
    EXPECT_EQ(hwChannel, 9u);

    // The first four bytes alone would read as a plausible hwType of 1, so a shortened read would
    // wrongly succeed.
    const uint8_t eight[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    simRegistrySetValue((SOFTWARE + "Lyrax0").c_str(), "hwType", PLAT_REG_BINARY, eight, sizeof eight);
    EXPECT_EQ(vcanGetApplConfig("Lyrax", 0, &hwType, &hwIndex, &hwChannel), 0) << "a value must fit 4 bytes";
}

TEST_F(ApplConfig, RefusedWritesFailTheAssignment)
{
    simRegistryDenyWrites(true);
    EXPECT_EQ(vcanSetApplConfig("Pendra", 0, 1, 0, 0), 0);
}

// The key path has room for 57 characters of name and number; a longer
// one must not be cut into the key of another application.
TEST_F(ApplConfig, NameTooLongForTheKeyPathIsRefused)
{
    // 56 characters and the digit 1 make 57, which just fits.
    const std::string fits(56, 'f');
    EXPECT_EQ(vcanSetApplConfig(fits.c_str(), 1, 1, 0, 0), 1);
    EXPECT_TRUE(simRegistryKeyExists((SOFTWARE + fits + "1").c_str()));

    // With channel 10 the name has 58 characters. Cut to 57 it would end in 1, the key of channel
    // 1.
    const std::string tooLong(56, 'l');
    EXPECT_EQ(vcanSetApplConfig(tooLong.c_str(), 10, 1, 0, 0), 0);
    EXPECT_FALSE(simRegistryKeyExists((SOFTWARE + tooLong + "1").c_str()));
    EXPECT_FALSE(simRegistryKeyExists((SOFTWARE + tooLong).c_str()));
    // Plants a complete assignment under the cut name, so a read that shortened the path would
    // return 1.
    assign(tooLong + "1", 1, 0, 0);
    uint32_t hwType = 0;
    EXPECT_EQ(vcanGetApplConfig(tooLong.c_str(), 10, &hwType, nullptr, nullptr), 0);
}

TEST_F(ApplConfig, NameThatWouldStepIntoAnotherKeyIsRefused)
{
    assign("Ostrin0", 59, 0, 0);
    EXPECT_EQ(vcanSetApplConfig("Ostrin0\\Evil", 0, 1, 2, 3), 0);
    EXPECT_EQ(vcanSetApplConfig("..\\..\\Drivers\\CAN", 0, 1, 2, 3), 0);
    EXPECT_FALSE(simRegistryKeyExists((SOFTWARE + "Ostrin0\\Evil0").c_str()));
    EXPECT_FALSE(simRegistryKeyExists(MPX_REGISTRY_DRIVERS "\\CAN0"));
    uint32_t hwType = 0;
    // If the dots were followed, this would lead to the Ostrin0 key planted above and return its
    // values.
    EXPECT_EQ(vcanGetApplConfig("x\\..\\Ostrin", 0, &hwType, nullptr, nullptr), 0);
    EXPECT_EQ(vcanSetApplConfig(nullptr, 0, 1, 2, 3), 0);
}

class ApplMasks : public ApplConfig {
protected:
    // Three channels of hardware type 59: table indexes 0, 1, 2 are card 0
    // channels 0 and 1 and card 1 channel 0.
    void SetUp() override
    {
        ApplConfig::SetUp();
        simdrv_add_driver_entry("CAN", "CAN", 2, 1, 0);
        simdrv_add_card("CAN", 0, 59, 0, 2);
        simdrv_add_card("CAN", 1, 59, 1, 1);
        load();
    }
};

// Table indexes: 0 = card 0 channel 0, 1 = card 0 channel 1, 2 = card 1.
TEST_F(ApplMasks, AssignmentsBecomeTheMasksOfThePresentChannels)
{
    // second holds hwType, hwIndex and hwChannel. Table index 2 gives the mask 1 << 2 = 0x4. 59 +
    // 256 = 315 becomes 59 when cut to 8 bits, so the comparison must use the full value.
    const struct {
        const char *app;
        uint32_t second[3]; // hwType 0: application channel 1 not assigned
        int result;
        uint32_t mask0, mask1;
    } cases[] = {
        {"Both", {59, 1, 0}, 1, 0x4, 0x4},       // both on table index 2
        {"Absent", {59 + 256, 1, 0}, 1, 0x4, 0}, // never matches the 8-bit entry
        {"Half", {0, 0, 0}, 0, 0x4, 0},          // the first mask stays
    };
    for (const auto &c : cases) {
        const std::string app = c.app;
        assign(app + "0", 59, 1, 0);
        if (c.second[0])
            assign(app + "1", c.second[0], c.second[1], c.second[2]);
        // Starting at 7 shows that the call itself writes the zero masks.
        uint32_t masks[2] = {7, 7};
        EXPECT_EQ(vcanGetApplChannelMasks(c.app, masks), c.result) << c.app;
        EXPECT_EQ(masks[0], c.mask0) << c.app;
        EXPECT_EQ(masks[1], c.mask1) << c.app;
    }
    // Crossed on purpose: application channel 0 is on table index 1 and gets 0x2, channel 1 is on
    // index 0 and gets 0x1, so masks follow the application's order.
    assign("Mid0", 59, 0, 1);
    assign("Mid1", 59, 0, 0);
    uint32_t masks[2] = {0, 0};
    ASSERT_EQ(vcanGetApplChannelMasks("Mid", masks), 1);
    EXPECT_EQ(masks[0], 0x2u);
    EXPECT_EQ(masks[1], 0x1u);
    EXPECT_EQ(vcanGetApplChannelMasks("Mid", nullptr), 0);
}

// Uses the plain fixture, which adds no cards here. Both channels are assigned, yet the call fails
// and clears the masks, unlike the Absent case, where the table has channels and the result is 1.
TEST_F(ApplConfig, NoChannelInTheTableGivesNoMasks)
{
    ASSERT_EQ(LoadDriver(), 1);
    assign("Lyrax0", 59, 0, 0);
    assign("Lyrax1", 59, 0, 0);
    uint32_t masks[2] = {7, 7};
    EXPECT_EQ(vcanGetApplChannelMasks("Lyrax", masks), 0);
    EXPECT_EQ(masks[0], 0u);
    EXPECT_EQ(masks[1], 0u);
}

} // namespace
