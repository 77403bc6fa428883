// SocketCAN's error frames of a channel's chip states and error frames, in
// the text the log writes: the states a bench file cannot make (warning,
// passive, back to error active), each after the one before it.
#include <gtest/gtest.h>

#include <string>

#include "text/frame_text.h"
#include "socketcan_errors.h"

namespace {

VcanEvent chipState(uint8_t channel, uint8_t busStatus, uint8_t tx, uint8_t rx)
{
    VcanEvent e{};
    e.tag = VCAN_CHIP_STATE;
    e.chanIndex = channel;
    e.timeStamp = 77;
    e.payload.chipState.busStatus = busStatus;
    e.payload.chipState.txErrCnt = tx;
    e.payload.chipState.rxErrCnt = rx;
    return e;
}

VcanEvent errorFrame(uint8_t channel, uint8_t flags = 0)
{
    VcanEvent e{};
    e.tag = VCAN_RX_MSG;
    e.chanIndex = channel;
    e.payload.errorFrame.type = 0x1234; // the driver's own type, which SocketCAN's form has no place for
    e.payload.msg.flags = static_cast<uint8_t>(VCAN_ERROR_FRAME | flags);
    return e;
}

TEST(SocketCanErrors, EachChipStateAndErrorFrameInTurn)
{
    const struct {
        VcanEvent event;
        const char *text;
    } cases[] = {
        {errorFrame(1), "20000080#0000000000000000"}, // no state known yet: error active
        {chipState(1, VCAN_WARNING, 96, 0), "20000284#0008000000006000"},
        {errorFrame(1), "20000284#0008000000006000"},
        {errorFrame(2), "20000080#0000000000000000"}, // another channel's state is its own
        {chipState(1, VCAN_WARNING, 10, 100), "20000284#0004000000000A64"},
        {chipState(1, VCAN_WARNING, 0, 0), "20000084#000C000000000000"}, // neither counter: both bits
        {chipState(1, VCAN_PASSIVE | VCAN_WARNING, 130, 128), "20000284#0030000000008280"},
        {chipState(1, VCAN_PASSIVE, 200, 5), "20000284#002000000000C805"},
        {chipState(1, VCAN_ACTIVE, 3, 0), "20000284#0040000000000300"}, // back to error active
        {chipState(1, VCAN_ACTIVE, 0, 0), "20000084#0040000000000000"},
        {chipState(1, VCAN_BUSOFF | VCAN_PASSIVE, 255, 0), "200002C0#000000000000FF00"},
        {errorFrame(1), "200002C0#000000000000FF00"},
        {chipState(1, VCAN_ACTIVE, 0, 0), "20000180#0000000000000000"}, // restarted after the bus-off
        {errorFrame(1), "20000080#0000000000000000"},
    };
    candrv::SocketCanErrors errors;
    for (const auto &c : cases) {
        VcanEvent frame{};
        ASSERT_TRUE(errors.take(c.event, &frame)) << c.text;
        EXPECT_EQ(frametext::print(frame), c.text);
        EXPECT_TRUE(frametext::isErrorFrame(frame)) << c.text;
        EXPECT_EQ(frame.chanIndex, c.event.chanIndex);
        EXPECT_EQ(frame.timeStamp, c.event.timeStamp);
    }
}

TEST(SocketCanErrors, FramesPassAndErrorFramesKeepTheirFlags)
{
    candrv::SocketCanErrors errors;
    VcanEvent frame{}, out{};
    frame.tag = VCAN_RX_MSG;
    frame.payload.msg.id = 0x123;
    EXPECT_FALSE(errors.take(frame, &out));
    VcanEvent timer{};
    timer.tag = VCAN_TIMER;
    EXPECT_FALSE(errors.take(timer, &out));
    ASSERT_TRUE(errors.take(errorFrame(0, VCAN_TX), &out)); // this port's own error frame, echoed
    EXPECT_EQ(out.payload.msg.flags, VCAN_ERROR_FRAME | VCAN_TX);
}

TEST(SocketCanErrors, ExplainedAsCandumpDoes)
{
    candrv::SocketCanErrors errors;
    VcanEvent frame{};
    ASSERT_TRUE(errors.take(chipState(0, VCAN_PASSIVE, 128, 130), &frame));
    EXPECT_EQ(candrv::explained(frame.payload.msg),
              "\tcontroller-problem{rx-error-passive,tx-error-passive}\n\tbus-error\n"
              "\terror-counter-tx-rx{{128}{130}}\n");
    ASSERT_TRUE(errors.take(chipState(0, VCAN_BUSOFF, 0, 0), &frame));
    EXPECT_EQ(candrv::explained(frame.payload.msg), "\tbus-off\n\tbus-error\n");
    ASSERT_TRUE(errors.take(chipState(0, VCAN_ACTIVE, 0, 0), &frame));
    EXPECT_EQ(candrv::explained(frame.payload.msg), "\tbus-error\n\trestarted-after-bus-off\n");
}

} // namespace
