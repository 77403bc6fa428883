/*
 * Follows a port from opening to closing. An open takes a slot in vcanPorts, opens a device for
 * each channel in the mask, joins the devices to one receive queue, registers the application name
 * and picks a timer channel; closing releases the devices and frees the slot. The tests compare
 * the slot table, the library-wide status and what the driver recorded for each client. The
 * failing opens fall into three groups: those refused before a slot is taken, those that keep a
 * port because some channel opened, and those that give the slot back because none did.
 */
#include <string>

#include "services_fixture.h"

namespace {

class Ports : public ServicesTest {
protected:
    // Each open of a channel has its own instance number in the path, so when several ports share
    // a channel the path decides whose state is read.
    static SimdrvClientState client(const std::string &path)
    {
        SimdrvClientState state{};
        EXPECT_EQ(simdrv_client_state(path.c_str(), &state), 1) << path << " is not open";
        return state;
    }
};

TEST_F(Ports, QueueSizeIsNormalisedOnTheFirstDevice)
{
    oneCard(1);
    // Zero and negative sizes become the default of 1024, sizes from 1 to 15 are raised to 16, and
    // larger ones pass unchanged.
    const struct {
        int32_t asked;
        uint32_t sent;
    } cases[] = {{0, 1024}, {-5, 1024}, {1, 16}, {15, 16}, {16, 16}, {5000, 5000}};
    for (const auto &c : cases) {
        int32_t port = openPort(0x1, "q", nullptr, c.asked);
        ASSERT_EQ(port, 0) << c.asked;
        EXPECT_EQ(lastWord(device("CAN0a"), CANIO_SET_RX_QUEUE_SIZE), c.sent) << c.asked;
        EXPECT_EQ(client(device("CAN0a")).queueSize, c.sent) << c.asked;
        // Closing in each round gives slot 0 and the same device path back to the next case.
        vcanClosePort(port);
    }
}

TEST_F(Ports, MaskOverChannelsZeroAndTwoJoinsOneQueueAndTellsEachItsIndex)
{
    oneCard(3);
    RxRing *ring = nullptr;
    int32_t port = openPort(0x5, "app", nullptr, 64, &ring);
    ASSERT_EQ(port, 0);
    EXPECT_EQ(vcanGetState(port), VSUCCESS);
    EXPECT_EQ(simdrv_open_handles(), 2);
    // The first channel opened owns the queue, and its handle stands for the queue in later
    // requests such as locking or notification.
    EXPECT_EQ(vcanPorts[port].queueHandle, vcanPorts[port].channels[0].handle);
    EXPECT_EQ(vcanPorts[port].channels[1].isOpen, 0u);

    SimdrvClientState first = client(device("CAN0a"));
    SimdrvClientState third = client(device("CAN0c"));
    EXPECT_EQ(first.channelIndex, 0u);
    EXPECT_EQ(third.channelIndex, 2u);
    EXPECT_EQ(first.queueId, third.queueId);
    // Only the first device creates the queue, so only that one is told a size; the third channel
    // just joins.
    EXPECT_EQ(requestCount(device("CAN0a"), CANIO_GET_RX_QUEUE), 1);
    EXPECT_EQ(requestCount(device("CAN0c"), CANIO_REUSE_RX_QUEUE), 1);
    EXPECT_EQ(requestCount(device("CAN0c"), CANIO_SET_RX_QUEUE_SIZE), 0);

    ASSERT_NE(ring, nullptr);
    // The ring has one slot more than the 64 events asked for.
    EXPECT_EQ(ring->slotCount, 65u);
    EXPECT_EQ(first.ringMapped, 1u);
}

TEST_F(Ports, QueueJoinFallsBackToTheLongReferenceUnderA64BitKernel)
{
    oneCard(2);
    simdrv_set_64bit_kernel(1);
    ASSERT_EQ(openPort(0x3), 0);
    // Equal queue ids show that the join worked, whichever form of reference carried it.
    EXPECT_EQ(client(device("CAN0a")).queueId, client(device("CAN0b")).queueId);
}

// A ring that cannot be mapped is no failure of the open: the measurement
// interface reads such a port's events from its device.
TEST_F(Ports, RingThatCannotBeMappedLeavesTheDeviceRead)
{
    oneCard(1);
    // The fault stays active, so the explicit mapping below fails as well as the one during the
    // open.
    simdrv_inject_fault(SIMDRV_OP_REQUEST, device("CAN0a").c_str(), CANIO_MAP_RX_QUEUE, PLAT_ERROR_GEN_FAILURE, 0);
    int32_t port = -1;
    ASSERT_EQ(vcanOpenPort(&port, "app", 0x1, nullptr, 64), 1);
    EXPECT_EQ(vcanMapPortRing(port), 0);
    EXPECT_EQ(portRxRing(port), nullptr);
    // Asking for the chip state produces an event, so there is something to read without a ring.
    vcanRequestChipState(port, 0x1);
    VcanEvent *event = nullptr;
    ASSERT_EQ(vcanReadEvent(port, &event), 1);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->tag, CHIP_STATE);
    EXPECT_EQ(vcanClosePort(port), 1);
}

TEST_F(Ports, RefusedInitDeviceFallsBackToAnOrdinaryInstance)
{
    oneCard(2);
    // Another client takes the init instance of the first channel before the port asks for it. The
    // handle is the test's own and is not released by the port.
    PlatHandle holder = platCreateFile(device("CAN0a", 1).c_str());
    ASSERT_NE(holder, PLAT_INVALID_HANDLE);

    // Init access is asked for on both channels, 0x3, and granted on the second only, 0x2. A
    // caller must read this value back, since the open succeeds either way.
    uint32_t permission = 0x3;
    int32_t port = openPort(0x3, "app", &permission);
    EXPECT_EQ(port, 0);
    EXPECT_EQ(vcanGetState(port), VSUCCESS);
    EXPECT_EQ(permission, 0x2u) << "init access only where granted";
    EXPECT_EQ(client(device("CAN0a")).initAccess, 0u);
    EXPECT_EQ(client(device("CAN0b", 1)).initAccess, 1u);
    platCloseHandle(holder);
}

TEST_F(Ports, TimerGoesToTheMostEligibleOpenChannel)
{
    // One channel per driver; the driver entry gives its TimerEligibility.
    const char *drivers[] = {"A", "B", "C", "D", "E"};
    // The highest value wins and a tie goes to the lower channel: mask 0x06 has two channels with
    // 2 and picks channel 1, while 0x05 skips channel 0 for channel 2. Zero means not eligible, so
    // 0x18 ends with -1.
    const int32_t eligibility[] = {1, 2, 2, 0, 0};
    for (int d = 0; d < 5; d++) {
        simdrv_add_driver_entry(drivers[d], drivers[d], 1, eligibility[d], 0);
        simdrv_add_card(drivers[d], 0, 59, static_cast<uint32_t>(d), 1);
    }
    load();
    const struct {
        uint32_t mask;
        int32_t timer;
    } cases[] = {{0x03, 1}, {0x06, 1}, {0x18, -1}, {0x05, 2}, {0x09, 0}};
    for (const auto &c : cases) {
        int32_t port = openPort(c.mask);
        ASSERT_EQ(port, 0);
        EXPECT_EQ(vcanPorts[port].timer_channel, c.timer) << std::hex << c.mask;
        EXPECT_TRUE(traced("timer_channel = " + std::to_string(c.timer) + "\n"));
        if (c.timer < 0) {
            // The setter returns 0 here but leaves VSUCCESS behind. The preset failure proves that
            // the status was cleared and not merely left alone.
            vcanLastStatus = VERR_HW_NOT_READY;
            EXPECT_EQ(vcanSetTimerRate(port, 100), 0) << "no timer channel";
            EXPECT_EQ(vcanGetState(port), VSUCCESS);
        }
        vcanClosePort(port);
    }
}

TEST_F(Ports, RefusedApplicationNameMovesEveryChannelToTheNextSuffix)
{
    oneCard(2);
    // Another client holds "Tool" on the second channel only.
    ASSERT_EQ(openPort(0x2, "Tool"), 0);
    // The first channel accepts "Tool" and the second refuses it. The walk then starts over with
    // "Tool.1" on both, so that one port does not end up with two names.
    ASSERT_EQ(openPort(0x3, "Tool"), 1);
    auto names = requests(device("CAN0a"), CANIO_SET_APP_NAME);
    ASSERT_EQ(names.size(), 2u) << "the walk starts again at the first channel";
    EXPECT_STREQ(reinterpret_cast<const char *>(names[0].data()), "Tool");
    EXPECT_STREQ(reinterpret_cast<const char *>(names[1].data()), "Tool.1");
    EXPECT_STREQ(client(device("CAN0a")).appName, "Tool.1");
    // On this channel the first port already holds instance 2, so the second port is instance 3;
    // on CAN0a the second port is the first client.
    EXPECT_STREQ(client(device("CAN0b", 3)).appName, "Tool.1");
    EXPECT_EQ(vcanGetState(1), VSUCCESS) << "the name never fails the open";

    // A third port finds "Tool" and "Tool.1" held and goes on to ".2".
    ASSERT_EQ(openPort(0x3, "Tool"), 2);
    EXPECT_STREQ(client(device("CAN0a", 3)).appName, "Tool.2");
    EXPECT_STREQ(client(device("CAN0b", 4)).appName, "Tool.2");
}

TEST_F(Ports, NameIsCutTo64AndTo54BeforeItsSuffix)
{
    oneCard(1);
    const std::string sixty(60, 'n');
    ASSERT_EQ(openPort(0x1, sixty.c_str()), 0);
    EXPECT_EQ(std::string(client(device("CAN0a")).appName), sixty);

    simdrv_refuse_app_name(sixty.c_str(), 1);
    // Sixty characters fit within 64, but the refusal calls for a suffix. The name is then cut to
    // 54 before ".1" is added, which makes 56.
    ASSERT_EQ(openPort(0x1, sixty.c_str()), 1);
    EXPECT_EQ(std::string(client(device("CAN0a", 3)).appName), std::string(54, 'n') + ".1");

    const std::string seventy(70, 's');
    // Seventy characters are cut to 64. No refusal comes in between, so no suffix is added.
    ASSERT_EQ(openPort(0x1, seventy.c_str()), 2);
    EXPECT_EQ(std::string(client(device("CAN0a", 4)).appName), std::string(64, 's'));
}

TEST_F(Ports, NameRefusedUpToTheLastSuffixIsGivenUp)
{
    oneCard(1);
    // A null name makes the simulator refuse whatever name it is sent.
    simdrv_refuse_app_name(nullptr, 1);
    int32_t port = openPort(0x1, "x");
    EXPECT_EQ(port, 0);
    EXPECT_EQ(vcanGetState(port), VSUCCESS);
    auto names = requests(device("CAN0a"), CANIO_SET_APP_NAME);
    // One plain name plus 99 suffixes makes 100 requests, so index 99 holds "x.99". The open still
    // succeeds and the client is left without a name.
    ASSERT_EQ(names.size(), 100u) << "the name and .1 to .99, whose refusal is ignored";
    EXPECT_STREQ(reinterpret_cast<const char *>(names[99].data()), "x.99");
    EXPECT_STREQ(client(device("CAN0a")).appName, "");
}

TEST_F(Ports, NullNameRegistersNothing)
{
    oneCard(1);
    ASSERT_EQ(openPort(0x1, nullptr), 0);
    EXPECT_TRUE(traced("vcanOpenPort app='(null)' chanMask=0x1\n"));
    EXPECT_EQ(requestCount(device("CAN0a"), CANIO_SET_APP_NAME), 0);
}

TEST_F(Ports, ClosedSlotIsTakenAgainBelowTheHighWaterMark)
{
    oneCard(1);
    for (int expected = 0; expected < 3; expected++)
        EXPECT_EQ(openPort(0x1), expected);
    // vcanPortsUsed marks the highest slot ever taken plus one and is not a count of open ports,
    // so it stays at 3. The next open fills the gap at 1, and the one after that takes slot 3 and
    // raises the mark to 4.
    EXPECT_EQ(vcanClosePort(1), 1);
    EXPECT_EQ(vcanPortsUsed, 3);
    EXPECT_EQ(openPort(0x1), 1);
    EXPECT_EQ(openPort(0x1), 3);
    EXPECT_EQ(vcanPortsUsed, 4);
}

TEST_F(Ports, CloseReleasesEveryDeviceAndRefusesTheHandleAfterwards)
{
    oneCard(2);
    int32_t port = openPort(0x3);
    ASSERT_EQ(simdrv_open_handles(), 2);
    EXPECT_EQ(vcanClosePort(port), 1);
    EXPECT_EQ(simdrv_open_handles(), 0);
    EXPECT_TRUE(traced("vcanClosePort ph=0\n"));
    // A handle is just the slot number. It is refused while the slot is free, but becomes valid
    // again for the new port once another open takes that slot.
    EXPECT_EQ(vcanClosePort(port), 0);
    EXPECT_EQ(vcanGetState(port), VERR_INVALID_PORT);
}

TEST_F(Ports, SeventeenthOpenFailsWithoutTouchingTheStatus)
{
    oneCard(1);
    for (int i = 0; i < MPX_MAX_PORTS; i++)
        ASSERT_EQ(openPort(0x1), i);
    // A full table changes neither the handle nor the status, so the caller learns of it from the
    // return value alone; vcanGetState would report an older result.
    vcanLastStatus = VERR_HW_NOT_READY;
    int32_t port = -7;
    EXPECT_EQ(vcanOpenPort(&port, "x", 0x1, nullptr, 0), 0);
    EXPECT_EQ(port, -7);
    EXPECT_EQ(vcanLastStatus, VERR_HW_NOT_READY);
}

TEST_F(Ports, NullHandleOrEmptyMaskTakesNoSlot)
{
    oneCard(1);
    vcanLastStatus = VERR_HW_NOT_READY;
    // Both arguments are checked before a slot is taken or a device is opened, so the used mark
    // and the number of open attempts stay at 0.
    EXPECT_EQ(vcanOpenPort(nullptr, "x", 0x1, nullptr, 0), 0);
    int32_t port = -7;
    EXPECT_EQ(vcanOpenPort(&port, "x", 0, nullptr, 0), 0);
    EXPECT_EQ(port, -7);
    EXPECT_EQ(vcanLastStatus, VERR_HW_NOT_READY);
    EXPECT_EQ(vcanPortsUsed, 0);
    EXPECT_EQ(simdrv_open_attempts(), 0);
}

TEST_F(Ports, FailingChannelFailsTheOpenButLeavesAUsablePort)
{
    simdrv_add_driver_entry("CAN", "CAN", 2, 1, 0);
    simdrv_add_card("CAN", 0, 59, 0, 1);
    int gone = simdrv_add_card("CAN", 1, 59, 1, 1);
    load();
    // The card goes after loading, so the table still lists its channel and the mask is valid;
    // only opening the device fails.
    simdrv_unplug_card(gone);

    uint32_t permission = 0;
    int32_t port = -7;
    // The return value is 0, yet the handle is set and channel 0 works. The caller still owns this
    // port and has to close it.
    EXPECT_EQ(vcanOpenPort(&port, "x", 0x3, &permission, 0), 0);
    EXPECT_EQ(port, 0);
    EXPECT_EQ(vcanMapPortRing(port), 1);
    EXPECT_NE(portRxRing(port), nullptr);
    EXPECT_EQ(vcanGetState(12345), VERR_HW_NOT_PRESENT) << "the status of the failing channel, for any handle";
    EXPECT_EQ(vcanGetPortInfo(port, nullptr), 1);
    EXPECT_EQ(vcanClosePort(port), 1);
    EXPECT_EQ(simdrv_open_handles(), 0);
}

// Faults of the open that took a slot for good.
TEST_F(Ports, MaskOutsideTheTableOpensNothingAndGivesTheSlotBack)
{
    oneCard(2);
    // Bit 4 lies beyond the two channels of the table, so no device is tried.
    uint32_t permission = 0x10;
    int32_t port = -7;
    EXPECT_EQ(vcanOpenPort(&port, "x", 0x10, &permission, 0), 0);
    EXPECT_EQ(vcanGetState(port), VERR_HW_NOT_PRESENT);
    // The -1 differs from the preset -7, which would mean that the handle was not written at all.
    EXPECT_EQ(port, -1) << "no handle to a slot that is free again";
    EXPECT_EQ(permission, 0u);
    EXPECT_EQ(vcanMapPortRing(port), 0);
    EXPECT_EQ(portRxRing(port), nullptr);
    EXPECT_EQ(vcanPorts[0].inUse, 0u);
    EXPECT_EQ(openPort(0x1), 0) << "the slot is taken again";
}

TEST_F(Ports, OpenInWhichEveryDeviceFailedKeepsTheLastStatusAndGivesTheSlotBack)
{
    simdrv_add_driver_entry("CAN", "CAN", 2, 1, 0);
    simdrv_add_card("CAN", 0, 59, 0, 1);
    int gone = simdrv_add_card("CAN", 1, 59, 1, 1);
    load();
    // The two channels fail for different reasons, so the status tells which failure was kept:
    // that of channel 1, the last one tried.
    simdrv_inject_fault(SIMDRV_OP_OPEN, device("CAN0a").c_str(), 0, PLAT_ERROR_GEN_FAILURE, 0);
    simdrv_unplug_card(gone);

    int32_t port = -7;
    EXPECT_EQ(vcanOpenPort(&port, "x", 0x3, nullptr, 0), 0);
    EXPECT_EQ(vcanGetState(0), VERR_HW_NOT_PRESENT) << "the last channel's failure";
    EXPECT_EQ(port, -1);
    EXPECT_EQ(vcanCheckPort(0), 0);
    EXPECT_EQ(simdrv_open_handles(), 0);

    simdrv_clear_faults();
    // Getting handle 0 again shows that the failed open did not use up the slot.
    EXPECT_EQ(openPort(0x1), 0);
}

TEST_F(Ports, CheckRefusesHandlesOutsideTheTableAndSlotsNeverTaken)
{
    oneCard(1);
    ASSERT_EQ(openPort(0x1), 0);
    // The table has slots 0 to 15. The handles -1 and 16 lie just outside it, while 1 and 15 are
    // inside but have not been taken.
    for (int32_t bad : {-1, 1, 15, 16}) {
        // Set back in each round, so that the failure must come from this check and not from the
        // one before.
        vcanLastStatus = VSUCCESS;
        EXPECT_EQ(vcanCheckPort(bad), 0) << bad;
        EXPECT_EQ(vcanLastStatus, VERR_INVALID_PORT) << bad;
    }
    vcanLastStatus = VERR_HW_NOT_READY;
    // A successful check clears the status, so an earlier failure has to be read before the next
    // call that checks its port.
    EXPECT_EQ(vcanCheckPort(0), 1);
    EXPECT_EQ(vcanLastStatus, VSUCCESS);
}

TEST_F(Ports, NotificationGoesToTheQueueDevice)
{
    oneCard(2);
    int32_t port = openPort(0x3);
    PlatHandle event = simCreateEvent();
    // The event is attached to the device that owns the queue. Both channels deliver into that
    // queue, so the second device needs no event of its own.
    EXPECT_EQ(vcanSetNotification(port, &event, 3), 1);
    EXPECT_EQ(client(device("CAN0a")).notifyLevel, 3u);
    EXPECT_EQ(requestCount(device("CAN0b"), CANIO_SET_NOTIFICATION_EVENT), 0);

    EXPECT_EQ(vcanSetNotification(port, nullptr, 1), 0);
    EXPECT_EQ(vcanGetState(port), VERR_WRONG_PARAMETER);
    EXPECT_EQ(vcanSetNotification(5, &event, 1), 0);
    EXPECT_EQ(vcanGetState(port), VERR_INVALID_PORT);

    simdrv_inject_fault(SIMDRV_OP_REQUEST, device("CAN0a").c_str(), CANIO_SET_NOTIFICATION_EVENT, PLAT_ERROR_BUSY, 1);
    EXPECT_EQ(vcanSetNotification(port, &event, 1), 0);
    EXPECT_EQ(vcanGetState(port), VERR_HW_NOT_READY);
}

} // namespace
