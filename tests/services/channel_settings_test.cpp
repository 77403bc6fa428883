/*
 * Drives the per-channel setters of an open port and checks each one from both ends: the return
 * value and status the caller sees, and what the simulated driver recorded. Set-up opens a port
 * over channels 0 and 1 with init access, leaves channel 2 closed as the odd one out, and empties
 * the logs so that request counts begin at zero. Failures are staged by injecting a fault for a
 * device path and a request code. The status is one value shared by the whole library, so a test
 * must read it before its next call.
 */
#include <string>

#include "services_fixture.h"

namespace {

// One card of three channels; a port over the first two, with init access.
class ChannelSettings : public ServicesTest {
protected:
    void SetUp() override
    {
        ServicesTest::SetUp();
        oneCard(3);
        // In and out value: it goes in as the channels for which init access is wanted and comes
        // back as those that got it. Both must be granted, because the tests look for their
        // requests on the init instances.
        uint32_t permission = 0x3;
        port = openPort(0x3, "set", &permission);
        ASSERT_EQ(port, 0);
        ASSERT_EQ(permission, 0x3u);
        // Opening a port sends requests of its own, such as the queue size, and they would spoil
        // the counts.
        simdrv_clear_logs();
        clearTrace();
    }

    // Instance 1 of a channel's device is the one with init access, so the fixture's port is
    // logged under these paths and not under the default ones.
    static std::string init(const char *name) { return device(name, 1); }
    // What the driver holds for one open instance. The check is an EXPECT because ASSERT cannot be
    // used in a function that returns a value; after a failure the caller goes on with the state
    // it gets.
    static SimdrvClientState client(const std::string &path)
    {
        SimdrvClientState state{};
        EXPECT_EQ(simdrv_client_state(path.c_str(), &state), 1) << path;
        return state;
    }
    // State of a channel of card 0 itself, such as output mode and bit timing, as opposed to the
    // state of one client on it.
    static SimdrvChannelState channel(int ch)
    {
        SimdrvChannelState state{};
        EXPECT_EQ(simdrv_channel_state(0, ch, &state), 1);
        return state;
    }

    int32_t port = -1;
};

TEST_F(ChannelSettings, WalkGoesOnAfterAFailingChannelAndKeepsTheLastFailure)
{
    simdrv_inject_fault(SIMDRV_OP_REQUEST, init("CAN0a").c_str(), CANIO_SET_CHANNEL_MODE, PLAT_ERROR_BUSY, 0);
    EXPECT_EQ(vcanSetChannelMode(port, 0x3, 0, 1), 0);
    EXPECT_EQ(vcanGetState(port), VERR_HW_NOT_READY);
    EXPECT_EQ(client(init("CAN0b")).modeTxrq, 1u) << "the later channel is still set";

    simdrv_inject_fault(SIMDRV_OP_REQUEST, init("CAN0b").c_str(), CANIO_SET_CHANNEL_MODE, PLAT_ERROR_GEN_FAILURE, 0);
    // The fault on CAN0a is still active, so both channels fail here. BUSY would read as
    // VERR_HW_NOT_READY; the other code shows that the later failure has replaced it.
    EXPECT_EQ(vcanSetChannelMode(port, 0x3, 1, 0), 0);
    EXPECT_EQ(vcanGetState(port), VERR_DEVICE_FAILURE) << "the last failing channel's status";

    simdrv_clear_faults();
    EXPECT_EQ(vcanSetChannelMode(port, 0x3, 1, 0), 1);
    EXPECT_EQ(vcanGetState(port), VSUCCESS);
}

TEST_F(ChannelSettings, ModeValuesLiveInThePortsCopyEvenWhenRefused)
{
    simdrv_inject_fault(SIMDRV_OP_REQUEST, init("CAN0a").c_str(), CANIO_SET_CHANNEL_MODE, PLAT_ERROR_BUSY, 1);
    // The values 0 and 1 are written to the port's own channel record although the driver refuses
    // them. Since modeTx is 1 in canio_channels, the 0 tells the port's copy from the shared
    // table.
    vcanSetChannelMode(port, 0x1, 0, 1);
    EXPECT_EQ(vcanPorts[port].channels[0].modeTx, 0u);
    EXPECT_EQ(vcanPorts[port].channels[0].modeTxrq, 1u);
    EXPECT_EQ(canio_channels[0].modeTx, 1u) << "the table keeps its values";
}

TEST_F(ChannelSettings, BitsAboveTheTableAreIgnoredAndUnopenedChannelsFail)
{
    // The mask is 0xFFFFFFF9: bit 0 plus bits 3 to 31, which lie above the three table entries.
    // Bits 1 and 2 are left out, since bit 2 would name a channel that exists but is closed here,
    // which is a failure.
    EXPECT_EQ(vcanSetChannelMode(port, 0x1 | 0xFFFFFFF8u, 1, 0), 1);
    EXPECT_EQ(simdrv_request_count(init("CAN0a").c_str()), 1);

    EXPECT_EQ(vcanSetChannelMode(port, 0x4, 1, 0), 0) << "channel 2 is not open in this port";
    EXPECT_NE(vcanGetState(port), VSUCCESS);
}

TEST_F(ChannelSettings, BadPortSendsNothing)
{
    // Handle 7 is inside the port table but not open, while -1 further down lies outside it; both
    // end in the same status.
    EXPECT_EQ(vcanSetChannelOutput(7, 0x3, 0), 0);
    EXPECT_EQ(vcanGetState(0), VERR_INVALID_PORT);
    EXPECT_EQ(vcanSetTimerRate(-1, 100), 0);
    EXPECT_EQ(vcanGetState(0), VERR_INVALID_PORT);
    EXPECT_EQ(simdrv_request_count(init("CAN0a").c_str()), 0);
}

TEST_F(ChannelSettings, OutputModeIsInverted)
{
    // Zero becomes 1 and a nonzero mode becomes 0. The case of 2 shows that this is a test for
    // zero and not a subtraction from 1.
    const struct {
        uint32_t mode, driver;
    } cases[] = {{0, 1}, {1, 0}, {2, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(vcanSetChannelOutput(port, 0x1, c.mode), 1);
        EXPECT_EQ(channel(0).outputMode, c.driver) << c.mode;
    }
}

TEST_F(ChannelSettings, TransceiverGetsModeAndParameterOnly)
{
    // The 99 is not passed on: the first word of the request is 0, and only the 3 and the 7 reach
    // the channel.
    EXPECT_EQ(vcanSetChannelTransceiver(port, 0x2, 99, 3, 7), 1);
    EXPECT_EQ(channel(1).transceiverMode, 3u);
    EXPECT_EQ(channel(1).transceiverParam, 7u);
    EXPECT_EQ(lastWord(init("CAN0b"), CANIO_SET_TRANSCEIVER_MODE, 0), 0u);
}

TEST_F(ChannelSettings, BitTimingGoesOutInTheDriversOrder)
{
    // The five values all differ, so two swapped fields would show up.
    VcanChipParams bt = {250000, 2, 11, 4, 3};
    EXPECT_EQ(vcanInitChannel(port, 0x3, &bt), 1);
    SimdrvChannelState state = channel(1);
    EXPECT_EQ(state.bitRate, 250000u);
    EXPECT_EQ(state.sjw, 2u);
    EXPECT_EQ(state.tseg1, 11u);
    EXPECT_EQ(state.tseg2, 4u);
    EXPECT_EQ(state.sam, 3u);
}

TEST_F(ChannelSettings, BitTimingWithoutInitAccessIsRefusedByTheDriver)
{
    // Channel 2 is opened without asking for init access, so the port itself is valid and only the
    // right to set the bit timing is lacking.
    int32_t plain = openPort(0x4);
    VcanChipParams bt = {250000, 1, 4, 3, 1};
    EXPECT_EQ(vcanInitChannel(plain, 0x4, &bt), 0);
    EXPECT_EQ(vcanGetState(plain), VERR_INVALID_ACCESS);
}

TEST_F(ChannelSettings, NullRecordsAreRefusedBeforeAnythingIsSent)
{
    EXPECT_EQ(vcanInitChannel(port, 0x3, nullptr), 0);
    EXPECT_EQ(vcanGetState(port), VERR_WRONG_PARAMETER);
    EXPECT_EQ(vcanSetChannelAcceptance(port, 0x3, nullptr), 0);
    EXPECT_EQ(vcanGetState(port), VERR_WRONG_PARAMETER);
    EXPECT_EQ(simdrv_request_count(init("CAN0a").c_str()), 0);
}

TEST_F(ChannelSettings, AcceptancePicksTheFilterByBit31)
{
    // Bit 31 of the code selects the extended filter, and only that filter is reset before the new
    // values are set. The record holds code then mask, but the request carries them the other way
    // round.
    VcanAcceptance extended = {VCAN_EXT_ID, 0};
    EXPECT_EQ(vcanSetChannelAcceptance(port, 0x1, &extended), 1);
    EXPECT_EQ(requestCount(init("CAN0a"), CANIO_RESET_ACCEPTANCE_EXT), 1);
    EXPECT_EQ(requestCount(init("CAN0a"), CANIO_RESET_ACCEPTANCE_STD), 0);
    EXPECT_EQ(lastWord(init("CAN0a"), CANIO_SET_ACCEPTANCE, 0), 0u) << "mask first";
    EXPECT_EQ(lastWord(init("CAN0a"), CANIO_SET_ACCEPTANCE, 1), VCAN_EXT_ID) << "code second";

    // Mask 0x7FF compares all 11 bits of a standard identifier, so 0x123 passes and its neighbour
    // 0x124 does not.
    VcanAcceptance standard = {0x123, 0x7FF};
    EXPECT_EQ(vcanSetChannelAcceptance(port, 0x1, &standard), 1);
    EXPECT_EQ(requestCount(init("CAN0a"), CANIO_RESET_ACCEPTANCE_STD), 1);
    SimdrvClientState state = client(init("CAN0a"));
    EXPECT_EQ(state.stdCode, 0x123u);
    EXPECT_EQ(state.stdMask, 0x7FFu);
    EXPECT_EQ(simdrv_client_accepts(init("CAN0a").c_str(), 0x123), 1);
    EXPECT_EQ(simdrv_client_accepts(init("CAN0a").c_str(), 0x124), 0);
}

TEST_F(ChannelSettings, RangeAndResetReturnTheStatusItself)
{
    // These calls return a status and not 1 or 0, so success is VSUCCESS. Both ends of the range
    // count: 0x100 to 0x10F is 16 identifiers, and the call with 0 over 0x100 to 0x107 brings that
    // down to 8.
    EXPECT_EQ(vcanSetAcceptanceRange(port, 0x3, 0x100, 0x10F, 1), VSUCCESS);
    EXPECT_EQ(client(init("CAN0b")).rangeIds, 16u);
    EXPECT_EQ(vcanSetAcceptanceRange(port, 0x3, 0x100, 0x107, 0), VSUCCESS);
    EXPECT_EQ(client(init("CAN0b")).rangeIds, 8u);
    EXPECT_EQ(vcanResetAcceptance(port, 0x3, 0), VSUCCESS);
    EXPECT_EQ(client(init("CAN0b")).rangeIds, 0u);

    // A null path with request code 0 matches whatever device and request come next, so one fault
    // serves both the range and the reset call.
    simdrv_inject_fault(SIMDRV_OP_REQUEST, nullptr, 0, PLAT_ERROR_BUSY, 0);
    EXPECT_EQ(vcanSetAcceptanceRange(port, 0x3, 1, 2, 1), VERR_HW_NOT_READY);
    EXPECT_EQ(vcanResetAcceptance(port, 0x3, 1), VERR_HW_NOT_READY);
    EXPECT_EQ(vcanResetAcceptance(9, 0x3, 1), VERR_INVALID_PORT);
}

// The range request refuses a negative identifier itself; the status must
// not come from whatever OS error an earlier call left.
TEST_F(ChannelSettings, NegativeRangeIdentifierIsAWrongParameter)
{
    platSetLastError(PLAT_ERROR_BUSY);
    EXPECT_EQ(vcanSetAcceptanceRange(port, 0x3, -1, 5, 1), VERR_WRONG_PARAMETER);
    EXPECT_EQ(vcanSetAcceptanceRange(port, 0x3, 0, -5, 0), VERR_WRONG_PARAMETER);
    EXPECT_EQ(simdrv_request_count(init("CAN0a").c_str()), 0);
    EXPECT_EQ(simdrv_request_count(init("CAN0b").c_str()), 0);
}

TEST_F(ChannelSettings, ReceiveModeReachesEveryOpenChannel)
{
    // There is no channel mask here; the port's open channels are walked, which leaves CAN0c
    // without a request.
    EXPECT_EQ(vcanSetReceiveMode(port, 0x12, 0xFE), 1);
    for (const char *name : {"CAN0a", "CAN0b"}) {
        EXPECT_EQ(client(init(name)).receiveMode1, 0x12u) << name;
        EXPECT_EQ(client(init(name)).receiveMode2, 0xFEu) << name;
    }
    EXPECT_EQ(requestCount(device("CAN0c"), CANIO_SET_RECEIVE_MODE), 0);
}

TEST_F(ChannelSettings, TimerRateRoundsToTheDriversSteps)
{
    // The rate is divided by 100 and rounded down, so 199 gives 1 and 250 gives 2. A nonzero rate
    // below 100 is raised to 1, as 50 shows, while 0 stays 0.
    const struct {
        uint32_t rate, driver;
    } cases[] = {{50, 1}, {100, 1}, {199, 1}, {200, 2}, {0, 0}, {250, 2}, {1, 1}, {99, 1}};
    int timer = vcanPorts[port].timer_channel;
    ASSERT_EQ(timer, 0);
    for (const auto &c : cases) {
        EXPECT_EQ(vcanSetTimerRate(port, c.rate), 1) << c.rate;
        EXPECT_EQ(client(init("CAN0a")).timerRate, c.driver) << c.rate;
    }
    EXPECT_EQ(requestCount(init("CAN0b"), CANIO_SET_TIMER_RATE), 0) << "only the timer channel";
}

TEST_F(ChannelSettings, QueueLockHoldsEventsBackUntilUnlocked)
{
    // The second channel joined the queue of the first, so locking and unlocking concern CAN0a
    // alone.
    EXPECT_EQ(vcanLockQueue(port), 1);
    EXPECT_EQ(client(init("CAN0a")).queueLocked, 1u);
    EXPECT_EQ(vcanUnlockQueue(port), 1);
    EXPECT_EQ(client(init("CAN0a")).queueLocked, 0u);
    EXPECT_EQ(requestCount(init("CAN0b"), CANIO_LOCK_QUEUE), 0);

    simdrv_inject_fault(SIMDRV_OP_REQUEST, init("CAN0a").c_str(), CANIO_LOCK_QUEUE, PLAT_ERROR_BUSY, 1);
    EXPECT_EQ(vcanLockQueue(port), 0);
    EXPECT_EQ(vcanGetState(port), VERR_HW_NOT_READY);
}

TEST_F(ChannelSettings, TransceiverInfoAsksTheOpenCopyOnThatCardAndChannel)
{
    simdrv_set_channel_info(0, 1, nullptr, 6, 0x21, 0);
    uint32_t type = 0, status = 0;
    vcanGetTransceiverInfo(port, 0, 1, &type, &status);
    EXPECT_EQ(type, 6u);
    EXPECT_EQ(status, 0x21u);

    // The 77 marks outputs that were not written. The preset failure shows that the call clears
    // the status even when it finds no channel to ask.
    type = status = 77;
    vcanLastStatus = VERR_HW_NOT_READY;
    vcanGetTransceiverInfo(port, 0, 2, &type, &status);
    EXPECT_EQ(type, 77u) << "channel 2 is not open in this port";
    EXPECT_EQ(status, 77u);
    EXPECT_EQ(vcanGetState(port), VSUCCESS);

    simdrv_inject_fault(SIMDRV_OP_REQUEST, init("CAN0a").c_str(), CANIO_GET_TRANSCEIVER_INFO, PLAT_ERROR_BUSY, 1);
    vcanGetTransceiverInfo(port, 0, 0, &type, &status);
    EXPECT_EQ(type, 77u);
    EXPECT_EQ(vcanGetState(port), VERR_HW_NOT_READY);
}

} // namespace
