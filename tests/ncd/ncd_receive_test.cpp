// ncdReceive and ncdReceive1: events from the port's ring, never waiting, and
// the one bus-off chip state dropped after each deactivation.
#include "ncd_fixture.h"

namespace {

class NcdReceive : public NcdTest {};

TEST_F(NcdReceive, ArgumentsModeAndEmptyRing)
{
    const int32_t port = openPort(0x1);
    VcanEvent events[10];
    int32_t count = 0;
    EXPECT_EQ(ncdReceive(port, 0, 0, &count, events), VERR_WRONG_PARAMETER);
    count = -1;
    EXPECT_EQ(ncdReceive(port, 0, 0, &count, events), VERR_WRONG_PARAMETER);
    count = 10;
    EXPECT_EQ(ncdReceive(port, 0, 0, &count, nullptr), VERR_WRONG_PARAMETER);
    EXPECT_EQ(ncdReceive(port, 0, 0, nullptr, events), VERR_WRONG_PARAMETER);
    EXPECT_EQ(ncdReceive(port, 2, 0, &count, events), VERR_NOT_IMPLEMENTED);
    EXPECT_EQ(count, 10) << "untouched";

    EXPECT_EQ(ncdReceive(port, 0, 0, &count, events), VERR_QUEUE_IS_EMPTY);
    EXPECT_EQ(count, 0);
    VcanEvent *out = events;
    EXPECT_EQ(ncdReceive1(port, &out), VERR_QUEUE_IS_EMPTY);
    EXPECT_EQ(out, nullptr);
}

TEST_F(NcdReceive, TakesWhatWaitsUpToTheRoom)
{
    const int32_t port = openPort(0x1);
    for (uint32_t id = 1; id <= 3; id++)
        inject(0, message(RX_MSG, 0, id));
    VcanEvent events[10];
    int32_t count = 10;
    ASSERT_EQ(ncdReceive(port, 7, 0, &count, events), VSUCCESS) << "any mode but 2 receives";
    ASSERT_EQ(count, 3);
    for (uint32_t i = 0; i < 3; i++)
        EXPECT_EQ(field(events[i].payload.msg.id), i + 1) << "oldest first";

    for (uint32_t id = 4; id <= 6; id++)
        inject(0, message(RX_MSG, 0, id));
    count = 2;
    ASSERT_EQ(ncdReceive(port, 0, 0, &count, events), VSUCCESS);
    EXPECT_EQ(count, 2);
    VcanEvent *out = nullptr;
    ASSERT_EQ(ncdReceive1(port, &out), VSUCCESS);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(field(out->payload.msg.id), 6u);
}

TEST_F(NcdReceive, OneBusOffChipStateIsDroppedPerDeactivation)
{
    const int32_t port = openPort(0x5);
    ASSERT_EQ(ncdDeactivateChannel(port, 0x4), VSUCCESS);
    clearTrace();

    inject(0, chipState(0, BUSOFF));  // channel 0 was not deactivated: delivered
    inject(2, chipState(2, PASSIVE)); // no BUSOFF: delivered, the drop stays armed
    inject(2, chipState(2, BUSOFF | PASSIVE));
    inject(2, message(RX_MSG, 2, 0x123));
    VcanEvent events[10];
    int32_t count = 10;
    ASSERT_EQ(ncdReceive(port, 0, 0, &count, events), VSUCCESS);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(events[0].chanIndex, 0);
    EXPECT_EQ(events[1].payload.chipState.busStatus, PASSIVE);
    EXPECT_EQ(events[2].tag, RX_MSG) << "the message takes the dropped event's place";
    EXPECT_EQ(traceCount("ncdReceive: suppressed CHIP_STATE/BUSOFF event, chan=2\n"), 1);

    inject(2, chipState(2, BUSOFF));
    count = 10;
    ASSERT_EQ(ncdReceive(port, 0, 0, &count, events), VSUCCESS);
    ASSERT_EQ(count, 1) << "the second bus-off is delivered";
    EXPECT_EQ(events[0].tag, CHIP_STATE);
}

// The drop belongs to the deactivation's own report: once the channel is
// back on the bus, a bus-off is the chip's own and is delivered, while a
// report that the deactivation left in the queue before is still dropped.
TEST_F(NcdReceive, ActivationEndsTheBusOffDrop)
{
    const int32_t port = openPort(0x4);
    ASSERT_EQ(ncdActivateChannel(port, 0x4), VSUCCESS);
    VcanEvent events[4];
    int32_t count = 4;

    // no report at the deactivation: the next real bus-off is delivered
    ASSERT_EQ(ncdDeactivateChannel(port, 0x4), VSUCCESS);
    ASSERT_EQ(ncdActivateChannel(port, 0x4), VSUCCESS);
    inject(2, chipState(2, BUSOFF));
    ASSERT_EQ(ncdReceive(port, 0, 0, &count, events), VSUCCESS);
    EXPECT_EQ(count, 1);

    // the report is still queued when the channel goes back on the bus
    simdrv_set_busoff_on_deactivate(1);
    ASSERT_EQ(ncdDeactivateChannel(port, 0x4), VSUCCESS);
    inject(2, message(RX_MSG, 2, 0x5));
    ASSERT_EQ(ncdActivateChannel(port, 0x4), VSUCCESS);
    inject(2, chipState(2, BUSOFF | PASSIVE));
    clearTrace();
    count = 4;
    ASSERT_EQ(ncdReceive(port, 0, 0, &count, events), VSUCCESS);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(events[0].tag, RX_MSG);
    EXPECT_EQ(events[1].tag, CHIP_STATE);
    EXPECT_EQ(events[1].payload.chipState.busStatus, BUSOFF | PASSIVE);
    EXPECT_EQ(traceCount("ncdReceive: suppressed CHIP_STATE/BUSOFF event, chan=2\n"), 1);

    // a flush takes the queued report with it, and what came after it:
    // nothing is left to drop
    ASSERT_EQ(ncdDeactivateChannel(port, 0x4), VSUCCESS);
    ASSERT_EQ(ncdActivateChannel(port, 0x4), VSUCCESS);
    inject(2, message(RX_MSG, 2, 0x6));
    ASSERT_EQ(ncdFlushReceiveQueue(port), VSUCCESS);
    inject(2, chipState(2, BUSOFF));
    VcanEvent *out = nullptr;
    ASSERT_EQ(ncdReceive1(port, &out), VSUCCESS);
    EXPECT_EQ(out->tag, CHIP_STATE);
}

TEST_F(NcdReceive, Receive1OnASuppressedOnlyQueueIsEmpty)
{
    const int32_t port = openPort(0x4);
    ASSERT_EQ(ncdDeactivateChannel(port, 0x4), VSUCCESS);
    clearTrace();
    inject(2, chipState(2, BUSOFF));
    VcanEvent *out = reinterpret_cast<VcanEvent *>(&out);
    EXPECT_EQ(ncdReceive1(port, &out), VERR_QUEUE_IS_EMPTY);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(traceCount("ncdReceive1: suppressed CHIP_STATE/BUSOFF event, chan=2\n"), 1);
}

TEST_F(NcdReceive, Receive1BuffersArePerPort)
{
    const int32_t a = openPort(0x1);
    const int32_t b = openPort(0x2);
    inject(0, message(RX_MSG, 0, 0xA));
    inject(0, message(RX_MSG, 0, 0xAA));
    inject(1, message(RX_MSG, 1, 0xB));
    VcanEvent *fromA = nullptr, *fromB = nullptr;
    ASSERT_EQ(ncdReceive1(a, &fromA), VSUCCESS);
    ASSERT_EQ(ncdReceive1(b, &fromB), VSUCCESS);
    EXPECT_NE(fromA, fromB);
    EXPECT_EQ(field(fromA->payload.msg.id), 0xAu) << "b's receive leaves a's event alone";
    EXPECT_EQ(field(fromB->payload.msg.id), 0xBu);

    VcanEvent *again = nullptr;
    ASSERT_EQ(ncdReceive1(a, &again), VSUCCESS);
    EXPECT_EQ(again, fromA) << "the same buffer, overwritten by the next receive on the port";
    EXPECT_EQ(field(fromA->payload.msg.id), 0xAAu);
}

TEST_F(NcdReceive, AChipStateOfAChannelBeyondTheMaskIsDelivered)
{
    // the driver names channels by an 8-bit index; one beyond the 32 bits of
    // the suppression mask must not be taken for a deactivated one
    const int32_t port = openPort(0x1);
    ASSERT_EQ(ncdDeactivateChannel(port, 0x1), VSUCCESS);
    inject(0, chipState(32, BUSOFF));
    inject(0, chipState(200, BUSOFF));
    VcanEvent events[4];
    int32_t count = 4;
    ASSERT_EQ(ncdReceive(port, 0, 0, &count, events), VSUCCESS);
    EXPECT_EQ(count, 2);
}

} // namespace
