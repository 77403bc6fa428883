// Start, stop, chip state, queue flush, last error and shut-down on a port
// that the test set up.
#include "contract/kernel_abi.h"
#include "dv_fixture.h"

namespace {

using MeasurementRun = DvTest;

// The codes handed to requestsOf. What comes back keeps the order of the device's log, not of this
// list, and a code that occurs twice there is given twice. Requests with other codes drop out, so
// the expected vectors below needn't name them, but an extra request with a listed code fails the
// comparison.
const std::initializer_list<uint32_t> START_REQUESTS = {
    CANIO_FLUSH_RX_QUEUE, CANIO_RESET_CLOCK,  CANIO_LOCK_QUEUE,        CANIO_ACTIVATE_CHANNEL,
    CANIO_SET_TIMER_RATE, CANIO_UNLOCK_QUEUE, CANIO_REQUEST_STATISTIC, CANIO_DEACTIVATE_CHANNEL};

TEST_F(MeasurementRun, StartPutsTheChannelsOnTheBusInItsOrderAndStopTakesThemOff)
{
    classicMeasurement();
    // Set-up sends requests of its own, so the logs are emptied after it; what is compared below
    // then belongs to the start alone.
    simdrv_clear_logs();
    clearTrace();
    ASSERT_EQ(dvMeasureStart(), 1);
    EXPECT_EQ(trace().front(), "dvMeasureStart\n");
    // cm is the mask of channels put on the bus: channel 0 gives bit 1 and channel 1 gives bit 2,
    // together 3.
    EXPECT_TRUE(traced("vcanActivate -> 1, ph=0, cm=3\n"));
    // The queue device: flush, clock, lock, on the bus, clock again, unlock,
    // statistics; no timer without a rate.
    EXPECT_EQ(requestsOf(device(0), START_REQUESTS),
              (std::vector<uint32_t>{CANIO_FLUSH_RX_QUEUE, CANIO_RESET_CLOCK, CANIO_LOCK_QUEUE, CANIO_ACTIVATE_CHANNEL,
                                     CANIO_RESET_CLOCK, CANIO_UNLOCK_QUEUE, CANIO_REQUEST_STATISTIC}));
    // Only the activation and the statistics are asked for here. The queue and clock requests are
    // checked on device 0, the queue device.
    EXPECT_EQ(requestsOf(device(1), {CANIO_ACTIVATE_CHANNEL, CANIO_REQUEST_STATISTIC}),
              (std::vector<uint32_t>{CANIO_ACTIVATE_CHANNEL, CANIO_REQUEST_STATISTIC}));
    EXPECT_EQ(channelState(0).onBus, 1u);
    EXPECT_EQ(channelState(1).onBus, 1u);

    simdrv_clear_logs();
    ASSERT_EQ(dvMeasureStop(), 1);
    EXPECT_EQ(requestsOf(device(0), START_REQUESTS), (std::vector<uint32_t>{CANIO_DEACTIVATE_CHANNEL}));
    // The states are unsigned, so a sum of 0 means that both channels are off the bus.
    EXPECT_EQ(channelState(0).onBus + channelState(1).onBus, 0u);
    EXPECT_EQ(portClient(0).timerRate, 0u);
}

TEST_F(MeasurementRun, TimerRunsFromStartToStop)
{
    classicMeasurement();
    // The third argument is the timer rate. This second set-up runs on the port that
    // classicMeasurement opened and adds the rate to it.
    ASSERT_EQ(measureInit(chip1000(), chip1000(), 10), 1);
    simdrv_clear_logs();
    ASSERT_EQ(dvMeasureStart(), 1);
    // With a rate, one request joins the sequence: the timer is set after the activation and
    // before the second clock reset, while the queue is still locked.
    EXPECT_EQ(
        requestsOf(device(0), START_REQUESTS),
        (std::vector<uint32_t>{CANIO_FLUSH_RX_QUEUE, CANIO_RESET_CLOCK, CANIO_LOCK_QUEUE, CANIO_ACTIVATE_CHANNEL,
                               CANIO_SET_TIMER_RATE, CANIO_RESET_CLOCK, CANIO_UNLOCK_QUEUE, CANIO_REQUEST_STATISTIC}));
    EXPECT_NE(portClient(0).timerRate, 0u);

    simdrv_clear_logs();
    ASSERT_EQ(dvMeasureStop(), 1);
    // The timer goes first, then the channels. Without a rate the stop sends no timer request, as
    // the test before shows.
    EXPECT_EQ(requestsOf(device(0), START_REQUESTS),
              (std::vector<uint32_t>{CANIO_SET_TIMER_RATE, CANIO_DEACTIVATE_CHANNEL}));
    // There is no separate request to stop the timer: it is the same code with a rate of 0.
    EXPECT_EQ(lastWord(device(0), CANIO_SET_TIMER_RATE), 0u);
    EXPECT_EQ(portClient(0).timerRate, 0u);
}

// A timer that will not stop is reported, and the channels leave the bus
// all the same.
TEST_F(MeasurementRun, StopTakesTheChannelsOffTheBusWhenTheTimerWillNotStop)
{
    classicMeasurement();
    ASSERT_EQ(measureInit(chip1000(), chip1000(), 10), 1);
    ASSERT_EQ(dvMeasureStart(), 1);
    // Injected after the start, which needs the same request to succeed. The null device makes the
    // fault hit whichever device the timer request goes to.
    simdrv_inject_fault(SIMDRV_OP_REQUEST, nullptr, CANIO_SET_TIMER_RATE, PLAT_ERROR_BUSY, 0);
    EXPECT_EQ(dvMeasureStop(), 0);
    EXPECT_EQ(dvError(), DV_ERR_NOT_LOADED); // VERR_HW_NOT_READY
    EXPECT_EQ(channelState(0).onBus + channelState(1).onBus, 0u);
}

// A driver whose ports get no timer channel, and a host that asks for a
// timer: the start and the stop fail, and the stop still ends the run.
class MeasurementRunWithoutTimer : public DvTest {
protected:
    // Stands in for the fixture's usual bench: one driver entry and one card, whose two channels
    // are the ones the classic assignment below uses.
    void loadBench() override
    {
        simdrv_add_driver_entry("MVKD", "MVKD", 8, 0, -1);
        simdrv_add_card("MVKD", 0, 2, 0, 2);
    }
};

TEST_F(MeasurementRunWithoutTimer, StopEndsTheRun)
{
    assignClassic();
    ASSERT_EQ(queryVersion(), 1);
    ASSERT_EQ(measureInit(chip1000(), chip1000(), 10), 1);
    EXPECT_EQ(dvMeasureStart(), 0);
    // The failed start leaves both channels on the bus, so a host has to call the stop even after
    // a 0.
    EXPECT_EQ(channelState(0).onBus + channelState(1).onBus, 2u);
    // The second pass stops a run that has already ended. It gives the same answer and leaves the
    // channels off the bus.
    for (int stop = 0; stop < 2; stop++) {
        EXPECT_EQ(dvMeasureStop(), 0);
        EXPECT_EQ(dvError(), DV_ERR_GENERAL);
        EXPECT_EQ(channelState(0).onBus + channelState(1).onBus, 0u);
    }
}

TEST_F(MeasurementRun, ExtendedStartAddressesExtMaskWhileBoardStatusStaysOnTheClassicChannels)
{
    extMeasurement();
    clearTrace();
    ASSERT_EQ(dvMeasureStart(), 1);
    // After an extended set-up the mask comes from the extended channels: ff has the bits of
    // channels 0 to 7.
    EXPECT_TRUE(traced("vcanActivate -> 1, ph=0, cm=ff\n"));
    for (int c = 0; c < BENCH_CHANNELS; c++) {
        EXPECT_EQ(channelState(c).onBus, 1u) << c;
        EXPECT_EQ(requestCount(device(c), CANIO_REQUEST_STATISTIC), 1) << c;
    }

    simdrv_clear_logs();
    // The board status asks the chips of the two classic channels only, so channels from 2 upwards
    // must see no chip state request although they are on the bus.
    ASSERT_EQ(dvBoardStatus(), 1);
    for (int c = 0; c < BENCH_CHANNELS; c++)
        EXPECT_EQ(requestCount(device(c), CANIO_REQUEST_CHIP_STATE), c < 2 ? 1 : 0) << c;

    ASSERT_EQ(dvMeasureStop(), 1);
    for (int c = 0; c < BENCH_CHANNELS; c++)
        EXPECT_EQ(channelState(c).onBus, 0u) << c;
}

TEST_F(MeasurementRun, ClassicMeasurementAfterAnExtendedOneRunsOnItsOwnChannels)
{
    extMeasurement();
    ASSERT_EQ(dvMeasureStart(), 1);
    ASSERT_EQ(dvMeasureStop(), 1);
    // The extended port has to be closed here, so that the classic set-up below opens one with its
    // own mask.
    ASSERT_EQ(dvShutDown(), 1);

    classicMeasurement();
    clearTrace();
    ASSERT_EQ(dvMeasureStart(), 1) << dvError();
    EXPECT_TRUE(traced("vcanActivate -> 1, ph=0, cm=3\n"));
    // Were the extended mask still in use, channels from 2 upwards would be on the bus as well.
    for (int c = 0; c < BENCH_CHANNELS; c++)
        EXPECT_EQ(channelState(c).onBus, c < 2 ? 1u : 0u) << c;
    ASSERT_EQ(dvMeasureStop(), 1);
}

TEST_F(MeasurementRun, FailingActivationStillRestartsTheClockUnlocksAndAsksForStatistics)
{
    classicMeasurement();
    ASSERT_EQ(measureInit(chip1000(), chip1000(), 10), 1);
    // The fault names device 1 only, so channel 0 has its activation accepted and the start fails
    // halfway.
    simdrv_inject_fault(SIMDRV_OP_REQUEST, device(1).c_str(), CANIO_ACTIVATE_CHANNEL, PLAT_ERROR_ACCESS_DENIED, 0);
    simdrv_clear_logs();
    EXPECT_EQ(dvMeasureStart(), 0);
    // The reason comes from the last port operation, the statistic request
    // that went through.
    EXPECT_EQ(dvError(), DV_ERR_GENERAL);
    // A rate of 10 was set up, yet CANIO_SET_TIMER_RATE is missing: after a failed activation the
    // timer isn't started, while the clock reset, the unlock and the statistics still follow.
    EXPECT_EQ(requestsOf(device(0), START_REQUESTS),
              (std::vector<uint32_t>{CANIO_FLUSH_RX_QUEUE, CANIO_RESET_CLOCK, CANIO_LOCK_QUEUE, CANIO_ACTIVATE_CHANNEL,
                                     CANIO_RESET_CLOCK, CANIO_UNLOCK_QUEUE, CANIO_REQUEST_STATISTIC}));
    // Nothing is undone: the channel that went on the bus stays there.
    EXPECT_EQ(channelState(0).onBus, 1u);
    // The queue was locked before the activation failed; a start that returned at once would leave
    // it locked.
    EXPECT_EQ(portClient(0).queueLocked, 0u);
}

TEST_F(MeasurementRun, FailingStatisticRequestFailsTheStart)
{
    classicMeasurement();
    // The statistic request is the last step of the start, so here the failing operation is also
    // the one dvError takes its reason from. In the failing activation above, a later success
    // hides the reason.
    simdrv_inject_fault(SIMDRV_OP_REQUEST, nullptr, CANIO_REQUEST_STATISTIC, PLAT_ERROR_SEM_TIMEOUT, 0);
    EXPECT_EQ(dvMeasureStart(), 0);
    EXPECT_EQ(dvError(), DV_ERR_TX_NOT_POSSIBLE);
    EXPECT_EQ(channelState(0).onBus, 1u);
}

TEST_F(MeasurementRun, StartAgainFlushesTheQueueRestartsTheClockAndTheStatistics)
{
    classicMeasurement();
    ASSERT_EQ(dvMeasureStart(), 1);
    DvEvent e;
    EXPECT_EQ(dvGetEvent(&e), 0); // the start's statistics only fix the base
    EXPECT_EQ(dvError(), DV_ERR_QUEUE_EMPTY);
    // Gives the first run something to leave behind: a frame, then the chip states that
    // dvBoardStatus asks for. Nothing reads them before the second start.
    simdrv_inject_frame(0, 0x100, 0, 0, nullptr);
    simdrv_advance_us(5000);
    ASSERT_EQ(dvBoardStatus(), 1);
    ASSERT_EQ(dvMeasureStop(), 1);
    // The time stamp has to be above 0 here, or the check for 0 after the second start would prove
    // nothing.
    EXPECT_GT(channelState(0).timeStamp, 0u);

    ASSERT_EQ(dvMeasureStart(), 1);
    EXPECT_EQ(channelState(0).timeStamp, 0u);
    // The frame and the chip states of the first run are gone, and the
    // second start's statistics are swallowed again.
    EXPECT_EQ(dvGetEvent(&e), 0);
    EXPECT_EQ(dvError(), DV_ERR_QUEUE_EMPTY);
    simdrv_inject_frame(0, 0x200, 0, 0, nullptr);
    // The first event out is the new frame 0x200. Had 0x100 survived the flush, it would have come
    // first.
    ASSERT_EQ(dvGetEvent(&e), 1);
    EXPECT_EQ(field(e.payload.msg.id), 0x200u);
}

TEST_F(MeasurementRun, WithoutAPortEveryCallFailsCleanly)
{
    EXPECT_EQ(dvMeasureStart(), 0);
    EXPECT_EQ(dvError(), DV_ERR_GENERAL);
    // An error stays until it is replaced or cleared, so it is cleared between the calls to show
    // that each one sets it anew.
    clearError();
    EXPECT_EQ(dvMeasureStop(), 0);
    EXPECT_EQ(dvError(), DV_ERR_GENERAL);
    clearError();
    EXPECT_EQ(dvBoardStatus(), 0);
    EXPECT_EQ(dvError(), DV_ERR_GENERAL);
    clearError();
    dvClearFifo();
    EXPECT_EQ(dvError(), 0);
    // Closing nothing counts as success, and it can be repeated.
    EXPECT_EQ(dvShutDown(), 1);
    EXPECT_EQ(dvShutDown(), 1);
}

TEST_F(MeasurementRun, ErrorStaysAcrossSuccessfulCallsAndTheFixedAnswersHoldInEveryState)
{
    // Stage 0 has no port, stage 1 has one that is set up, and stage 2 is a running measurement.
    for (int stage = 0; stage < 3; stage++) {
        if (stage == 1)
            classicMeasurement();
        if (stage == 2) {
            ASSERT_EQ(dvMeasureStart(), 1);
        }
        EXPECT_EQ(dvErrorChip(), -1);
        EXPECT_EQ(dvSetTimeHandler(reinterpret_cast<void *>(0x1234)), 0);
        EXPECT_EQ(dvSetMsTimerHandler(reinterpret_cast<void *>(0x1234)), 0);
    }
    ASSERT_EQ(dvMeasureStop(), 1);
    // The null command plants an error. The start and the board status that follow succeed without
    // clearing it, and reading it doesn't clear it either, hence the two equal checks.
    EXPECT_EQ(dvPutCommand(nullptr), 0);
    ASSERT_EQ(dvMeasureStart(), 1);
    ASSERT_EQ(dvBoardStatus(), 1);
    EXPECT_EQ(dvError(), DV_ERR_WRONG_PARAMETER);
    EXPECT_EQ(dvError(), DV_ERR_WRONG_PARAMETER);
}

TEST_F(MeasurementRun, ClearFifoDropsTheWaitingEvents)
{
    classicMeasurement();
    // The port takes events as soon as it is set up; no start is needed for them to count in the
    // buffer state.
    inject(0, event(TIMER, 0));
    inject(1, event(TIMER, 1));
    EXPECT_EQ(dvGetBufferState(), 2);
    dvClearFifo();
    EXPECT_EQ(dvGetBufferState(), 0);
}

TEST_F(MeasurementRun, ShutDownClosesThePortAndKeepsTheRest)
{
    std::vector<DvExtChip> chips = extMeasurement();
    // The 5 is the timer rate that is found again in dvState after the shut-down.
    ASSERT_EQ(extMeasureInit(chips, -1, 5), 1);
    // Leaves an error behind on purpose, to show further down that the shut-down doesn't reset it.
    EXPECT_EQ(dvPutCommand(nullptr), 0);
    ASSERT_EQ(dvMeasureStart(), 1);
    EXPECT_EQ(dvShutDown(), 1);
    EXPECT_FALSE(portOpen());
    EXPECT_FALSE(anyRing());
    EXPECT_EQ(dvDriverType(), DV_DRIVER_TYPE);
    EXPECT_EQ(traceCount("dvDriverType: mirvak_pellox.dll loaded\n"), 1); // still loaded
    EXPECT_EQ(dvError(), DV_ERR_WRONG_PARAMETER);
    // What the next set-up replaces is looked at directly.
    EXPECT_EQ(dvState.initMask, 0xFFu);
    EXPECT_EQ(dvState.extMask, 0xFFu);
    EXPECT_EQ(dvState.extChannelCount, BENCH_CHANNELS);
    EXPECT_EQ(dvState.timerRate, 5u);
    // The application and the mapping serve a set-up without a new query.
    ASSERT_EQ(extMeasureInit(chips), 1);
    // The name reaches the new port although no version query ran after the shut-down.
    for (int c = 0; c < BENCH_CHANNELS; c++)
        EXPECT_STREQ(portClient(c).appName, "Lyrax") << c;
    // The first call closes the port just opened; the second finds none and still answers 1.
    EXPECT_EQ(dvShutDown(), 1);
    EXPECT_EQ(dvShutDown(), 1);
}

} // namespace
