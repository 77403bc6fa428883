// Discovery and the channel table against the simulated kernel driver:
// probing the registry's drivers and their cards, the freshness window,
// channels that come and go, and the faults a driver or the registry can bring.
#include <cstring>
#include <string>
#include <vector>

#include "contract/registry.h"
#include "dll/entry_point.h"
#include "hwaccess/canio.h"
#include "sim_fixture.h"

namespace {

const char DRIVERS[] = MPX_REGISTRY_DRIVERS;

class ChannelTable : public SimTest {
protected:
    void TearDown() override
    {
        EXPECT_EQ(simdrv_open_handles(), 0) << "a table record was left open";
        SimTest::TearDown();
    }
    static std::vector<std::string> names()
    {
        std::vector<std::string> list;
        for (int i = 0; i < canio_channel_count; ++i)
            list.push_back(canio_channels[i].deviceName);
        return list;
    }
    // Driver "CAN" with `cards` cards of `channels` channels each.
    static void bench(int cards, int channels)
    {
        simdrv_add_driver_entry("CAN", "CAN", cards, -1, -1);
        for (int card = 0; card < cards; ++card)
            simdrv_add_card("CAN", card, 59, (uint32_t)card, channels);
    }
    // Device opens, successful or not, of paths starting with `prefix`.
    static int opens(const std::string &prefix)
    {
        int n = 0;
        for (int i = 0; i < simdrv_open_attempts(); ++i)
            n += std::string(simdrv_open_attempt(i)).rfind(prefix, 0) == 0;
        return n;
    }
    static void rebuildLater()
    {
        simAdvanceTicks(1000);
        ASSERT_EQ(canio_build_channel_list(), 0);
    }
};

using Names = std::vector<std::string>;

} // namespace

TEST_F(ChannelTable, ProbingFollowsRegistryCardsAndChannels)
{
    simdrv_add_driver_entry("Alpha", nullptr, 3, -1, -1); // no DriverName: the key's name
    simdrv_add_card("Alpha", 1, 7, 0, 2);                 // only card 1 of 0..2
    simdrv_add_driver_entry("Beta", "BETA", -1, -1, 1);
    simdrv_add_card("BETA", 0, 7, 0, 1);
    simdrv_add_driver_entry("Gamma", "CAN", -1, 3, 0);
    simdrv_add_card("CAN", 0, 59, 0, 2);

    ASSERT_EQ(canio_build_channel_list(), 0);
    EXPECT_EQ(names(), (Names{"Alpha1a", "Alpha1b", "CAN0a", "CAN0b"}));
    EXPECT_TRUE(traced("probed (\\\\.\\Alpha0.info) -> 0x2\n"));
    EXPECT_TRUE(traced("probed (\\\\.\\Alpha2.info) -> 0x2\n"));
    EXPECT_TRUE(traced("Ignored 'Beta'\n"));
    EXPECT_EQ(opens("\\\\.\\BETA"), 0);
    EXPECT_TRUE(traced("channel '\\\\.\\CAN0b.2' available\n"));
    const uint32_t eligibility[] = {1, 1, 3, 3};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(canio_channels[i].timerEligibility, eligibility[i]) << i;
        EXPECT_EQ(canio_channels[i].infoValid, 1u) << i;
        EXPECT_EQ(canio_channels[i].hwChannel, (uint32_t)(i % 2)) << i;
        EXPECT_EQ(canio_find_channel(names()[i].c_str()), i);
    }
    EXPECT_EQ(canio_find_channel("can0a"), -1) << "the table's key is case-sensitive";
}

TEST_F(ChannelTable, RecordHoldsWhatTheDriverReports)
{
    simdrv_add_driver_entry("CAN", "CAN", -1, 2, -1);
    int card = simdrv_add_card("CAN", 0, 59, 4, 1);
    simdrv_set_card_versions(card, 2, 5, 7, 0x12, 0x34, 77, 0xCAFE);
    simdrv_set_channel_info(card, 0, "Bus A", 0x1A, 0, 0x5);
    ASSERT_EQ(canio_build_channel_list(), 0);
    ASSERT_EQ(canio_channel_count, 1);
    const CanioChannel &c = canio_channels[0];
    EXPECT_EQ(c.handle, PLAT_INVALID_HANDLE);
    EXPECT_EQ(c.isOpen, 0u);
    EXPECT_STREQ(c.deviceName, "CAN0a");
    EXPECT_STREQ(c.channelName, "Bus A");
    EXPECT_EQ(c.hwType, 59u);
    EXPECT_EQ(c.hwIndex, 4u);
    EXPECT_EQ(c.hwChannel, 0u);
    EXPECT_EQ(c.transceiverType, 0x1Au);
    EXPECT_EQ(c.chanFlag0, 1u);
    EXPECT_EQ(c.chanFlag1, 0u);
    EXPECT_EQ(c.chanFlag2, 1u);
    EXPECT_EQ(c.firmwareVersion, 0x205007u);
    EXPECT_EQ(c.channelVersion2, 0x1234u);
    EXPECT_EQ(c.channelVersion3, 77u);
    EXPECT_EQ(c.cardInfoExtra, 0xCAFEu);
    EXPECT_EQ(c.timerEligibility, 2u);
    EXPECT_EQ(c.modeTx, 1u);
    EXPECT_EQ(c.modeTxrq, 0u);
    EXPECT_EQ(c.onBus, 0u);
    EXPECT_EQ(c.chipParams.bitRate, 500000u);
    EXPECT_EQ(c.chipParams.tseg1, 4);
    EXPECT_EQ(c.chipParams.tseg2, 3);
    EXPECT_EQ(c.chipParams.sjw, 1);
    EXPECT_EQ(c.chipParams.sam, 1);
}

TEST(FirmwareVersion, PacksOneDecimalDigitPerNibble)
{
    const struct {
        uint32_t major, minor, build, packed;
    } cases[] = {{1, 30, 182, 0x130182},
                 {0, 0, 0, 0},
                 {2, 5, 7, 0x205007},
                 {9, 99, 999, 0x999999},
                 {1, 130, 1234, 0x130234}}; // digits above a group's width are dropped
    for (const auto &c : cases)
        EXPECT_EQ(canio_pack_firmware_version(c.major, c.minor, c.build), c.packed) << c.minor << "." << c.build;
    EXPECT_EQ(canio_pack_firmware_version(1, 30, 182), 1245570u);
}

TEST_F(ChannelTable, SecondBuildWithinTheWindowOpensNothing)
{
    bench(1, 2);
    simSetTickCount(0xFFFFFE00u); // the window spans the counter's wrap
    ASSERT_EQ(canio_build_channel_list(), 0);
    simdrv_clear_logs();

    simSetTickCount(0xFFFFFE00u + 999);
    clearTrace();
    EXPECT_EQ(canio_build_channel_list(), 0);
    EXPECT_EQ(trace(),
              (Names{"canio_build_channel_list\n", "canio_build_channel_list fresh already (rebuilt 999 ms ago)\n"}));
    EXPECT_EQ(simdrv_open_attempts(), 0);

    simSetTickCount(0xFFFFFE00u + 1000);
    clearTrace();
    EXPECT_EQ(canio_build_channel_list(), 0);
    EXPECT_EQ(tracePrefixCount("canio_build_channel_list fresh"), 0);
    EXPECT_EQ(simdrv_open_attempts(), 2);
    EXPECT_EQ(canio_channel_count, 2);
}

// The window counts from a build that happened: a process whose first build
// falls within 1000 ms of the counter's zero still gets its channels.
TEST_F(ChannelTable, FirstBuildNearTickZeroBuilds)
{
    bench(1, 1);
    simSetTickCount(500);
    ASSERT_EQ(canio_build_channel_list(), 0);
    EXPECT_EQ(canio_channel_count, 1);
    EXPECT_EQ(tracePrefixCount("canio_build_channel_list fresh"), 0);
}

TEST_F(ChannelTable, UnpluggedChannelKeepsItsIndex)
{
    simdrv_add_driver_entry("CAN", "CAN", 2, 4, -1);
    int card0 = simdrv_add_card("CAN", 0, 59, 0, 2);
    simdrv_add_card("CAN", 1, 61, 1, 2);
    ASSERT_EQ(canio_build_channel_list(), 0);
    CanioChannel before = canio_channels[0];

    simdrv_unplug_card(card0);
    rebuildLater();
    EXPECT_EQ(names(), (Names{"CAN0a", "CAN0b", "CAN1a", "CAN1b"}));
    EXPECT_TRUE(traced("channel 'CAN0a' not available\n"));
    const CanioChannel &gone = canio_channels[0];
    EXPECT_EQ(gone.infoValid, 0u);
    EXPECT_EQ(gone.firmwareVersion, 0u);
    EXPECT_EQ(gone.transceiverType, 0u);
    EXPECT_EQ(gone.timerEligibility, 0u);
    EXPECT_EQ(gone.hwType, before.hwType) << "hardware identity is kept";
    EXPECT_STREQ(gone.channelName, before.channelName);
    EXPECT_EQ(canio_channels[2].infoValid, 1u);
    EXPECT_EQ(canio_channels[2].hwType, 61u);

    simdrv_replug_card(card0);
    rebuildLater();
    EXPECT_EQ(canio_channel_count, 4);
    EXPECT_EQ(canio_channels[0].infoValid, 1u);
    EXPECT_EQ(canio_channels[0].timerEligibility, 4u);
    EXPECT_EQ(canio_channels[0].firmwareVersion, before.firmwareVersion);
}

// A new channel that does not open is left out; it takes the next free index
// once it does.
TEST_F(ChannelTable, NewChannelThatFailsToOpenEntersLater)
{
    bench(1, 2);
    simdrv_inject_fault(SIMDRV_OP_OPEN, "\\\\.\\CAN0a.2", 0, PLAT_ERROR_FILE_NOT_FOUND, 0);
    ASSERT_EQ(canio_build_channel_list(), 0);
    EXPECT_EQ(names(), (Names{"CAN0b"}));
    EXPECT_TRUE(traced("channel 'CAN0a' not available\n"));

    simdrv_clear_faults();
    rebuildLater();
    EXPECT_EQ(names(), (Names{"CAN0b", "CAN0a"}));
}

// Information requests failing on a channel that opened: the record enters
// the table without valid information.
TEST_F(ChannelTable, FailedInformationLeavesRecordInvalid)
{
    bench(1, 1);
    simdrv_inject_fault(SIMDRV_OP_REQUEST, "\\\\.\\CAN0a.2", CANIO_GET_CHIP_PARAM, PLAT_ERROR_GEN_FAILURE, 1);
    ASSERT_EQ(canio_build_channel_list(), 0);
    ASSERT_EQ(canio_channel_count, 1);
    EXPECT_EQ(canio_channels[0].infoValid, 0u);
    EXPECT_STREQ(canio_channels[0].channelName, "") << "nothing stored from a partial answer";
    EXPECT_EQ(canio_channels[0].hwType, 0u);

    rebuildLater();
    EXPECT_EQ(canio_channels[0].infoValid, 1u);
    EXPECT_EQ(canio_channels[0].hwType, 59u);
}

TEST_F(ChannelTable, RefreshOneRecord)
{
    simdrv_add_driver_entry("CAN", "CAN", 1, 5, -1);
    int card = simdrv_add_card("CAN", 0, 59, 0, 2);
    ASSERT_EQ(canio_build_channel_list(), 0);
    simdrv_clear_logs();

    EXPECT_EQ(canio_refresh_channel(canio_channel_count), -1);
    EXPECT_EQ(canio_refresh_channel(-1), -1);
    EXPECT_EQ(simdrv_open_attempts(), 0);

    simdrv_set_channel_info(card, 1, "Renamed", 0x33, 0, 0);
    EXPECT_EQ(canio_refresh_channel(1), 0); // inside the window: only a refresh sees it
    EXPECT_STREQ(canio_channels[1].channelName, "Renamed");
    EXPECT_EQ(canio_channels[1].transceiverType, 0x33u);

    simdrv_unplug_card(card);
    clearTrace();
    EXPECT_EQ(canio_refresh_channel(1), 0);
    EXPECT_FALSE(traced("channel 'CAN0b' not available\n")) << "that line is the build's";
    EXPECT_EQ(canio_channels[1].infoValid, 0u);
    EXPECT_EQ(canio_channels[1].transceiverType, 0u);
    EXPECT_EQ(canio_channels[1].timerEligibility, 5u) << "a refresh keeps timerEligibility";
    EXPECT_EQ(canio_channels[0].infoValid, 1u);
}

// MaxCards is an unsigned number of card numbers, and probing stops at a
// bound no installation reaches (256), with a line that says so.
TEST_F(ChannelTable, MaxCardsIsUnsignedAndBounded)
{
    const struct {
        uint32_t maxCards;
        int probed;
        bool cut;
    } cases[] = {
        {3, 3, false},
        {256, 256, false},
        {257, 256, true},
        {0x7FFFFFFFu, 256, true},
        {0x80000000u, 256, true},
        {0xFFFFFFFFu, 256, true},
    };
    for (const auto &c : cases) {
        vdllResetState();
        simdrv_reset();
        simClearDebugLines();
        simdrv_add_driver_entry("CAN", "CAN", -1, -1, -1);
        simRegistrySetDword((std::string(DRIVERS) + "\\CAN").c_str(), "MaxCards", c.maxCards);
        simdrv_add_card("CAN", 1, 59, 0, 1);
        ASSERT_EQ(canio_build_channel_list(), 0) << c.maxCards;
        EXPECT_EQ(opens("\\\\.\\CAN") - 1, c.probed) << c.maxCards << ": card devices, and the channel's";
        EXPECT_EQ(names(), (Names{"CAN1a"})) << c.maxCards;
        const std::string line = "MaxCards " + std::to_string(c.maxCards) + " of 'CAN' cut to 256\n";
        EXPECT_EQ(traced(line), c.cut) << c.maxCards;
    }
}

TEST_F(ChannelTable, MissingDriverKeyIsTriedAgain)
{
    simRegistryClear();
    EXPECT_EQ(canio_build_channel_list(), -1);
    EXPECT_EQ(canio_channel_count, 0);

    bench(1, 1);
    EXPECT_EQ(canio_build_channel_list(), 0);
    EXPECT_EQ(canio_channel_count, 1);
}

TEST_F(ChannelTable, CardWhoseInformationFailsIsSkipped)
{
    bench(2, 1);
    simdrv_inject_fault(SIMDRV_OP_REQUEST, "\\\\.\\CAN0.info", CANIO_GET_CARD_INFO, PLAT_ERROR_GEN_FAILURE, 1);
    ASSERT_EQ(canio_build_channel_list(), 0);
    EXPECT_TRUE(traced("get_card_info() -> 0, 0x1f, 0\n"));
    EXPECT_EQ(names(), (Names{"CAN1a"}));
}

// Probing is done once: a card that appears later needs a new process.
TEST_F(ChannelTable, ProbingIsNotRepeated)
{
    bench(2, 1);
    simdrv_unplug_card(1);
    ASSERT_EQ(canio_build_channel_list(), 0);
    simdrv_replug_card(1);
    rebuildLater();
    EXPECT_EQ(names(), (Names{"CAN0a"}));
}

// More channels than the table holds: the first 32 enter, the rest are
// reported, and nothing is written past the table.
TEST_F(ChannelTable, TableFullStopsAt32)
{
    bench(5, 8);
    ASSERT_EQ(canio_build_channel_list(), 0);
    ASSERT_EQ(canio_channel_count, CANIO_MAX_CHANNELS);
    EXPECT_STREQ(canio_channels[31].deviceName, "CAN3h");
    EXPECT_EQ(canio_find_channel("CAN4a"), -1);
    EXPECT_EQ(tracePrefixCount("channel 'CAN4"), 8);
    EXPECT_TRUE(traced("channel 'CAN4h' not added: channel table full\n"));
    EXPECT_EQ(opens("\\\\.\\CAN4"), 1) << "only the card's information device: no channel that cannot enter is opened";

    simdrv_unplug_card(0); // a channel that goes away keeps its slot
    rebuildLater();
    EXPECT_EQ(canio_channel_count, CANIO_MAX_CHANNELS);
    EXPECT_STREQ(canio_channels[0].deviceName, "CAN0a");
}

// Device names are never cut: a name too long for its init path is refused
// at probing, so two long names alike in their first 31 characters cannot
// share a record.
TEST_F(ChannelTable, DeviceNameTooLongIsRefused)
{
    simdrv_add_driver_entry("A", "ABCDEFGHIJKLMNOPQRST", -1, -1, -1); // "...T0a": 22, fits
    simdrv_add_card("ABCDEFGHIJKLMNOPQRST", 0, 59, 0, 1);
    simdrv_add_driver_entry("B", "LONGDRIVERNAME_OF_CARD_X_ONE", -1, -1, -1);
    simdrv_add_card("LONGDRIVERNAME_OF_CARD_X_ONE", 0, 59, 0, 1);
    simdrv_add_driver_entry("C", "LONGDRIVERNAME_OF_CARD_X_TWO", -1, -1, -1);
    simdrv_add_card("LONGDRIVERNAME_OF_CARD_X_TWO", 0, 59, 0, 1);
    ASSERT_EQ(canio_build_channel_list(), 0);
    EXPECT_EQ(names(), (Names{"ABCDEFGHIJKLMNOPQRST0a"}));
    EXPECT_TRUE(traced("channel 'LONGDRIVERNAME_OF_CARD_X_ONE0a' not added: device name too long\n"));
    EXPECT_TRUE(traced("channel 'LONGDRIVERNAME_OF_CARD_X_TWO0a' not added: device name too long\n"));

    CanioChannel longest = canio_channels[0];
    ASSERT_EQ(canio_open_channel(&longest, 1), 0);
    EXPECT_STREQ(longest.devicePath, "\\\\.\\ABCDEFGHIJKLMNOPQRST0a.init");
    canio_close_channel(&longest);
}

TEST_F(ChannelTable, RegistryTextsThatDoNotFit)
{
    // Stored without a terminator.
    std::string unterminated = std::string(DRIVERS) + "\\Plain";
    simRegistrySetValue(unterminated.c_str(), "DriverName", PLAT_REG_SZ, "CAN", 3);
    simdrv_add_card("CAN", 0, 59, 0, 1);
    // DriverName longer than 99 characters: not cut, the key's name instead.
    std::string wide = std::string(DRIVERS) + "\\Wide";
    simRegistrySetString(wide.c_str(), "DriverName", std::string(120, 'W').c_str());
    simdrv_add_card("Wide", 0, 59, 0, 1);
    // A key name longer than 99 characters cannot be opened by its own name.
    simRegistryCreateKey((std::string(DRIVERS) + "\\" + std::string(110, 'A')).c_str());

    ASSERT_EQ(canio_build_channel_list(), 0);
    EXPECT_EQ(names(), (Names{"CAN0a", "Wide0a"}));
    EXPECT_TRUE(traced("DriverName of 'Wide' too long, using 'Wide'\n"));
    EXPECT_TRUE(traced("driver key 0 skipped: name too long\n"));
}

namespace {

// A broken driver whose one card claims 1000 channels, each of which opens
// and answers every request with zeros.
class WildFile : public SimDeviceFile {
public:
    explicit WildFile(bool info) : info_(info) {}
    bool ioctl(uint32_t code, void *, uint32_t, void *out, uint32_t outSize, uint32_t *bytes, uint32_t *) override
    {
        memset(out, 0, outSize);
        if (info_ && code == CANIO_GET_CARD_INFO && outSize >= cardinfo::SIZE) {
            uint32_t channels = 1000;
            memcpy(static_cast<uint8_t *>(out) + cardinfo::CHANNEL_COUNT, &channels, 4);
        }
        *bytes = outSize;
        return true;
    }
    bool read(void *, uint32_t, uint32_t *, uint32_t *) override { return false; }
    bool write(const void *, uint32_t, uint32_t *, uint32_t *) override { return false; }

private:
    bool info_;
};

class WildDriver : public SimDeviceNamespace {
public:
    SimDeviceFile *open(const char *path, uint32_t *) override
    {
        return new WildFile(strcmp(path, "\\\\.\\WILD0.info") == 0);
    }
};

} // namespace

TEST_F(ChannelTable, WildChannelCountIsBounded)
{
    WildDriver wild;
    simdrv_add_driver_entry("WILD", "WILD", 1, -1, -1);
    simSetDeviceNamespace(&wild);
    ASSERT_EQ(canio_build_channel_list(), 0);
    EXPECT_TRUE(traced("\\\\.\\WILD0.info reports 1000 channels, listing 32\n"));
    EXPECT_EQ(canio_channel_count, CANIO_MAX_CHANNELS);
    EXPECT_STREQ(canio_channels[25].deviceName, "WILD0z");
    simdrv_reset(); // give the namespace back before `wild` goes
}
