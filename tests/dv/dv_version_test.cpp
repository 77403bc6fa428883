// Loading the driver, the application table, the classic version query,
// the module's parameters and the dv error of a service status.
#include "dv_fixture.h"
#include "services/vcan.h"

namespace {

// Adds nothing to DvTest; it only gives these tests a suite name of their own.
class DvVersionTest : public DvTest {};

TEST_F(DvVersionTest, DriverTypeLoadsOnceAndPrintsOnce)
{
    EXPECT_EQ(dvDriverType(), DV_DRIVER_TYPE);
    // The second call finds the driver loaded and repeats the answer without loading or printing
    // again.
    EXPECT_EQ(dvDriverType(), DV_DRIVER_TYPE);
    EXPECT_EQ(traceCount("dvDriverType: mirvak_pellox.dll loaded\n"), 1);
    EXPECT_EQ(traceCount("LoadDriver...\n"), 1);
}

TEST_F(DvVersionTest, DriverTypeFailsWhileThePlatformCannotBeRead)
{
    ASSERT_EQ(simdrv_set_platform(SIMDRV_PLATFORM_UNREADABLE), 1);
    EXPECT_EQ(dvDriverType(), -1);
    EXPECT_EQ(dvError(), DV_ERR_NOT_LOADED);
    // A failed load isn't remembered: once the platform can be read, the next call tries again and
    // succeeds.
    ASSERT_EQ(simdrv_set_platform(SIMDRV_PLATFORM_NT), 1);
    EXPECT_EQ(dvDriverType(), DV_DRIVER_TYPE);
}

TEST_F(DvVersionTest, VersionQueriesBeforeTheDriverIsLoadedChangeNothing)
{
    assignClassic();
    DvVersion v = {};
    // 4 is Pendra, which has a queue size of its own. A choice made in spite of the failure would
    // therefore show up at the end of this test.
    v.appid = 4;
    EXPECT_EQ(dvGetVersion(&v), 0);
    EXPECT_EQ(dvError(), DV_ERR_NOT_LOADED);
    // appid is an input that a successful query sets to 0, so the 4 still standing here means that
    // the record wasn't written.
    EXPECT_EQ(field(v.appid), 4u);
    EXPECT_EQ(field(v.word2), 0u);

    DvExtVersion x = {};
    x.flags = DV_EXTVER_APPID;
    x.appid = 4;
    x.nchan = 9;
    EXPECT_EQ(dvextGetVersion(&x), 0);
    EXPECT_EQ(dvError(), DV_ERR_NOT_LOADED);
    EXPECT_EQ(field(x.flags), DV_EXTVER_APPID);
    EXPECT_EQ(field(x.nchan), 9);

    // A null record too: the driver is the first thing missing.
    for (int32_t (*query)() : {+[] { return dvGetVersion(nullptr); }, +[] { return dvextGetVersion(nullptr); }}) {
        // Without this the second query could pass on the error left by the first.
        clearError();
        EXPECT_EQ(query(), 0);
        EXPECT_EQ(dvError(), DV_ERR_NOT_LOADED);
    }
    // Neither chose Pendra: the next set-up is Default's, with its queue.
    assign("Default", 0, KORVIX_A);
    assign("Default", 1, KORVIX_B);
    ASSERT_EQ(dvDriverType(), DV_DRIVER_TYPE);
    // Runs without any successful query, on the application that holds from the beginning. A queue
    // of 4096 instead of 512 would mean that Pendra had been chosen.
    ASSERT_EQ(measureInit(chip1000(), chip1000()), 1);
    SimdrvClientState client = portClient(KORVIX_A);
    EXPECT_STREQ(client.appName, "Default");
    EXPECT_EQ(client.queueSize, 512u);
}

// The application the host names reaches the port: its name is registered
// with the driver and its queue size given to the port's queue.
TEST_F(DvVersionTest, ApplicationIdSelectsNameKindAndQueueSize)
{
    // 16 is answered like 1. 0, 5 and 17 aren't known and fall back to Default, so an odd number
    // is not an error.
    struct Case {
        uint32_t appid;
        const char *appName;
        bool registry;
        uint32_t queueSize;
    } cases[] = {
        {1, "Lyrax", true, 512},  {2, "Ostrin", true, 512},   {3, "Default", false, 512}, {4, "Pendra", true, 4096},
        {16, "Lyrax", true, 512}, {0, "Default", false, 512}, {5, "Default", false, 512}, {17, "Default", false, 512},
    };
    // Default gets an assignment as well. Its query doesn't need one, but the set-up would find no
    // channel without it.
    for (const char *app : {"Lyrax", "Ostrin", "Pendra", "Default"}) {
        assign(app, 0, KORVIX_A);
        assign(app, 1, KORVIX_B);
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.appid);
        // The new query forgets the masks, so the set-up opens a new port.
        ASSERT_EQ(queryVersion(c.appid), 1);
        EXPECT_EQ(dvState.appKind != 0, c.registry); // looked at directly: no export tells
        ASSERT_EQ(measureInit(chip1000(), chip1000()), 1);
        SimdrvClientState client = portClient(KORVIX_A);
        EXPECT_STREQ(client.appName, c.appName);
        EXPECT_EQ(client.queueSize, c.queueSize);
    }
}

TEST_F(DvVersionTest, VersionRecordHoldsTheFixedValuesAndTheDriverVersion)
{
    assignClassic();
    DvVersion v;
    // Fills the record with a pattern, so that a field the query skips can't pass for a written 0;
    // this matters most for appid, which has to come back as 0.
    std::memset(&v, 0xA5, sizeof v);
    v.appid = 1;
    ASSERT_EQ(queryVersion(1, &v), 1);
    // The high byte counts hundreds and the low byte is added: 4 * 100 + 0x40 (64) = 464.
    EXPECT_EQ(field(v.driverVersion), 464u); // 0x0440
    EXPECT_EQ(field(v.word2), 130u);
    EXPECT_EQ(field(v.word4), 2u);
    EXPECT_EQ(field(v.appid), 0u);
    EXPECT_EQ(field(v.word12), 1000u);
    EXPECT_EQ(field(v.word16), 1000u);
}

TEST_F(DvVersionTest, RegistryApplicationWithoutAssignmentIsNotConfigured)
{
    assign("Lyrax", 0, KORVIX_A); // achan 1 missing
    DvVersion v = {};
    EXPECT_EQ(queryVersion(1, &v), 0);
    EXPECT_EQ(dvError(), DV_ERR_NOT_CONFIGURED);
    // The failing query has already filled in the fixed values, but not the driver version, which
    // is still the 0 from above.
    EXPECT_EQ(field(v.word2), 130u);
    EXPECT_EQ(field(v.driverVersion), 0u);
    // Lyrax was chosen all the same: its set-up runs once achan 1 is there.
    assign("Lyrax", 1, KORVIX_B);
    ASSERT_EQ(measureInit(chip1000(), chip1000()), 1);
    EXPECT_STREQ(portClient(KORVIX_A).appName, "Lyrax");
    // An application that keeps no assignment does not look for one.
    EXPECT_EQ(queryVersion(3, &v), 1);
    EXPECT_EQ(field(v.driverVersion), 464u);
}

TEST_F(DvVersionTest, VersionQueryForgetsTheMappingButKeepsThePort)
{
    classicMeasurement();
    // The line mode command below depends on the transceivers, so they are reported before it is
    // sent.
    reportTransceivers(5, 251);
    DvCommand wakeup;
    std::memset(&wakeup, 0, sizeof wakeup);
    wakeup.code = DV_CMD_LINE_MODE;
    wakeup.payload.lineMode.lineMode = 0x01; // achan 0's transmissions carry WAKEUP
    ASSERT_EQ(dvPutCommand(&wakeup), 1);
    DvCommand message;
    std::memset(&message, 0, sizeof message);
    message.payload.msg.channel = 1;
    ASSERT_EQ(dvPutCommand(&message), 1);
    // The message went out with no flags of its own. WAKEUP in what was written proves that the
    // line mode took effect, so there is something for the query to forget.
    ASSERT_EQ(written(device(KORVIX_A)).back().payload.msg.flags, TX | WAKEUP);
    const int opens = portOpens();
    ASSERT_EQ(queryVersion(), 1);
    EXPECT_TRUE(portOpen());
    EXPECT_EQ(portOpens(), opens);
    // Forgotten as the next set-up finds it; looked at directly.
    for (int achan = 0; achan < MPX_MAX_ACHANS; achan++) {
        EXPECT_EQ(dvState.achans[achan].hwMask, 0u);
        EXPECT_EQ(dvState.achans[achan].physIndex, -1);
        EXPECT_EQ(dvState.achans[achan].hwType, 0u);
        EXPECT_EQ(dvState.achans[achan].txWakeup, 0u);
    }
    SimdrvClientState client;
    // The driver still has a client on the device, so the port is really kept and not just its
    // handle.
    EXPECT_EQ(simdrv_client_state(device(KORVIX_A).c_str(), &client), 1);
}

TEST_F(DvVersionTest, NullVersionRecordIsAWrongParameter)
{
    // Loading comes first, since a missing driver is reported before a null record.
    ASSERT_EQ(dvDriverType(), DV_DRIVER_TYPE);
    EXPECT_EQ(dvGetVersion(nullptr), 0);
    EXPECT_EQ(dvError(), DV_ERR_WRONG_PARAMETER);
    clearError();
    EXPECT_EQ(dvextGetVersion(nullptr), 0);
    EXPECT_EQ(dvError(), DV_ERR_WRONG_PARAMETER);
}

TEST_F(DvVersionTest, BoardInitClearsItsOneFieldAndDownloadIgnoresItsWord)
{
    uint8_t board[8];
    // The pattern shows which bytes are touched: offsets 4 and 5 become 0 and the six around them
    // keep 0xAA.
    std::memset(board, 0xAA, sizeof board);
    EXPECT_EQ(dvBoardInit(board), 1);
    const uint8_t expected[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0, 0, 0xAA, 0xAA};
    EXPECT_EQ(std::memcmp(board, expected, sizeof board), 0);
    EXPECT_EQ(dvBoardInit(nullptr), 1);
    EXPECT_EQ(dvDownload(0xFFFFFFFFu), 1);
}

TEST_F(DvVersionTest, ModuleParametersResultByHostVersion)
{
    // The pairs stand on either side of the limits: up to 210 the answer is 0, from 211 it is 2,
    // and 310 alone gives 1.
    const struct {
        int32_t hostVersion;
        int32_t result;
    } cases[] = {{-1, 0}, {210, 0}, {211, 2}, {309, 2}, {310, 1}, {311, 2}, {400, 2}};
    for (const auto &c : cases)
        EXPECT_EQ(CANDRVGetModuleParameters(nullptr, 0, nullptr, 0, c.hostVersion), c.result) << c.hostVersion;
}

TEST_F(DvVersionTest, ModuleParametersFillTheBuffersTheyAreGiven)
{
    simSetModuleFileName("/opt/host/libmirvak_pellox.so");
    char name[64];
    // One buffer may be left out as null with size 0 while the other is filled.
    EXPECT_EQ(CANDRVGetModuleParameters(name, sizeof name, nullptr, 0, 310), 1);
    EXPECT_STREQ(name, "/opt/host/libmirvak_pellox.so");

    // The size counts the closing NUL: 5 leaves room for four characters, 12 holds the eleven of
    // the text exactly, and 1 leaves the NUL alone.
    const struct {
        int32_t size;
        const char expected[16];
    } cases[] = {
        {1, {'\0', 'x', 'x'}},
        {5, {'J', 'a', 'n', ' ', '\0', 'x', 'x'}},
        {12, "Jan 19 2011"},
        {15, "Jan 19 2011\0\0\0"}, // the rest filled with NUL
    };
    for (const auto &c : cases) {
        char date[16];
        std::memset(date, 'x', sizeof date);
        CANDRVGetModuleParameters(nullptr, 0, date, c.size, 400);
        EXPECT_EQ(std::memcmp(date, c.expected, static_cast<size_t>(c.size)), 0) << c.size;
        // The byte just behind the given size must keep its x. The largest size is 15, so this
        // still lies inside the 16 bytes of date.
        EXPECT_EQ(date[c.size], 'x') << c.size;
    }
    char untouched[4] = {'x', 'x', 'x', 'x'};
    // Sizes of 0 and below write nothing, not even a NUL.
    CANDRVGetModuleParameters(nullptr, 0, untouched, 0, 400);
    CANDRVGetModuleParameters(nullptr, 0, untouched, -3, 400);
    EXPECT_EQ(std::memcmp(untouched, "xxxx", 4), 0);
}

TEST_F(DvVersionTest, ServiceStatusBecomesADvError)
{
    // Several statuses share an error, and those without an entry of their own end in
    // DV_ERR_GENERAL, success among them.
    const struct {
        int status;
        int32_t error;
    } cases[] = {
        {VERR_QUEUE_IS_EMPTY, DV_ERR_QUEUE_EMPTY},
        {VERR_QUEUE_IS_FULL, DV_ERR_QUEUE_FULL},
        {VERR_TX_NOT_POSSIBLE, DV_ERR_TX_NOT_POSSIBLE},
        {VERR_WRONG_PARAMETER, DV_ERR_WRONG_PARAMETER},
        {VERR_INVALID_ACCESS, DV_ERR_INVALID_ACCESS},
        {VERR_NOT_IMPLEMENTED, DV_ERR_NOT_IMPLEMENTED},
        {VERR_HW_NOT_READY, DV_ERR_NOT_LOADED},
        {VERR_CMD_TIMEOUT, DV_ERR_TX_NOT_POSSIBLE},
        {VERR_HW_NOT_PRESENT, DV_ERR_NOT_LOADED},
        {VERR_CANNOT_OPEN_DRIVER, DV_ERR_NOT_CONFIGURED},
        {VSUCCESS, DV_ERR_GENERAL},
        {VERR_PORT_IS_OFFLINE, DV_ERR_GENERAL},
        {VERROR, DV_ERR_GENERAL},
    };
    // Any handle but -1 would do: the status is looked at only when there seems to be a port, and
    // none is opened here.
    dvState.portHandle = 0;
    for (const auto &c : cases) {
        vcanLastStatus = c.status;
        dvSetErrorFromStatus();
        EXPECT_EQ(dvError(), c.error) << c.status;
    }
    // Without a port the status is not looked at.
    dvState.portHandle = -1;
    // This status has an error of its own, so DV_ERR_GENERAL shows that the missing port was
    // noticed first.
    vcanLastStatus = VERR_QUEUE_IS_FULL;
    dvSetErrorFromStatus();
    EXPECT_EQ(dvError(), DV_ERR_GENERAL);
}

} // namespace
