/*
 * Checks how vcanResetClock puts open channels on a common time base. It walks the ports from slot
 * 0 and their channels in order, resets the first channel of each clock and copies that channel's
 * offset to later ones on the same clock; vcanSameClock decides which belong together. The tests
 * build their own cards, open ports, clear the log and then count the requests per device. A
 * failed request ends the walk, which the last test shows for both the copy and the reset.
 */
#include <string>

#include "services_fixture.h"

namespace {

class ClockSync : public ServicesTest {
protected:
    // A copy takes two requests on two devices: the offset is read from the source and written to
    // the target, hence a counter for each side.
    static int resets(const std::string &path) { return requestCount(path, CANIO_RESET_CLOCK); }
    static int copiesTo(const std::string &path) { return requestCount(path, CANIO_SET_CLOCK_OFFSET); }
    static int copiesFrom(const std::string &path) { return requestCount(path, CANIO_GET_CLOCK_OFFSET); }
};

TEST_F(ClockSync, SameClockIsOneCardOrTheSharedTypes)
{
    // Equal type and index mean one card. Otherwise both types must be among 48, 54 and 56, and
    // then the index does not matter: 54/3 and 56/0 match, while 59/0 and 59/1 do not, nor do 48/0
    // and 57/0.
    const struct {
        uint32_t typeA, indexA, typeB, indexB;
        bool same;
    } cases[] = {
        {59, 0, 59, 0, true}, {59, 0, 59, 1, false}, {59, 0, 57, 0, false}, {48, 0, 54, 1, true},
        {54, 3, 56, 0, true}, {48, 0, 57, 0, false}, {56, 2, 56, 2, true},
    };
    for (const auto &c : cases) {
        CanioChannel a{}, b{};
        a.hwType = c.typeA;
        a.hwIndex = c.indexA;
        b.hwType = c.typeB;
        b.hwIndex = c.indexB;
        EXPECT_EQ(vcanSameClock(&a, &b), c.same) << c.typeA << "/" << c.indexA << " " << c.typeB << "/" << c.indexB;
        EXPECT_EQ(vcanSameClock(&b, &a), c.same) << "symmetric";
    }
}

TEST_F(ClockSync, SecondChannelOfACardCopiesTheFirstsOffset)
{
    oneCard(2);
    int32_t port = openPort(0x3);
    simdrv_clear_logs();
    simdrv_advance_us(5000);

    vcanLastStatus = VERR_HW_NOT_READY;
    ASSERT_EQ(vcanResetClock(port), 1);
    EXPECT_EQ(vcanGetState(port), VSUCCESS) << "a stale failure is cleared";
    EXPECT_EQ(resets(device("CAN0a")), 1);
    EXPECT_EQ(copiesFrom(device("CAN0a")), 1);
    EXPECT_EQ(resets(device("CAN0b")), 0);
    EXPECT_EQ(copiesTo(device("CAN0b")), 1);
    // Equal times show that the copied offset took effect, which the request counts alone cannot.
    EXPECT_EQ(simdrv_channel_time(0, 0), simdrv_channel_time(0, 1));
    EXPECT_TRUE(traced("CLKOFF: vcanResetClock called\n"));
    EXPECT_TRUE(traced("CLKOFF: port 0 ch 0 (open=1) - [59|0]\n"));
    EXPECT_EQ(tracePrefixCount("CLKOFF: new card so reset clock channel 0 ("), 1);
    EXPECT_EQ(tracePrefixCount("CLKOFF: copy clock channel offset 0->1 ("), 1);
}

TEST_F(ClockSync, SecondPortOnTheSameChannelCopiesFromTheLowerSlot)
{
    oneCard(1);
    ASSERT_EQ(openPort(0x1), 0);
    int32_t second = openPort(0x1);
    ASSERT_EQ(second, 1);
    simdrv_clear_logs();

    ASSERT_EQ(vcanResetClock(second), 1) << "the handle given does not limit the reset";
    // Instance 2 belongs to port 0 and instance 3 to port 1. The walk starts at slot 0, so port 0
    // supplies the offset although the call was given handle 1.
    EXPECT_EQ(resets(device("CAN0a", 2)), 1);
    EXPECT_EQ(resets(device("CAN0a", 3)), 0);
    EXPECT_EQ(copiesTo(device("CAN0a", 3)), 1);
    EXPECT_TRUE(traced("CLKOFF: port 1 ch 0 (open=1) - [59|0]\n"));
}

TEST_F(ClockSync, CardsOfOneTypeAreResetApartWhileTheSharedTypesCopy)
{
    // One channel per card: two cards of type 59, then one of 48 and one of 54.
    simdrv_add_driver_entry("CAN", "CAN", 4, 1, 0);
    simdrv_add_card("CAN", 0, 59, 0, 1);
    simdrv_add_card("CAN", 1, 59, 1, 1);
    simdrv_add_card("CAN", 2, 48, 0, 1);
    simdrv_add_card("CAN", 3, 54, 0, 1);
    load();
    int32_t port = openPort(0xF);
    simdrv_clear_logs();
    ASSERT_EQ(vcanResetClock(port), 1);
    // CAN0a and CAN1a share type 59 but differ in index, so each is reset. CAN2a starts the shared
    // clock with its own reset, and CAN3a, of type 54, copies from it.
    EXPECT_EQ(resets(device("CAN0a")), 1);
    EXPECT_EQ(resets(device("CAN1a")), 1);
    EXPECT_EQ(copiesTo(device("CAN1a")), 0);
    EXPECT_EQ(resets(device("CAN2a")), 1);
    EXPECT_EQ(resets(device("CAN3a")), 0);
    EXPECT_EQ(copiesFrom(device("CAN2a")), 1);
    EXPECT_EQ(copiesTo(device("CAN3a")), 1);
    EXPECT_EQ(simdrv_channel_time(2, 0), simdrv_channel_time(3, 0));
}

TEST_F(ClockSync, ClosedPortHandleIsRefusedWhileOthersAreOpen)
{
    oneCard(1);
    ASSERT_EQ(openPort(0x1), 0);
    ASSERT_EQ(openPort(0x1), 1);
    // Port 0 stays open, so the refusal must come from the given handle's own slot and not from an
    // empty table.
    ASSERT_EQ(vcanClosePort(1), 1);
    simdrv_clear_logs();
    EXPECT_EQ(vcanResetClock(1), 0);
    EXPECT_EQ(vcanGetState(0), VERR_INVALID_PORT);
    EXPECT_TRUE(traced("vcanResetClock: invalid handle 0x1\n"));
    EXPECT_EQ(resets(device("CAN0a")), 0);
}

TEST_F(ClockSync, FailedRequestEndsTheCallAtOnce)
{
    oneCard(2);
    int32_t port = openPort(0x3);
    simdrv_clear_logs();
    // The reset of CAN0a succeeds here and only the copy to CAN0b fails.
    simdrv_inject_fault(SIMDRV_OP_REQUEST, device("CAN0b").c_str(), CANIO_SET_CLOCK_OFFSET, PLAT_ERROR_BUSY, 1);
    EXPECT_EQ(vcanResetClock(port), 0);
    EXPECT_EQ(vcanGetState(port), VERR_HW_NOT_READY);
    EXPECT_TRUE(traced("CLKOFF: canio_set_clock_offset FAILED\n"));

    simdrv_inject_fault(SIMDRV_OP_REQUEST, device("CAN0a").c_str(), CANIO_RESET_CLOCK, PLAT_ERROR_BUSY, 1);
    // The first call already got as far as CAN0b, so the log is emptied for the count below. The
    // injected fault outlives this.
    simdrv_clear_logs();
    EXPECT_EQ(vcanResetClock(port), 0);
    EXPECT_TRUE(traced("CLKOFF: canio_reset_clock FAILED\n"));
    EXPECT_EQ(simdrv_request_count(device("CAN0b").c_str()), 0) << "later channels are not visited";
}

} // namespace
