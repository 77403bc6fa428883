// The virtual bus and the channel settings: delivery and acceptance, echo
// and TXRQ report, settings that need init access, statistics, chip state,
// timers, clocks, application names, and the real-time producer.
#include <atomic>
#include <functional>
#include <thread>

#include "driver_fixture.h"

namespace {

// Card 0 leaves CAN0a and CAN0b together on bus 0, so one hears the other, while CAN1a shows what
// must not cross between buses.
class Bus : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        simdrv_add_card("CAN", 0, 59, 0, 2);
        simdrv_add_card("CAN", 1, 59, 1, 1);
        simdrv_set_channel_bus(1, 0, 1); // CAN1a alone on bus 1
    }
};

TEST_F(Bus, FrameReachesOtherActivatedChannelsAndComesBackAsEcho)
{
    // The second argument is the channel index that the driver stamps into this client's events;
    // it need not match the device's place on the card. A third argument of false opens the client
    // without activating it.
    PlatHandle sender = client("CAN0a", 0);
    PlatHandle peer = client("CAN0b", 1);
    PlatHandle idle = client("CAN0b", 1, false);
    PlatHandle elsewhere = client("CAN1a", 2);
    // This mode asks for both the echo and the TXRQ report, which is why one write gives the
    // sender two events below.
    ASSERT_TRUE(pair(sender, CANIO_SET_CHANNEL_MODE, 1, 1).ok);

    Result r = write(sender, txMsg(0x123, 0x42, TX | WAKEUP | OVERRUN));
    ASSERT_TRUE(r.ok);
    // 22 bytes is one whole event record, the same size by which the receive ring is stepped
    // through further down.
    EXPECT_EQ(r.bytes, 22u);

    auto own = drain(sender);
    ASSERT_EQ(own.size(), 2u);
    // The unary plus turns the field into a plain value. The check macros take references, which
    // must not be bound to fields of a packed record.
    EXPECT_EQ(+own[0].payload.msg.flags, TXRQ) << "the report first, without the request's command bits";
    EXPECT_EQ(+own[1].payload.msg.flags, TX);
    for (const VcanEvent &ev : own) {
        EXPECT_EQ(ev.tag, RX_MSG);
        EXPECT_EQ(ev.tid, 0x42);
        EXPECT_EQ(ev.chanIndex, 0);
        EXPECT_EQ(+ev.payload.msg.id, 0x123u);
    }
    auto got = drain(peer);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].chanIndex, 1);
    // The tid is the sender's own mark and does not travel over the bus, so the receiver sees 0
    // where the sender sees 0x42.
    EXPECT_EQ(got[0].tid, 0);
    EXPECT_EQ(+got[0].payload.msg.flags, 0);
    EXPECT_EQ(+got[0].payload.msg.dlc, 2);
    EXPECT_EQ(+got[0].payload.msg.data[1], 0xB2);
    EXPECT_TRUE(drain(idle).empty()) << "not activated";
    EXPECT_TRUE(drain(elsewhere).empty()) << "another bus";

    ASSERT_TRUE(pair(sender, CANIO_SET_CHANNEL_MODE, 0, 0).ok);
    ASSERT_TRUE(write(sender, txMsg(0x124)).ok);
    EXPECT_TRUE(drain(sender).empty()) << "channel mode asks for neither echo nor report";

    EXPECT_EQ(write(idle, txMsg(1)).error, 21u) << "writing to a client off the bus";
    VcanEvent notTx = txMsg(1);
    notTx.tag = RX_MSG;
    EXPECT_EQ(write(sender, notTx).error, 87u);
    simdrv_set_tx_queue_full(path("CAN0a", "2").c_str(), 1);
    r = write(sender, txMsg(0x125));
    // A full queue is no error to the driver: the write succeeds with 0 bytes, so a caller has to
    // look at the count as well.
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, 0u);
    // The peer was last drained after 0x123, so the one frame waiting is 0x124; 0x125 never
    // reached the bus.
    EXPECT_EQ(drain(peer).size(), 1u) << "only the frame before the queue filled";
}

TEST_F(Bus, AcceptanceFiltersAndRanges)
{
    PlatHandle h = client("CAN0b", 1);
    const std::string p = path("CAN0b", "2");
    // The steps run on one client and build on each other, so their order matters. For request 0,
    // a is the mask and b the code; for request 1 they are the first and last identifier of a
    // range. Request 2 changes nothing and request 3 sends a code without parameters. Bit 31 of an
    // identifier marks it as extended.
    struct Step {
        uint32_t code;
        uint32_t request; // 0: set_acceptance with code/mask below
        uint32_t a, b;
        uint32_t id;
        int accepted;
    } steps[] = {
        {0, 0, 0, 0, 0x7FF, 1},         // open at first
        {0, 0, 0x7F0, 0x120, 0x123, 1}, // mask 0x7F0, code 0x120
        {0, 0, 0x7F0, 0x120, 0x133, 0},
        {0, 0, 0x7F0, 0x120, 0x80000133u, 1},             // the extended filter is still open
        {0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x80000123u, 0}, // extended closed
        {0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x123, 1},       // the standard one untouched
        {0, 0, 0xFFFF, 0xFFFF, 0x7FF, 0},                 // standard closed
        {CANIO_ADD_FILTER_RANGE, 1, 0x200, 0x20F, 0x205, 1},
        {CANIO_REMOVE_FILTER_RANGE, 1, 0x204, 0x206, 0x205, 0},
        {0, 2, 0, 0, 0x20F, 1}, // (probe only)
        {CANIO_RESET_ACCEPTANCE_EXT, 3, 0, 0, 0x80000123u, 1},
        {CANIO_RESET_ACCEPTANCE_STD, 3, 0, 0, 0x7FF, 1},
    };
    // With mask 0x7F0 and code 0x120, 0x123 & 0x7F0 gives 0x120 and passes, while 0x133 gives
    // 0x130 and is refused. Later a range opens 0x200 to 0x20F in the closed filter, and removing
    // 0x204 to 0x206 leaves 0x20F accepted, as both ends belong to a range.
    for (const Step &s : steps) {
        if (s.request == 0) {
            ASSERT_TRUE(pair(h, CANIO_SET_ACCEPTANCE, s.a, s.b).ok);
        } else if (s.request == 1) {
            ASSERT_TRUE(pair(h, s.code, s.a, s.b).ok);
        } else if (s.request == 3) {
            ASSERT_TRUE(request(h, s.code).ok);
        }
        EXPECT_EQ(simdrv_client_accepts(p.c_str(), s.id), s.accepted) << std::hex << s.id;
        // The injection returns how many clients took the frame. Only this one is open, so the
        // result equals the filter's answer, and the two checks compare the rule with real
        // delivery.
        EXPECT_EQ(simdrv_inject_frame(0, s.id, 0, 0, nullptr), s.accepted) << std::hex << s.id;
    }
    // 0x800 lies beyond the 11-bit maximum 0x7FF, and the range after it ends before it begins;
    // both are refused.
    EXPECT_EQ(pair(h, CANIO_ADD_FILTER_RANGE, 0x10, 0x800).error, 87u);
    EXPECT_EQ(pair(h, CANIO_ADD_FILTER_RANGE, 0x10, 0x0F).error, 87u);
    // Error frames pass every filter.
    ASSERT_TRUE(pair(h, CANIO_SET_ACCEPTANCE, 0xFFFF, 0xFFFF).ok);
    EXPECT_EQ(simdrv_inject_error_frame(0, 0x12), 1);
    auto events = drain(h);
    // Accepted frames from the steps above are still queued, so the error frame is looked for at
    // the end of the list.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(+events.back().payload.errorFrame.flags, ERROR_FRAME);
    EXPECT_EQ(+events.back().payload.errorFrame.type, 0x12u);
}

TEST_F(Bus, ChipParamsAndOutputModeNeedInitAccess)
{
    PlatHandle plain = client("CAN0a", 0);
    // The init instance is what carries the right to change bit timing and output mode; the same
    // requests through the plain handle are refused first.
    PlatHandle init = open(path("CAN0a", "init"));
    CanioChipParamBuffer chip{1000000, 5, 2, 2, 3, 0};
    EXPECT_EQ(request(plain, CANIO_SET_CHIP_PARAM, &chip, sizeof chip).error, 5u);
    EXPECT_EQ(word(plain, CANIO_SET_OUTPUT_MODE, 0).error, 5u);
    EXPECT_TRUE(pair(plain, CANIO_SET_RECEIVE_MODE, 1, 0).ok) << "the other settings are free";
    // The second and third words come back below as the transceiver's mode 4 and parameter 9.
    uint32_t trans[3] = {0, 4, 9};
    EXPECT_TRUE(request(plain, CANIO_SET_TRANSCEIVER_MODE, trans, sizeof trans).ok);

    ASSERT_TRUE(request(init, CANIO_SET_CHIP_PARAM, &chip, sizeof chip).ok);
    ASSERT_TRUE(word(init, CANIO_SET_OUTPUT_MODE, 0).ok);
    CanioChipParamBuffer seen{};
    // Read through the plain handle although the init handle set it, which proves that the value
    // is kept per channel and not per client.
    ASSERT_TRUE(request(plain, CANIO_GET_CHIP_PARAM, &seen, sizeof seen).ok);
    EXPECT_EQ(seen.bitRate, 1000000u) << "bit timing is the channel's";
    EXPECT_EQ(seen.sam, 3u);
    SimdrvChannelState st;
    ASSERT_EQ(simdrv_channel_state(0, 0, &st), 1);
    EXPECT_EQ(st.outputMode, 0u);
    EXPECT_EQ(st.transceiverMode, 4u);
    EXPECT_EQ(st.transceiverParam, 9u);
    // Both handles count as clients of the channel, and initHeld reports the one opened through
    // the init path.
    EXPECT_EQ(st.clients, 2u);
    EXPECT_EQ(st.initHeld, 1u);
    EXPECT_EQ(st.onBus, 1u);
}

TEST_F(Bus, StatisticsAreRunningTotalsInTwoEventsWithOneTimeStamp)
{
    PlatHandle a = client("CAN0a", 0);
    PlatHandle b = client("CAN0b", 1);
    simdrv_set_bus_load(0, 1234);
    // Four different things follow on the bus: a standard data frame, an extended remote frame, a
    // standard remote frame and an error frame. Each should raise its own counter to 1 and leave
    // extData at 0.
    ASSERT_TRUE(write(a, txMsg(0x10)).ok);
    ASSERT_TRUE(write(a, txMsg(0x80000010u, 0, REMOTE_FRAME)).ok);
    simdrv_inject_frame(0, 0x11, REMOTE_FRAME, 0, nullptr);
    simdrv_inject_error_frame(0, 1);
    // Removes the traffic itself, so that the list below holds statistics events alone: two rounds
    // of two.
    drain(b);
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(request(b, CANIO_REQUEST_STATISTIC).ok);
        simdrv_advance_us(1000);
    }
    auto events = drain(b);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].tag, STATISTIC_STD);
    EXPECT_EQ(events[1].tag, STATISTIC_EXT);
    EXPECT_EQ(+events[0].timeStamp, +events[1].timeStamp);
    EXPECT_EQ(+events[2].timeStamp, events[0].timeStamp + 100) << "1 ms in 10 us units";
    EXPECT_EQ(+events[0].payload.statisticStd.stdData, 1u);
    EXPECT_EQ(+events[0].payload.statisticStd.stdRem, 1u);
    EXPECT_EQ(+events[0].payload.statisticStd.err, 1u);
    EXPECT_EQ(+events[0].payload.statisticStd.load, 1234);
    EXPECT_EQ(+events[1].payload.statisticExt.extRem, 1u);
    EXPECT_EQ(+events[1].payload.statisticExt.extData, 0u);
    // Nothing was sent between the rounds, so a count of differences would give 0 here.
    EXPECT_EQ(+events[3].payload.statisticExt.extRem, 1u) << "totals, not differences";
}

TEST_F(Bus, ChipStateBusOffAndRecovery)
{
    PlatHandle a = client("CAN0a", 0);
    PlatHandle b = client("CAN0b", 1);
    ASSERT_TRUE(request(a, CANIO_REQUEST_CHIP_STATE).ok);
    // Set between the two requests: an event holds the state at the time of its request, so the
    // first still reads ACTIVE.
    simdrv_set_chip_state(0, 0, PASSIVE | WARNING, 130, 7, 0);
    ASSERT_TRUE(request(a, CANIO_REQUEST_CHIP_STATE).ok);
    auto events = drain(a);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(+events[0].payload.chipState.busStatus, ACTIVE);
    EXPECT_EQ(+events[1].payload.chipState.busStatus, PASSIVE | WARNING);
    EXPECT_EQ(+events[1].payload.chipState.txErrCnt, 130);
    EXPECT_EQ(+events[1].payload.chipState.rxErrCnt, 7);

    // No request is needed for this one; the client is told as soon as the chip drops out, with
    // the transmit error count at 255 in place of the 130 set before.
    simdrv_inject_bus_off(0, 0);
    events = drain(a);
    ASSERT_EQ(events.size(), 1u) << "reported to the channel's activated clients";
    EXPECT_EQ(+events[0].payload.chipState.busStatus, BUSOFF);
    EXPECT_EQ(+events[0].payload.chipState.txErrCnt, 255);
    // The write still succeeds in bus-off although neither an echo nor a frame follows, so a
    // successful write is no proof of sending.
    EXPECT_TRUE(write(a, txMsg(0x10)).ok);
    EXPECT_TRUE(drain(a).empty() && drain(b).empty()) << "a chip in bus-off sends nothing";

    // The client was already activated; repeating the request is what restores the chip.
    ASSERT_TRUE(request(a, CANIO_ACTIVATE_CHANNEL).ok);
    ASSERT_TRUE(write(a, txMsg(0x10)).ok);
    EXPECT_EQ(drain(b).size(), 1u) << "activation brings the chip back";

    simdrv_set_busoff_on_deactivate(1);
    ASSERT_TRUE(request(a, CANIO_DEACTIVATE_CHANNEL).ok);
    events = drain(a);
    ASSERT_EQ(events.size(), 2u); // the echo, then the report of leaving the bus
    EXPECT_EQ(events[1].tag, CHIP_STATE);
    EXPECT_EQ(+events[1].payload.chipState.busStatus, BUSOFF);
}

TEST_F(Bus, TimerTicksAtTheDriverRateOnTheVirtualClock)
{
    // Opened without activation: timer events do not depend on being on the bus. The index 3 is
    // arbitrary and must return in the events.
    PlatHandle h = client("CAN0a", 3, false);
    ASSERT_TRUE(word(h, CANIO_SET_TIMER_RATE, 2).ok);
    // One microsecond short of the first 2 ms tick. The next advance reaches 6000 us in total, so
    // ticks at 2000, 4000 and 6000 us make three.
    simdrv_advance_us(1999);
    EXPECT_TRUE(drain(h).empty());
    simdrv_advance_us(4001);
    auto events = drain(h);
    ASSERT_EQ(events.size(), 3u);
    for (const VcanEvent &ev : events) {
        EXPECT_EQ(ev.tag, TIMER);
        EXPECT_EQ(ev.chanIndex, 3);
    }
    // Time stamps count in 10 us units, so 2 ms between ticks is 200.
    EXPECT_EQ(+events[1].timeStamp - events[0].timeStamp, 200u);
    ASSERT_TRUE(word(h, CANIO_SET_TIMER_RATE, 0).ok);
    simdrv_advance_us(10000);
    EXPECT_TRUE(drain(h).empty());

    PlatHandle peer = client("CAN0b", 1);
    uint8_t data[1] = {9};
    // A period of 500 us over 1500 us gives frames at 500, 1000 and 1500 us. The returned number
    // is needed to stop the node again.
    int node = simdrv_add_periodic_frame(0, 0x300, 0, 1, data, 500);
    simdrv_advance_us(1500);
    EXPECT_EQ(drain(peer).size(), 3u);
    simdrv_remove_periodic_frame(node);
    simdrv_advance_us(1500);
    EXPECT_TRUE(drain(peer).empty());
}

TEST_F(Bus, ClockResetAndCopiedOffset)
{
    PlatHandle a = client("CAN0a", 0);
    PlatHandle b = client("CAN0b", 1);
    // Equal clocks here would make the test pointless, as the copied offset could not be seen to
    // change anything.
    EXPECT_NE(simdrv_channel_time(0, 0), simdrv_channel_time(0, 1)) << "clocks of their own at first";
    ASSERT_TRUE(request(a, CANIO_RESET_CLOCK).ok);
    EXPECT_EQ(simdrv_channel_time(0, 0), 0u);
    simdrv_advance_us(500);
    uint64_t offset = 0;
    ASSERT_TRUE(request(a, CANIO_GET_CLOCK_OFFSET, &offset, 8).ok);
    // Handing one channel's offset to the other makes them read the same: 500 us after the reset
    // both stand at 50, and 1000 us later at 150.
    ASSERT_TRUE(request(b, CANIO_SET_CLOCK_OFFSET, &offset, 8).ok);
    EXPECT_EQ(simdrv_channel_time(0, 1), 50u);
    simdrv_advance_us(1000);
    ASSERT_TRUE(write(a, txMsg(0x1)).ok);
    EXPECT_EQ(+drain(a)[0].timeStamp, 150u);
    EXPECT_EQ(+drain(b)[0].timeStamp, 150u) << "both count alike";
}

TEST_F(Bus, ApplicationNameHeldByAnotherClientOfTheChannelIsRefused)
{
    PlatHandle a = client("CAN0a", 0);
    PlatHandle b = client("CAN0a", 0);
    PlatHandle other = client("CAN0b", 1);
    auto name = [this](PlatHandle h, const char *n) {
        char buffer[CANIO_APP_NAME_SIZE] = {};
        // The buffer starts zeroed and one byte is held back, so the name ends in a zero even if
        // it had to be cut.
        std::strncpy(buffer, n, sizeof buffer - 1);
        return request(h, CANIO_SET_APP_NAME, buffer, sizeof buffer);
    };
    EXPECT_TRUE(name(a, "Lyrax").ok);
    EXPECT_EQ(name(b, "Lyrax").error, 183u);
    EXPECT_TRUE(name(b, "Lyrax.1").ok);
    EXPECT_TRUE(name(other, "Lyrax").ok) << "names count per channel";
    EXPECT_TRUE(name(a, "Lyrax").ok) << "a client may repeat its own name";

    simdrv_refuse_app_name("Ostrin", 1);
    EXPECT_EQ(name(other, "Ostrin").error, 183u);
    // A null name refuses every name, Pendra included, until the same call with 0 lifts it.
    simdrv_refuse_app_name(nullptr, 1);
    EXPECT_EQ(name(other, "Pendra").error, 183u);
    simdrv_refuse_app_name(nullptr, 0);
    EXPECT_TRUE(name(other, "Pendra").ok);
    SimdrvClientState s;
    ASSERT_EQ(simdrv_client_state(path("CAN0b", "2").c_str(), &s), 1);
    // The client held Lyrax before, and the accepted name has replaced it.
    EXPECT_STREQ(s.appName, "Pendra");
}

// The producer thread fills the ring while this thread empties it the way
// the library does: acquire the write index, copy, release the read index.
TEST_F(Bus, RealTimeProducerFeedsTheRingWhileItIsRead)
{
    PlatHandle h = client("CAN0a", 0);
    // The size is set before the queue is mapped, since the ring's layout follows from it: 64
    // events need 65 slots, one staying empty so that a full ring differs from an empty one.
    ASSERT_TRUE(word(h, CANIO_SET_RX_QUEUE_SIZE, 64).ok);
    uint32_t address = 0;
    ASSERT_TRUE(request(h, CANIO_MAP_RX_QUEUE, &address, 4).ok);
    // The driver answers with a 32-bit address, which is widened to pointer size before the cast.
    uint8_t *ring = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(address));
    auto *writeIndex = reinterpret_cast<uint32_t *>(ring + 60);
    auto *readIndex = reinterpret_cast<uint32_t *>(ring + 64);
    ASSERT_TRUE(word(h, CANIO_SET_TIMER_RATE, 1).ok);
    simdrv_add_periodic_frame(0, 0x7, 0, 0, nullptr, 700);
    PlatHandle sender = client("CAN0b", 1);

    if (!simdrv_set_realtime(1))
        GTEST_SKIP() << "no threads in this build";
    int timers = 0, frames = 0;
    uint32_t lastStamp = 0;
    auto now = std::chrono::steady_clock::now();
    auto until = now + std::chrono::milliseconds(60), nextWrite = now;
    while ((now = std::chrono::steady_clock::now()) < until) {
        if (now >= nextWrite) { // traffic from this thread too
            write(sender, txMsg(0x8));
            nextWrite = now + std::chrono::milliseconds(1);
        }
        // A plain read is enough, because this thread is the only one that moves the read index.
        uint32_t r = *readIndex;
        // Acquire pairs with the producer's publishing of the index: once the new value is seen,
        // the events before it can be read in full.
        uint32_t w = __atomic_load_n(writeIndex, __ATOMIC_ACQUIRE);
        while (r != w) {
            VcanEvent ev;
            // Slots start at byte 76 and are 22 bytes long, so slot 2 begins at 120. Slot 1 begins
            // at 98, which is not aligned for the 32-bit fields, hence the copy.
            std::memcpy(&ev, ring + 76 + 22 * r, sizeof ev);
            ASSERT_TRUE(ev.tag == TIMER || ev.tag == RX_MSG) << int(ev.tag);
            // Timer ticks and frames share one ring and one clock, so stamps may repeat but must
            // not go back.
            EXPECT_GE(+ev.timeStamp, lastStamp);
            lastStamp = ev.timeStamp;
            (ev.tag == TIMER ? timers : frames)++;
            r = (r + 1) % 65;
            // Released only after the copy, because this hands the slot back to the producer,
            // which may then overwrite it. The step before wraps from slot 64 to 0.
            __atomic_store_n(readIndex, r, __ATOMIC_RELEASE);
        }
        std::this_thread::yield();
    }
    simdrv_set_realtime(0);
    // In 60 ms about 60 ticks and 85 periodic frames fall due; the low limit of 20 leaves room for
    // a slow or busy machine.
    EXPECT_GT(timers, 20);
    EXPECT_GT(frames, 20);
    // Real time passes during the sleep below, so an unchanged reading shows that the clock now
    // moves only when a test advances it.
    uint64_t stopped = simdrv_now_us();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(simdrv_now_us(), stopped) << "back on the virtual clock";
}

// The producer sleeps while nothing falls due, and what comes due sooner
// (another node's frame, a timer) wakes it: both arrive on time.
TEST_F(Bus, RealTimeProducerWakesForWhatFallsDueSooner)
{
    PlatHandle h = client("CAN0a", 0);
    PlatHandle event = simCreateEvent();
    // The event handle travels as a 32-bit word, like the ring address in the test above.
    ASSERT_TRUE(pair(h, CANIO_SET_NOTIFICATION_EVENT, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(event)), 1).ok);
    if (!simdrv_set_realtime(1))
        GTEST_SKIP() << "no threads in this build";
    const std::function<void()> soonerThings[] = {
        [] { simdrv_add_periodic_frame(0, 0x7, 0, 0, nullptr, 2000); },
        [&] { word(h, CANIO_SET_TIMER_RATE, 2); },
    };
    for (const auto &dueSoon : soonerThings) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the producer sleeps: nothing is due
        drain(h);
        simEventSignalled(event);
        // Taken before the new work is added, so the measured time includes waking the producer.
        const auto start = std::chrono::steady_clock::now();
        dueSoon();
        // Both kinds of work fall due after 2 ms. The wait gives up at 500 ms, and the 300 ms
        // limit allows for scheduling delays while still failing if the producer sleeps on.
        EXPECT_EQ(platWaitForSingleObject(event, 500), PLAT_WAIT_OBJECT_0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    }
    simdrv_set_realtime(0);
}

} // namespace
