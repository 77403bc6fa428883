// Opening a channel's device: the init device, the ordinary instances and the
// platform's rule for a taken instance.
#include <cstring>
#include <string>
#include <vector>

#include "hwaccess/canio.h"
#include "sim_fixture.h"

namespace {

CanioChannel record(const char *deviceName)
{
    CanioChannel channel;
    memset(&channel, 0, sizeof channel);
    strcpy(channel.deviceName, deviceName);
    channel.handle = PLAT_INVALID_HANDLE;
    return channel;
}

class DeviceTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        simdrv_add_card("CAN", 0, 59, 0, 1);
    }
    void TearDown() override
    {
        for (PlatHandle h : others)
            platCloseHandle(h);
        EXPECT_EQ(simdrv_open_handles(), 0) << "a device was left open";
        SimTest::TearDown();
    }
    // Another client takes the device at `path`.
    void take(const std::string &path)
    {
        PlatHandle h = platCreateFile(path.c_str());
        ASSERT_NE(h, PLAT_INVALID_HANDLE) << path;
        others.push_back(h);
    }
    void takeInstances(int last)
    {
        for (int i = 2; i <= last; ++i)
            take("\\\\.\\CAN0a." + std::to_string(i));
    }
    std::vector<PlatHandle> others;
};

struct OpenCase {
    const char *name;
    SimPlatform platform;
    const char *deviceName;
    int initAccess;
    int takenUpTo;    // instances 2..takenUpTo held by other clients
    bool initHeld;    // the init device held by another client
    uint32_t fault2;  // instance 2 fails its open with this error (0: none)
    const char *path; // devicePath afterwards
    int status;       // VSUCCESS: the open succeeds; else canio_map_error
    int attempts;
};

const OpenCase openCases[] = {
    {"NtTakenInstancesSkipped", SimPlatform::NT, "CAN0a", 0, 3, false, 0, "\\\\.\\CAN0a.4", VSUCCESS, 3},
    {"NtEveryInstanceTaken", SimPlatform::NT, "CAN0a", 0, 127, false, 0, "\\\\.\\CAN0a.127", VERR_INVALID_ACCESS, 126},
    {"NtMissingDeviceNotRetried", SimPlatform::NT, "CAN9a", 0, 0, false, 0, "\\\\.\\CAN9a.2", VERR_HW_NOT_PRESENT, 1},
    {"InitDeviceFree", SimPlatform::NT, "CAN0a", 1, 3, false, 0, "\\\\.\\CAN0a.init", VSUCCESS, 1},
    {"InitDeviceHeldElsewhere", SimPlatform::NT, "CAN0a", 1, 0, true, 0, "\\\\.\\CAN0a.init", VERR_INVALID_ACCESS, 1},
    {"Win9xTakenInstancesSkipped", SimPlatform::Win9x, "CAN0a", 0, 3, false, 0, "\\\\.\\CAN0a.4", VSUCCESS, 3},
    {"Win9xAccessDeniedStops", SimPlatform::Win9x, "CAN0a", 0, 0, false, PLAT_ERROR_ACCESS_DENIED, "\\\\.\\CAN0a.2",
     VERR_INVALID_ACCESS, 1},
    {"Win9xMissingDeviceTriesEveryInstance", SimPlatform::Win9x, "CAN9a", 0, 0, false, 0, "\\\\.\\CAN9a.127",
     VERR_HW_NOT_PRESENT, 126},
    {"Win32sNeverRetries", SimPlatform::Win32s, "CAN0a", 0, 2, false, 0, "\\\\.\\CAN0a.2", VERR_INVALID_ACCESS, 1},
    {"OtherPlatformRetriesAsNt", SimPlatform::Other, "CAN0a", 0, 3, false, 0, "\\\\.\\CAN0a.4", VSUCCESS, 3},
    {"UnreadablePlatformRetriesAsNt", SimPlatform::Unreadable, "CAN0a", 0, 3, false, 0, "\\\\.\\CAN0a.4", VSUCCESS, 3},
    // Reading the platform fails with an error of its own; the caller must
    // still see why the open failed.
    {"UnreadablePlatformKeepsTheOpenError", SimPlatform::Unreadable, "CAN9a", 0, 0, false, 0, "\\\\.\\CAN9a.2",
     VERR_HW_NOT_PRESENT, 1},
};

void PrintTo(const OpenCase &c, std::ostream *os) { *os << c.name; }

} // namespace

// Each case is a test of its own, so each starts with the retry rule unsettled.
class OpenChannel : public DeviceTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenChannel, InstanceRule)
{
    const OpenCase &c = GetParam();
    simSetPlatform(c.platform);
    takeInstances(c.takenUpTo);
    if (c.initHeld)
        take("\\\\.\\CAN0a.init");
    if (c.fault2)
        simdrv_inject_fault(SIMDRV_OP_OPEN, "\\\\.\\CAN0a.2", 0, c.fault2, 1);
    simdrv_clear_logs();

    CanioChannel channel = record(c.deviceName);
    int result = canio_open_channel(&channel, c.initAccess);
    EXPECT_STREQ(channel.devicePath, c.path);
    EXPECT_EQ(simdrv_open_attempts(), c.attempts);
    if (c.status == VSUCCESS) {
        ASSERT_EQ(result, 0);
        EXPECT_NE(channel.handle, PLAT_INVALID_HANDLE);
        EXPECT_EQ(channel.isOpen, 1u);
        EXPECT_EQ(channel.initAccess, c.initAccess ? 1u : 0u);
        EXPECT_EQ(canio_close_channel(&channel), 0);
        EXPECT_EQ(channel.isOpen, 0u);
    } else {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(channel.handle, PLAT_INVALID_HANDLE);
        EXPECT_EQ(channel.isOpen, 0u);
        EXPECT_EQ(canio_map_error(), c.status);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenChannel, ::testing::ValuesIn(openCases),
                         [](const ::testing::TestParamInfo<OpenCase> &info) { return std::string(info.param.name); });

TEST_F(DeviceTest, EveryAttemptIsPrintedWithItsError)
{
    takeInstances(3);
    CanioChannel channel = record("CAN0a");
    ASSERT_EQ(canio_open_channel(&channel, 0), 0);
    std::vector<std::string> expected = {"\\\\.\\CAN0a.2 -> 5\n", "\\\\.\\CAN0a.3 -> 5\n", "\\\\.\\CAN0a.4 -> 0\n"};
    EXPECT_EQ(trace(), expected);
    canio_close_channel(&channel);
}

// The rule is settled at the first failed ordinary open and kept, even if
// the platform would now answer otherwise.
TEST_F(DeviceTest, RetryRuleSettledOnce)
{
    takeInstances(2);
    CanioChannel first = record("CAN0a");
    ASSERT_EQ(canio_open_channel(&first, 0), 0); // settles NT: 3 after a denied 2
    EXPECT_STREQ(first.devicePath, "\\\\.\\CAN0a.3");

    simSetPlatform(SimPlatform::Win9x); // a taken instance now reads as file not found
    CanioChannel second = record("CAN0a");
    simdrv_clear_logs();
    EXPECT_EQ(canio_open_channel(&second, 0), -1);
    EXPECT_EQ(canio_map_error(), VERR_HW_NOT_PRESENT);
    EXPECT_EQ(simdrv_open_attempts(), 1) << "a taken instance read as not found is not retried under NT's rule";
    canio_close_channel(&first);
}

// Win32s leaves both flags 0, so the platform is asked again next time.
TEST_F(DeviceTest, Win32sAsksAgain)
{
    simSetPlatform(SimPlatform::Win32s);
    takeInstances(2);
    CanioChannel channel = record("CAN0a");
    EXPECT_EQ(canio_open_channel(&channel, 0), -1);

    simSetPlatform(SimPlatform::NT);
    EXPECT_EQ(canio_open_channel(&channel, 0), 0);
    EXPECT_STREQ(channel.devicePath, "\\\\.\\CAN0a.3");
    canio_close_channel(&channel);
}

TEST_F(DeviceTest, DetectOsTable)
{
    const struct {
        SimPlatform platform;
        int kind;
    } cases[] = {{SimPlatform::Win32s, 0},
                 {SimPlatform::Win9x, 1},
                 {SimPlatform::NT, 2},
                 {SimPlatform::Other, 3},
                 {SimPlatform::Unreadable, -1}};
    for (const auto &c : cases) {
        simSetPlatform(c.platform);
        EXPECT_EQ(canio_detect_os(), c.kind);
    }
}

TEST_F(DeviceTest, CloseTwiceIsHarmless)
{
    CanioChannel channel = record("CAN0a");
    ASSERT_EQ(canio_open_channel(&channel, 0), 0);
    EXPECT_EQ(simdrv_open_handles(), 1);
    EXPECT_EQ(canio_close_channel(&channel), 0);
    EXPECT_EQ(canio_close_channel(&channel), 0);
    EXPECT_EQ(channel.handle, PLAT_INVALID_HANDLE);
    EXPECT_EQ(simdrv_open_handles(), 0);
}

// A name whose path cannot fit devicePath is not opened under a cut path,
// which would name another device.
TEST_F(DeviceTest, NameTooLongForThePathIsNotOpened)
{
    CanioChannel channel = record("ABCDEFGHIJKLMNOPQRSTUVW"); // 23: the init path needs 32 characters
    simdrv_clear_logs();
    EXPECT_EQ(canio_open_channel(&channel, 1), -1);
    EXPECT_EQ(simdrv_open_attempts(), 0);
    EXPECT_EQ(canio_map_error(), VERR_HW_NOT_PRESENT);
    EXPECT_EQ(channel.handle, PLAT_INVALID_HANDLE);
}
