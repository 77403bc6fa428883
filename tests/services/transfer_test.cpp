#include <cstring>
#include <vector>

#include "services_fixture.h"
#include "test_events.h"

namespace {

class Transfer : public ServicesTest {
protected:
    // The two data bytes match the length of 2, and the tid is chosen by the test because the
    // sender's echo carries it back.
    static VcanEvent frame(uint32_t id, uint8_t tid)
    {
        return testMessage({TX_MSG, 0, id, 2, TX, tid, 0}, {0xCA, 0xFE});
    }

    // Empties the ring, so a second call returns just what arrived since the first. A null ring
    // gives an empty list, and the size check after it then fails instead of the test crashing.
    static std::vector<VcanEvent> drain(RxRing *ring)
    {
        std::vector<VcanEvent> events;
        VcanEvent e;
        while (ring && rxRingPop(ring, &e))
            events.push_back(e);
        return events;
    }

    // The 0xAA fill is neither zero nor a plausible value, so a field the service cleared can be
    // told from one it never wrote.
    static VcanChannelStatus untouched()
    {
        VcanChannelStatus s;
        std::memset(&s, 0xAA, sizeof s);
        return s;
    }
};

TEST_F(Transfer, FrameCrossesTheBusAndEchoesOnTheSender)
{
    oneCard(2);
    RxRing *ringA = nullptr, *ringB = nullptr;
    // Passing a ring pointer makes openPort map the port's receive ring, which drain needs; ports
    // whose events are not drained leave it out.
    int32_t a = openPort(0x1, "a", nullptr, 64, &ringA);
    int32_t b = openPort(0x2, "b", nullptr, 64, &ringB);
    ASSERT_EQ(vcanActivate(a, 0x1), 1);
    ASSERT_EQ(vcanActivate(b, 0x2), 1);

    VcanEvent tx = frame(0x321, 9);
    EXPECT_EQ(vcanTransmit(a, 0x1, &tx), 1);

    auto received = drain(ringB);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].tag, RX_MSG);
    // The index is that of the receiving channel, 1, although the frame was sent on channel 0.
    EXPECT_EQ(received[0].chanIndex, 1);
    EXPECT_EQ(field(received[0].payload.msg.id), 0x321u);
    EXPECT_EQ(received[0].payload.msg.flags & (TX | TXRQ), 0);
    EXPECT_EQ(received[0].payload.msg.data[1], 0xFE);

    auto echoed = drain(ringA);
    // Exactly one event: the echo marked TX, with no separate TXRQ report beside it.
    ASSERT_EQ(echoed.size(), 1u);
    EXPECT_EQ(echoed[0].chanIndex, 0);
    EXPECT_EQ(echoed[0].tid, 9);
    EXPECT_NE(echoed[0].payload.msg.flags & TX, 0);
}

TEST_F(Transfer, ChannelOffTheBusIsOfflineAndTheOthersStillSend)
{
    oneCard(2);
    RxRing *ring = nullptr;
    int32_t port = openPort(0x3, "p", nullptr, 64, &ring);
    ASSERT_EQ(vcanActivate(port, 0x1), 1);
    VcanEvent tx = frame(0x10, 1);
    // A return of 0 does not mean that nothing was sent. Mask 0x3 names both channels, channel 0
    // sends, and the offline channel 1 alone turns the result into a failure.
    EXPECT_EQ(vcanTransmit(port, 0x3, &tx), 0);
    EXPECT_EQ(vcanGetState(port), VERR_PORT_IS_OFFLINE);
    auto events = drain(ring);
    ASSERT_EQ(events.size(), 1u) << "channel 0 sent, channel 1 wrote nothing";
    EXPECT_EQ(events[0].chanIndex, 0);
    EXPECT_NE(events[0].payload.msg.flags & TX, 0);

    // Activation through another port does not put this port's copy on the bus.
    int32_t other = openPort(0x2);
    ASSERT_EQ(vcanActivate(other, 0x2), 1);
    EXPECT_EQ(vcanTransmit(port, 0x2, &tx), 0);
    EXPECT_EQ(vcanGetState(port), VERR_PORT_IS_OFFLINE);
}

TEST_F(Transfer, FullQueueAndRefusedWritesAreReportedPerChannel)
{
    oneCard(2);
    int32_t port = openPort(0x3);
    ASSERT_EQ(vcanActivate(port, 0x3), 1);
    VcanEvent tx = frame(0x10, 1);

    simdrv_set_tx_queue_full(device("CAN0a").c_str(), 1);
    // The simulated driver answers a write to a full queue with success and 0 bytes, so the
    // service has to turn that short write into VERR_QUEUE_IS_FULL.
    EXPECT_EQ(vcanTransmit(port, 0x3, &tx), 0);
    EXPECT_EQ(vcanGetState(port), VERR_QUEUE_IS_FULL);
    // The queue is opened again so that the fault on CAN0b is the one cause of the next failure.
    simdrv_set_tx_queue_full(device("CAN0a").c_str(), 0);

    simdrv_inject_fault(SIMDRV_OP_WRITE, device("CAN0b").c_str(), 0, PLAT_ERROR_GEN_FAILURE, 1);
    EXPECT_EQ(vcanTransmit(port, 0x3, &tx), 0);
    EXPECT_EQ(vcanGetState(port), VERR_DEVICE_FAILURE);

    EXPECT_EQ(vcanTransmit(port, 0x3, nullptr), 0);
    EXPECT_EQ(vcanGetState(port), VERR_WRONG_PARAMETER);
    // Port 4 was not opened here. Its refusal is read back through the valid port, which shows
    // that the last status is shared between ports.
    EXPECT_EQ(vcanTransmit(4, 0x3, &tx), 0);
    EXPECT_EQ(vcanGetState(port), VERR_INVALID_PORT);
}

TEST_F(Transfer, DeactivationArmsTheBusOffSuppressionWhateverTheDriverSays)
{
    oneCard(2);
    int32_t port = openPort(0x3);
    ASSERT_EQ(vcanActivate(port, 0x1), 1);

    EXPECT_EQ(vcanDeactivateChannel(port, 0x2), 1) << "channel 1 was never on the bus";
    EXPECT_EQ(vcanPorts[port].busOffDrop.armed, 0x2u);

    simdrv_inject_fault(SIMDRV_OP_REQUEST, device("CAN0a").c_str(), CANIO_DEACTIVATE_CHANNEL, PLAT_ERROR_BUSY, 1);
    EXPECT_EQ(vcanDeactivateChannel(port, 0x1), 0);
    EXPECT_EQ(vcanGetState(port), VERR_HW_NOT_READY);
    EXPECT_EQ(vcanPorts[port].busOffDrop.armed, 0x3u);
    EXPECT_EQ(vcanPorts[port].channels[0].onBus, 0u);
    VcanEvent tx = frame(0x10, 1);
    EXPECT_EQ(vcanTransmit(port, 0x1, &tx), 0);
    EXPECT_EQ(vcanGetState(port), VERR_PORT_IS_OFFLINE);
}

// The counterpart of deactivation: here the port marks the channel as on the bus only if the
// driver accepted the request.
TEST_F(Transfer, RefusedActivationLeavesTheChannelOff)
{
    oneCard(1);
    int32_t port = openPort(0x1);
    simdrv_inject_fault(SIMDRV_OP_REQUEST, device("CAN0a").c_str(), CANIO_ACTIVATE_CHANNEL, PLAT_ERROR_BUSY, 1);
    EXPECT_EQ(vcanActivate(port, 0x1), 0);
    EXPECT_EQ(vcanGetState(port), VERR_HW_NOT_READY);
    EXPECT_EQ(vcanPorts[port].channels[0].onBus, 0u);
}

TEST_F(Transfer, StatisticsAndChipStateArriveAsEvents)
{
    oneCard(2);
    RxRing *ring = nullptr;
    int32_t port = openPort(0x3, "p", nullptr, 64, &ring);
    // Neither channel has been activated, so both requests also work for a port that is off the
    // bus.
    ASSERT_EQ(vcanRequestStatistic(port, 0x2), 1);
    ASSERT_EQ(vcanRequestChipState(port, 0x1), 1);
    auto events = drain(ring);
    // One statistics request yields two events, standard and extended, and the chip state request
    // one, which makes three in request order.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].tag, STATISTIC_STD);
    EXPECT_EQ(events[1].tag, STATISTIC_EXT);
    EXPECT_EQ(events[0].chanIndex, 1);
    EXPECT_EQ(field(events[0].timeStamp), field(events[1].timeStamp));
    EXPECT_EQ(events[2].tag, CHIP_STATE);
    EXPECT_EQ(events[2].chanIndex, 0);

    simdrv_inject_fault(SIMDRV_OP_REQUEST, device("CAN0b").c_str(), CANIO_REQUEST_STATISTIC, PLAT_ERROR_BUSY, 1);
    // Mask 0x3 includes the faulted channel 1, and one refusal is enough to fail the whole call.
    EXPECT_EQ(vcanRequestStatistic(port, 0x3), 0);
    EXPECT_EQ(vcanGetState(port), VERR_HW_NOT_READY);
}

TEST_F(Transfer, QueueLevelAndFlushesWorkOnTheQueueDevice)
{
    oneCard(2);
    int32_t port = openPort(0x3);
    vcanRequestStatistic(port, 0x3);
    // Two channels with two statistics events each give 4. No ring is mapped here, so the level
    // comes from the service and not from the test's own reading.
    EXPECT_EQ(vcanGetReceiveQueueLevel(port), 4);

    simdrv_clear_logs();
    vcanFlushTransmitQueue(port, 0x2);
    EXPECT_EQ(requestCount(device("CAN0a"), CANIO_FLUSH_TX_QUEUE), 1);
    EXPECT_EQ(requestCount(device("CAN0b"), CANIO_FLUSH_TX_QUEUE), 0) << "the mask is not used";
    vcanFlushReceiveQueue(port);
    EXPECT_EQ(vcanGetState(port), VSUCCESS);
    EXPECT_EQ(vcanGetReceiveQueueLevel(port), 0);

    // Code 0 and a last argument of 0 make the fault cover both the flush and the level request
    // that follow, where a last argument of 1 is used for a single failure.
    simdrv_inject_fault(SIMDRV_OP_REQUEST, device("CAN0a").c_str(), 0, PLAT_ERROR_BUSY, 0);
    vcanFlushReceiveQueue(port);
    EXPECT_EQ(vcanGetState(port), VERR_HW_NOT_READY);
    EXPECT_EQ(vcanGetReceiveQueueLevel(port), -1);
    EXPECT_EQ(vcanGetState(port), VSUCCESS) << "a failed level request leaves success";

    EXPECT_EQ(vcanClosePort(port), 1);
    // The return is -1 again, but now with VERR_INVALID_PORT: a caller tells a closed port from a
    // failed request by the status.
    EXPECT_EQ(vcanGetReceiveQueueLevel(port), -1);
    EXPECT_EQ(vcanGetState(port), VERR_INVALID_PORT);
}

TEST_F(Transfer, ReadEventTakesOneEventOrReportsTheQueueEmpty)
{
    oneCard(1);
    int32_t port = openPort(0x1);
    // An address that is no event: finding nullptr afterwards proves that the call wrote the
    // pointer itself.
    VcanEvent *event = reinterpret_cast<VcanEvent *>(0x1);
    // An empty queue counts as a successful call, so callers must test the pointer or the status
    // before using the event.
    EXPECT_EQ(vcanReadEvent(port, &event), 1);
    EXPECT_EQ(event, nullptr);
    EXPECT_EQ(vcanGetState(port), VERR_QUEUE_IS_EMPTY);

    vcanRequestChipState(port, 0x1);
    EXPECT_EQ(vcanReadEvent(port, &event), 1);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->tag, CHIP_STATE);
    EXPECT_EQ(vcanGetState(port), VSUCCESS);

    EXPECT_EQ(vcanReadEvent(16, &event), 0);
    EXPECT_EQ(vcanGetState(port), VERR_INVALID_PORT);
    EXPECT_EQ(vcanReadEvent(port, nullptr), 0);
    EXPECT_EQ(vcanGetState(port), VERR_WRONG_PARAMETER);

    // a failed read is no empty queue: its error comes back, and a card that
    // is gone does not read as "queue empty" for ever
    simdrv_inject_fault(SIMDRV_OP_READ, nullptr, 0, PLAT_ERROR_GEN_FAILURE, 1);
    event = reinterpret_cast<VcanEvent *>(0x1);
    EXPECT_EQ(vcanReadEvent(port, &event), 0);
    EXPECT_EQ(event, nullptr);
    EXPECT_EQ(vcanGetState(port), VERR_DEVICE_FAILURE);
    simdrv_unplug_card(0);
    // Cleared so that the message checked below can only come from the read after the unplugging.
    clearTrace();
    EXPECT_EQ(vcanReadEvent(port, &event), 0);
    EXPECT_EQ(vcanGetState(port), VERROR);
    EXPECT_TRUE(traced("Generic error 1167\n"));
}

TEST_F(Transfer, ChannelStatusReportsTheRefreshedTableRecord)
{
    simdrv_add_driver_entry("CAN", "CAN", 1, 1, 0);
    int card = simdrv_add_card("CAN", 0, 57, 4, 2);
    // The versions come back packed below: 1, 30, 182 as the digits 1|30|182 of 0x130182, and 2, 3
    // as 2 * 256 + 3 = 515.
    simdrv_set_card_versions(card, 1, 30, 182, 2, 3, 7, 0x55);
    simdrv_set_channel_info(card, 1, "Last", 9, 0x20, 0x7);
    load();
    int32_t port = openPort(0x3);
    ASSERT_EQ(vcanSetChannelMode(port, 0x3, 0, 1), 1);

    VcanChannelStatus s = untouched();
    // The size is set by the caller and must survive the call, while the other fields start as
    // 0xAA and have to be filled or cleared.
    s.size = 100;
    ASSERT_EQ(vcanGetChannelStatus(1, &s), 1);
    EXPECT_TRUE(traced("vcanGetChannelStatus\n"));
    EXPECT_EQ(field(s.size), 100u);
    EXPECT_STREQ(s.channelName, "Last");
    EXPECT_EQ(s.hwType, 57);
    EXPECT_EQ(s.hwIndex, 4);
    EXPECT_EQ(s.hwChannel, 1);
    EXPECT_EQ(s.transceiverType, 9);
    EXPECT_EQ(s.channelIndex, 1);
    for (uint8_t z : s.zero41)
        EXPECT_EQ(z, 0);
    EXPECT_EQ(s.chanFlag2, 1);
    EXPECT_EQ(field(s.chipParams.bitRate), 500000u);
    EXPECT_EQ(s.zero66, 0);
    EXPECT_EQ(s.modeFlags, 0x40) << "from the table, not the port's copy";
    EXPECT_EQ(field(s.firmwareVersion), 0x130182u);
    EXPECT_EQ(field(s.channelVersion2), 2u * 256 + 3);
    EXPECT_EQ(field(s.channelVersion3), 7u);
    EXPECT_EQ(field(s.zero80), 0u);
    EXPECT_EQ(field(s.reserved84), 0u);
    EXPECT_EQ(field(s.zero88), 0u);
    EXPECT_EQ(field(s.channelFlags), 5u);
    EXPECT_EQ(field(s.cardInfoExtra), 0x55u);
}

TEST_F(Transfer, ChannelStatusRefusesAnIndexAtTheCountAndANullRecord)
{
    oneCard(2);
    VcanChannelStatus s = untouched();
    // With two channels the valid indexes are 0 and 1, so 2 is the first one refused.
    EXPECT_EQ(vcanGetChannelStatus(2, &s), 0);
    EXPECT_EQ(vcanGetState(0), VERR_INVALID_CHAN_INDEX);
    VcanChannelStatus fresh = untouched();
    // Comparing whole records with memcmp is sound because both were filled byte by byte, padding
    // included.
    EXPECT_EQ(std::memcmp(&s, &fresh, sizeof s), 0) << "record untouched";

    // a null record fails without touching the last status: an earlier
    // failure stays readable
    EXPECT_EQ(vcanClosePort(7), 0);
    clearTrace();
    EXPECT_EQ(vcanGetChannelStatus(0, nullptr), 0);
    EXPECT_EQ(vcanGetState(0), VERR_INVALID_PORT);
    EXPECT_FALSE(traced("vcanGetChannelStatus\n"));
}

TEST_F(Transfer, UnpluggedChannelFillsTheClearedRecordAndGivesZeroVersions)
{
    simdrv_add_driver_entry("CAN", "CAN", 1, 1, 0);
    int card = simdrv_add_card("CAN", 0, 59, 0, 1);
    load();
    // Unplugging after load leaves the channel in the table, so its index is still within the
    // count and the failure comes from refreshing the record.
    simdrv_unplug_card(card);

    VcanChannelStatus s = untouched();
    // Unlike an index beyond the count, which leaves the record alone, this failure overwrites it,
    // though both report the same status.
    EXPECT_EQ(vcanGetChannelStatus(0, &s), 0);
    EXPECT_EQ(vcanGetState(0), VERR_INVALID_CHAN_INDEX);
    EXPECT_STREQ(s.channelName, "Channel 1") << "the name stays";
    EXPECT_EQ(field(s.firmwareVersion), 0u);
    EXPECT_EQ(canio_channels[0].infoValid, 0u);

    // Non-zero starting values show that a failed call writes zeros to all three outputs.
    uint32_t fw = 1, v2 = 2, v3 = 3;
    EXPECT_EQ(vcanGetChannelVersion(0, &fw, &v2, &v3), 0);
    EXPECT_EQ(fw, 0u);
    EXPECT_EQ(v2, 0u);
    EXPECT_EQ(v3, 0u);
}

TEST_F(Transfer, ChannelVersionOfAPresentChannel)
{
    simdrv_add_driver_entry("CAN", "CAN", 1, 1, 0);
    int card = simdrv_add_card("CAN", 0, 59, 0, 1);
    simdrv_set_card_versions(card, 2, 5, 7, 1, 0, 3, 0);
    load();
    uint32_t fw = 0, v2 = 0, v3 = 0;
    EXPECT_EQ(vcanGetChannelVersion(0, &fw, &v2, &v3), 1);
    // Minor and build are padded to two and three digits: 2, 5, 7 becomes 2|05|007. The next value
    // is 1 * 256 + 0.
    EXPECT_EQ(fw, 0x205007u);
    EXPECT_EQ(v2, 256u);
    EXPECT_EQ(v3, 3u);
    EXPECT_EQ(vcanGetChannelVersion(0, &fw, nullptr, &v3), 0);
    EXPECT_EQ(vcanGetState(0), VERR_WRONG_PARAMETER);
}

} // namespace
