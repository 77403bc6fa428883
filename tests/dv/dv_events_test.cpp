// Events: the driver's records as the host gets them, one per call, from the
// mapped ring and from device reads.
#include "contract/kernel_abi.h"
#include "dv_fixture.h"

namespace {

// Each test starts with the classic measurement that SetUp leaves ready, puts raw records into a
// channel's queue with inject, and reads them back through dvGetEvent or dvextGetEvent. A test
// that needs extended channel numbers calls mapOtherAchan first.
class Events : public DvTest {
protected:
    void SetUp() override
    {
        DvTest::SetUp();
        classicMeasurement();
    }

    // One half of a statistics report: standard frame counts, errors and bus load. The other half
    // comes from statisticExt. The two belong together when channel index and time stamp agree, so
    // a test that wants a complete pair must pass the same t to both.
    static VcanEvent statisticStd(uint8_t chanIndex, uint32_t t, uint32_t stdData, uint32_t stdRem, uint32_t err,
                                  uint16_t load)
    {
        VcanEvent e = event(STATISTIC_STD, chanIndex, t);
        e.payload.statisticStd.stdData = stdData;
        e.payload.statisticStd.stdRem = stdRem;
        e.payload.statisticStd.err = err;
        e.payload.statisticStd.load = load;
        return e;
    }

    // The half with the extended frame counts and the overruns. The counts in both halves are
    // running totals, not amounts since the last report.
    static VcanEvent statisticExt(uint8_t chanIndex, uint32_t t, uint32_t extData, uint32_t extRem, uint32_t ovr)
    {
        VcanEvent e = event(STATISTIC_EXT, chanIndex, t);
        e.payload.statisticExt.extData = extData;
        e.payload.statisticExt.extRem = extRem;
        e.payload.statisticExt.ovr = ovr;
        return e;
    }

    // Achan `achan` of another application ("Pendra") mapped to bench
    // channel `channel` by an extended query, and the classic measurement
    // set up again after it: the extended channel rule names that achan for
    // the channel and no achan for the other classic one.
    static void mapOtherAchan(int achan, int channel)
    {
        assign("Pendra", achan, channel);
        std::vector<DvExtChip> none;
        // A failing ASSERT here leaves only this helper, not the test that called it, so the test
        // then goes on with an incomplete mapping.
        ASSERT_EQ(queryExtVersion(none, 4), 1);
        ASSERT_EQ(queryVersion(), 1);
        ASSERT_EQ(measureInit(chip1000(), chip1000()), 1);
    }

    // A record whose bytes show which ones were written.
    static DvEvent blank()
    {
        DvEvent e;
        // Filling the raw bytes also marks gaps between fields, which a field by field comparison
        // would miss. A byte that was written with the value 0xAB would pass for unwritten.
        std::memset(&e, 0xAB, sizeof e);
        return e;
    }

    // The range is half open: untouched(e, 10, 12) looks at bytes 10 and 11. The offsets in the
    // tests therefore pin down the layout of the record as well as its contents.
    static bool untouched(const DvEvent &e, size_t from, size_t to)
    {
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&e);
        for (size_t i = from; i < to; i++)
            if (bytes[i] != 0xAB)
                return false;
        return true;
    }
};

TEST_F(Events, EmptyQueueLeavesTheRecordUntouched)
{
    // Both read functions return 0 for an empty queue as well as for a failure, so the host has to
    // look at dvError to tell the two apart.
    DvEvent e = blank();
    EXPECT_EQ(dvGetEvent(&e), 0);
    EXPECT_EQ(dvError(), DV_ERR_QUEUE_EMPTY);
    EXPECT_TRUE(untouched(e, 0, sizeof e));
    EXPECT_EQ(dvextGetEvent(&e), 0);
    EXPECT_EQ(dvError(), DV_ERR_QUEUE_EMPTY);
    EXPECT_TRUE(untouched(e, 0, sizeof e));
}

TEST_F(Events, MessagesCarryDirectionChannelAndEveryDataByte)
{
    struct Case {
        uint8_t chanIndex;
        uint8_t flags;
        uint16_t channel;
        uint8_t dir;
        uint8_t remote;
    };
    const Case cases[] = {
        {0, 0, 1, DV_DIR_RECEIVED, 0},
        {0, TX, 1, DV_DIR_TRANSMITTED, 0},
        {1, TX | TXRQ, 2, DV_DIR_TX_REQUEST, 0},
        {1, TXRQ | REMOTE_FRAME, 2, DV_DIR_TX_REQUEST, 1},
        {3, REMOTE_FRAME, 2, DV_DIR_RECEIVED, 1},                         // any other channel of the port is channel 2
        {0, TX | REMOTE_FRAME | NERR | WAKEUP, 1, DV_DIR_TRANSMITTED, 1}, // the other flags change nothing
    };
    for (const Case &c : cases) {
        VcanEvent in = testMessage({RX_MSG, c.chanIndex, 0x1234567, 2, c.flags, 9, 777}, {1, 2, 3, 4, 5, 6, 7, 8});
        inject(c.chanIndex == 1 ? 1 : 0, in);
        DvEvent e = blank();
        ASSERT_EQ(dvGetEvent(&e), 1) << int(c.flags);
        EXPECT_EQ(field(e.code), DV_EVENT_MESSAGE);
        EXPECT_EQ(field(e.time), 777u);
        EXPECT_EQ(field(e.channel), c.channel);
        EXPECT_EQ(field(e.payload.msg.id), 0x1234567u);
        EXPECT_EQ(e.payload.msg.dir, c.dir);
        EXPECT_EQ(e.payload.msg.remote, c.remote);
        EXPECT_EQ(e.payload.msg.dlc, 2);
        EXPECT_EQ(e.payload.msg.tid, 9);
        EXPECT_EQ(std::memcmp(e.payload.msg.data, in.payload.msg.data, 8), 0);
        EXPECT_TRUE(untouched(e, 10, 12));
        EXPECT_TRUE(untouched(e, 18, 20));
        EXPECT_TRUE(untouched(e, 30, sizeof e)); // no flags in the classic record
    }
    EXPECT_EQ(dvGetBufferState(), 0);
}

TEST_F(Events, OverrunIsReportedOnTheCallAfterItsMessage)
{
    // The flag sits on a message that is itself good. The first call delivers that message, the
    // second fails with the overrun and leaves the timer event waiting, and the third delivers the
    // timer event.
    inject(0, testMessage({RX_MSG, 0, 0x10, 0, OVERRUN | REMOTE_FRAME, 0, 5}));
    inject(0, event(TIMER, 0, 6));
    DvEvent e = blank();
    ASSERT_EQ(dvGetEvent(&e), 1);
    EXPECT_EQ(e.payload.msg.remote, 1);
    EXPECT_EQ(dvGetEvent(&e), 0);
    EXPECT_EQ(dvError(), DV_ERR_RX_OVERRUN);
    EXPECT_EQ(dvGetBufferState(), 1); // nothing was taken
    ASSERT_EQ(dvGetEvent(&e), 1);
    EXPECT_EQ(field(e.code), DV_EVENT_TIMER);
    EXPECT_EQ(field(e.time), 6u);

    // The extended function keeps its own overrun, also through a skipped
    // error frame of its own.
    inject(0, testMessage({RX_MSG, 0, 0, 0, OVERRUN | ERROR_FRAME | TX, 0, 7}));
    // The frame carries TX, so it is passed over and the same call finds the queue empty. Its
    // overrun is remembered all the same and comes out of the next call.
    EXPECT_EQ(dvextGetEvent(&e), 0);
    EXPECT_EQ(dvError(), DV_ERR_QUEUE_EMPTY);
    EXPECT_EQ(dvextGetEvent(&e), 0);
    EXPECT_EQ(dvError(), DV_ERR_RX_OVERRUN);
    // The classic function reports an empty queue here, which shows that an overrun met by
    // dvextGetEvent is not handed to it.
    EXPECT_EQ(dvGetEvent(&e), 0);
    EXPECT_EQ(dvError(), DV_ERR_QUEUE_EMPTY);
}

TEST_F(Events, ErrorFramesOfOwnTransmissionsAreSkippedOthersDelivered)
{
    inject(0, testMessage({RX_MSG, 0, 0x55, 0, ERROR_FRAME | TX, 0, 1}));
    inject(0, testMessage({RX_MSG, 0, 0x55, 0, ERROR_FRAME | TXRQ, 0, 2}));
    inject(1, testMessage({RX_MSG, 1, 0x55, 0, ERROR_FRAME, 0, 3}));
    DvEvent e = blank();
    // One call passes over both of the host's own error frames, the TX one and the TXRQ one, and
    // returns the third record. A skipped record does not end the call.
    ASSERT_EQ(dvGetEvent(&e), 1);
    EXPECT_EQ(field(e.code), DV_EVENT_ERROR_FRAME);
    EXPECT_EQ(field(e.time), 3u);
    EXPECT_EQ(field(e.channel), 2);
    EXPECT_EQ(field(e.errorInfo), 0);
    // An error frame record ends at byte 12, so the 0x55 of the injected message must appear
    // nowhere in it.
    EXPECT_TRUE(untouched(e, 12, sizeof e)); // no id
    EXPECT_EQ(dvGetBufferState(), 0);
}

TEST_F(Events, StatisticsArriveAsDifferencesOfCompletePairs)
{
    // Achan 6 makes KORVIX_B channel 7 for the extended function, while the classic function keeps
    // calling it channel 2. The last part of the test relies on this difference.
    mapOtherAchan(6, KORVIX_B);
    ASSERT_EQ(dvMeasureStart(), 1);
    dvClearFifo(); // the start's own request
    inject(1, statisticStd(1, 100, 10, 1, 2, 40));
    inject(1, statisticExt(1, 100, 20, 3, 4));
    DvEvent e = blank();
    EXPECT_EQ(dvGetEvent(&e), 0); // the first pair only fixes the base
    EXPECT_EQ(dvError(), DV_ERR_QUEUE_EMPTY);

    inject(1, statisticExt(1, 200, 25, 4, 4)); // halves in either order
    inject(1, statisticStd(1, 200, 17, 1, 5, 41));
    e = blank();
    ASSERT_EQ(dvGetEvent(&e), 1);
    EXPECT_EQ(field(e.code), DV_EVENT_STATISTICS);
    EXPECT_EQ(field(e.time), 200u);
    EXPECT_EQ(field(e.channel), 2);
    // The counts are the new totals minus those of the pair at time 100: 17 - 10 = 7 standard and
    // 25 - 20 = 5 extended data frames, 4 - 3 = 1 extended remote frame, 5 - 2 = 3 errors. The
    // load is a momentary value and is passed on as 41.
    EXPECT_EQ(field(e.payload.statistics.stdData), 7u);
    EXPECT_EQ(field(e.payload.statistics.extData), 5u);
    EXPECT_EQ(field(e.payload.statistics.stdRem), 0u);
    EXPECT_EQ(field(e.payload.statistics.extRem), 1u);
    EXPECT_EQ(field(e.payload.statistics.err), 3u);
    EXPECT_EQ(field(e.payload.statistics.ovr), 0u);
    EXPECT_EQ(field(e.payload.statistics.load), 41);

    // A half whose partner has another time stamp waits for a new partner.
    inject(1, statisticStd(1, 300, 20, 1, 5, 42));
    inject(1, statisticExt(1, 310, 0xFFFFFFFFu, 4, 6));
    // Both halves are taken from the queue, but 300 and 310 do not match, so no report results.
    // The half of time 310 is the one that waits from here on.
    EXPECT_EQ(dvGetEvent(&e), 0);
    inject(1, statisticStd(1, 310, 30, 2, 5, 43));
    ASSERT_EQ(dvGetEvent(&e), 1);
    EXPECT_EQ(field(e.time), 310u);
    // The base is still the complete pair of time 200, because the lone half of time 300 did not
    // replace it: 30 - 17 = 13, not 30 - 20 = 10.
    EXPECT_EQ(field(e.payload.statistics.stdData), 13u);
    EXPECT_EQ(field(e.payload.statistics.extData), 0xFFFFFFFFu - 25u);
    EXPECT_EQ(field(e.payload.statistics.stdRem), 1u);
    EXPECT_EQ(field(e.payload.statistics.ovr), 2u);
    EXPECT_EQ(field(e.payload.statistics.load), 43);

    // The totals wrap: the count still comes out right. The extended
    // function shares the tables and takes its own channel rule.
    inject(1, statisticStd(1, 400, 30, 2, 5, 43));
    inject(1, statisticExt(1, 400, 4, 4, 6));
    ASSERT_EQ(dvextGetEvent(&e), 1);
    // Unsigned arithmetic gives 4 - 0xFFFFFFFF = 5 modulo 2^32. A signed or widened subtraction
    // would break this.
    EXPECT_EQ(field(e.payload.statistics.extData), 5u);
    EXPECT_EQ(field(e.channel), 7);
}

TEST_F(Events, StartsOwnStatisticsAtTimeZeroAreSwallowedWhole)
{
    // The clock restarts at 0 just before the request, the time stamp that
    // the bookkeeping starts from. A swallowed report writes nothing, also
    // not into the bytes a later tick leaves alone.
    for (int32_t (*getEvent)(DvEvent *) :
         {+[](DvEvent *e) { return dvGetEvent(e); }, +[](DvEvent *e) { return dvextGetEvent(e); }}) {
        ASSERT_EQ(dvMeasureStart(), 1);
        // The start leaves four statistics records waiting. The single read below takes all four
        // and still reports an empty queue.
        EXPECT_EQ(dvGetBufferState(), 4);
        DvEvent e = blank();
        EXPECT_EQ(getEvent(&e), 0);
        EXPECT_EQ(dvError(), DV_ERR_QUEUE_EMPTY);
        EXPECT_EQ(dvGetBufferState(), 0);
        EXPECT_TRUE(untouched(e, 0, sizeof e));
        // The record is deliberately not blanked again, so the check after the tick also covers
        // what the swallowed report might have written from byte 8 on.
        inject(0, event(TIMER, 0, 9));
        ASSERT_EQ(getEvent(&e), 1);
        EXPECT_EQ(field(e.code), DV_EVENT_TIMER);
        EXPECT_TRUE(untouched(e, 8, sizeof e));
    }
}

TEST_F(Events, ChipStateTakesTheWorstBusStatus)
{
    // Several status bits can be set at once; bus off wins over passive, passive over warning, and
    // warning over active. No bit at all counts as active.
    const struct {
        uint8_t busStatus;
        uint32_t busState;
    } cases[] = {
        {BUSOFF | WARNING, DV_BUS_OFF},     {BUSOFF | PASSIVE, DV_BUS_OFF}, {PASSIVE | WARNING, DV_BUS_PASSIVE},
        {WARNING | ACTIVE, DV_BUS_WARNING}, {ACTIVE, DV_BUS_ACTIVE},        {0, DV_BUS_ACTIVE}};
    for (const auto &c : cases) {
        VcanEvent in = event(CHIP_STATE, 0, 50);
        in.payload.chipState.busStatus = c.busStatus;
        // The two counters differ so that a swap of transmit and receive would show.
        in.payload.chipState.txErrCnt = 200;
        in.payload.chipState.rxErrCnt = 7;
        inject(0, in);
        DvEvent e = blank();
        ASSERT_EQ(dvGetEvent(&e), 1);
        EXPECT_EQ(field(e.code), DV_EVENT_CHIP_STATE);
        EXPECT_EQ(field(e.time), 50u);
        EXPECT_EQ(field(e.channel), 1);
        EXPECT_EQ(field(e.payload.chipState.busState), c.busState) << int(c.busStatus);
        EXPECT_EQ(e.payload.chipState.txErrCnt, 200);
        EXPECT_EQ(e.payload.chipState.rxErrCnt, 7);
        EXPECT_TRUE(untouched(e, 18, sizeof e));
    }
}

TEST_F(Events, UnknownTagsAreRejectedAndConsumedTagSixIsSkipped)
{
    // TX_MSG is a defined tag but is refused like the undefined ones. The refused record must
    // leave the queue, or each later call would fail on it again.
    for (uint8_t tag : {uint8_t(TX_MSG), uint8_t(5), uint8_t(0), uint8_t(7), uint8_t(200)}) {
        inject(0, event(tag, 0));
        DvEvent e = blank();
        EXPECT_EQ(dvGetEvent(&e), 0) << int(tag);
        EXPECT_EQ(dvError(), DV_ERR_UNKNOWN_EVENT);
        EXPECT_EQ(dvGetBufferState(), 0);
    }
    inject(0, event(6, 0, 8));
    inject(0, event(TIMER, 0, 9));
    DvEvent e = blank();
    ASSERT_EQ(dvGetEvent(&e), 1);
    EXPECT_EQ(field(e.code), DV_EVENT_TIMER);
    EXPECT_EQ(field(e.time), 9u);
    EXPECT_TRUE(untouched(e, 8, sizeof e)); // no channel for a tick
}

TEST_F(Events, ExtendedEventsTakeTheirChannelFromTheMapping)
{
    mapOtherAchan(4, KORVIX_A);
    VcanEvent in = testMessage({RX_MSG, 0, 0x80000123u, 8, TX | WAKEUP, 3, 11}, {9, 8, 7, 6, 5, 4, 3, 2});
    inject(0, in);
    DvEvent e = blank();
    ASSERT_EQ(dvextGetEvent(&e), 1);
    EXPECT_EQ(field(e.code), DV_EVENT_EXT_MESSAGE);
    // The channel is the achan plus one: achan 4 gives 5.
    EXPECT_EQ(field(e.channel), 5);
    // The id is passed on whole, with its top bit, and the flags are the driver's own bits,
    // including WAKEUP, which has no field of its own.
    EXPECT_EQ(field(e.payload.msg.id), 0x80000123u);
    EXPECT_EQ(e.payload.msg.dir, DV_DIR_TRANSMITTED);
    EXPECT_EQ(field(e.payload.msg.flags), uint32_t(TX | WAKEUP));
    EXPECT_EQ(std::memcmp(e.payload.msg.data, in.payload.msg.data, 8), 0);
    EXPECT_TRUE(untouched(e, 36, sizeof e));

    inject(1, testMessage({RX_MSG, 1, 0x7, 0, ERROR_FRAME, 0, 12}));
    e = blank();
    ASSERT_EQ(dvextGetEvent(&e), 1);
    EXPECT_EQ(field(e.code), DV_EVENT_ERROR_FRAME);
    // No achan is mapped to KORVIX_B here, so the event is still delivered, but with channel 0.
    EXPECT_EQ(field(e.channel), 0);
}

TEST_F(Events, ChannelIndexesBeyondTheTableReachNoTable)
{
    // Statistics of such an index are refused; messages belong to no achan.
    inject(0, statisticStd(40, 100, 1, 1, 1, 1));
    inject(0, statisticStd(255, 100, 1, 1, 1, 1));
    inject(0, testMessage({RX_MSG, 32, 0x1, 0, 0, 0, 5}));
    DvEvent e = blank();
    // Each refused half is consumed, so the third call reaches the message. Index 32 is still
    // delivered there, as channel 0.
    EXPECT_EQ(dvextGetEvent(&e), 0);
    EXPECT_EQ(dvError(), DV_ERR_UNKNOWN_EVENT);
    EXPECT_EQ(dvextGetEvent(&e), 0);
    EXPECT_EQ(dvError(), DV_ERR_UNKNOWN_EVENT);
    ASSERT_EQ(dvextGetEvent(&e), 1);
    EXPECT_EQ(field(e.channel), 0);
}

TEST_F(Events, BufferStateCountsTheWaitingEventsUpTo255)
{
    for (int i = 0; i < 300; i++)
        inject(0, event(TIMER, 0, static_cast<uint32_t>(i)));
    // The level stops at 255 instead of wrapping; 300 taken modulo 256 would have given 44.
    EXPECT_EQ(dvGetBufferState(), 255);
    dvClearFifo();
    inject(0, event(6, 0));
    EXPECT_EQ(dvGetBufferState(), 1); // skipped events wait like any other
}

TEST_F(Events, WithoutARingEventsAreReadFromTheDevice)
{
    ASSERT_EQ(dvShutDown(), 1);
    simdrv_inject_fault(SIMDRV_OP_REQUEST, nullptr, CANIO_MAP_RX_QUEUE, PLAT_ERROR_GEN_FAILURE, 0);
    ASSERT_EQ(measureInit(chip1000(), chip1000()), 1);
    inject(0, event(6, 0, 1));
    inject(0, event(TIMER, 0, 2));
    inject(0, event(5, 0, 3));
    EXPECT_EQ(dvGetBufferState(), 3);
    DvEvent e = blank();
    ASSERT_EQ(dvGetEvent(&e), 1);
    EXPECT_EQ(field(e.time), 2u);
    EXPECT_EQ(dvState.classicReader.current->timeStamp, 2u);
    EXPECT_EQ(dvGetEvent(&e), 0);
    EXPECT_EQ(dvError(), DV_ERR_UNKNOWN_EVENT);
    EXPECT_EQ(dvGetEvent(&e), 0);
    EXPECT_EQ(dvError(), DV_ERR_QUEUE_EMPTY);

    // Without a port the read and the level fail.
    dvClosePort();
    EXPECT_EQ(dvGetEvent(&e), 0);
    EXPECT_EQ(dvError(), DV_ERR_GENERAL);
    clearError();
    EXPECT_EQ(dvGetBufferState(), 0);
    EXPECT_EQ(dvError(), DV_ERR_GENERAL);
}

TEST_F(Events, NullRecordTakesNoEvent)
{
    inject(0, event(TIMER, 0));
    EXPECT_EQ(dvGetEvent(nullptr), 0);
    EXPECT_EQ(dvError(), DV_ERR_WRONG_PARAMETER);
    EXPECT_EQ(dvextGetEvent(nullptr), 0);
    EXPECT_EQ(dvError(), DV_ERR_WRONG_PARAMETER);
    // The pointer is checked before the queue is touched, so the event is still there for a later
    // call with a proper record.
    EXPECT_EQ(dvGetBufferState(), 1);
}

TEST_F(Events, HostsEventObjectIsSignalledFromOneWaitingEvent)
{
    PlatHandle hostEvent = simCreateEvent();
    ASSERT_EQ(dvPassEventHandle(hostEvent), 1);
    // A level of 1 means that a single waiting event is enough to signal the host.
    EXPECT_EQ(portClient(0).notifyLevel, 1u);
    EXPECT_FALSE(simEventSignalled(hostEvent));
    inject(0, event(TIMER, 0));
    EXPECT_TRUE(simEventSignalled(hostEvent));

    simdrv_inject_fault(SIMDRV_OP_REQUEST, nullptr, CANIO_SET_NOTIFICATION_EVENT, PLAT_ERROR_INVALID_PARAMETER, 0);
    // A refusal by the driver must reach the host as a failed call with a wrong parameter error,
    // even though the same handle was accepted before.
    EXPECT_EQ(dvPassEventHandle(hostEvent), 0);
    EXPECT_EQ(dvError(), DV_ERR_WRONG_PARAMETER);
}

} // namespace
