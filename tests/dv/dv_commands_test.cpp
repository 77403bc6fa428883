// Commands: what the host's command records send to the driver.
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include "contract/kernel_abi.h"
#include "dv_fixture.h"

namespace {

// Each test starts with a classic measurement running over two achans, both on the bus. The
// helpers build command records and pick out the frames the simulated driver was given; tests of
// the extended function replace the measurement first.
class Commands : public DvTest {
protected:
    void SetUp() override
    {
        DvTest::SetUp();
        classicMeasurement();
        // A fatal failure here keeps the test body from running, so the bodies can rely on a
        // started measurement.
        ASSERT_EQ(dvMeasureStart(), 1);
    }

    // Zeroes the whole record first, so a payload field that a test does not set is 0 or null. The
    // null record tests depend on that.
    static DvCommand command(uint32_t code)
    {
        DvCommand c;
        std::memset(&c, 0, sizeof c);
        c.code = code;
        return c;
    }

    // Fills eight data bytes although the dlc is 3, which lets a test see that the bytes beyond
    // the dlc are carried along too.
    static DvCommand message(uint32_t code, uint16_t channel, uint8_t remote = 0, uint32_t flags = 0)
    {
        DvCommand c = command(code);
        c.payload.msg.channel = channel;
        c.payload.msg.id = 0x18FF0001;
        c.payload.msg.remote = remote;
        c.payload.msg.dlc = 3;
        c.payload.msg.tid = 0x42;
        for (int i = 0; i < 8; i++)
            c.payload.msg.data[i] = static_cast<uint8_t>(0xA0 + i);
        c.payload.msg.flags = flags;
        return c;
    }

    static DvCommand lineMode(uint8_t bits)
    {
        DvCommand c = command(DV_CMD_LINE_MODE);
        c.payload.lineMode.lineMode = bits;
        return c;
    }

    static DvCommand applyLineMode(uint32_t subCode, uint8_t lineParam)
    {
        DvCommand c = command(DV_CMD_APPLY_LINE_MODE);
        c.payload.applyLineMode.subCode = subCode;
        c.payload.applyLineMode.lineParam = lineParam;
        return c;
    }

    // The classic measurement replaced by an extended one of "Lyrax" over
    // `nchan` achans, on the bus.
    static void extendedMeasurement(int32_t nchan)
    {
        std::vector<DvExtChip> chips(static_cast<size_t>(nchan), extChip());
        ASSERT_EQ(queryExtVersion(chips), 1);
        ASSERT_EQ(extMeasureInit(chips), 1);
        ASSERT_EQ(dvMeasureStart(), 1);
    }

    // The flags of a message of `dvPutCommand` to host channel `channel`, as
    // the device of `index` got it.
    uint8_t sentFlags(uint16_t channel, int index)
    {
        // Drops earlier frames, since onlyFrame counts what was written since the last clear.
        writes.clear();
        DvCommand cmd = message(DV_CMD_TRANSMIT, channel);
        EXPECT_EQ(dvPutCommand(&cmd), 1);
        return onlyFrame(index).payload.msg.flags;
    }

    // The one frame written since the test began, to the device of `index`.
    VcanEvent onlyFrame(int index) const
    {
        // Two counts are checked: one frame for this device and one in total, so a copy sent to
        // the other device fails as well. With no frame a zeroed event is returned and the test
        // goes on to its own checks instead of reading an empty vector.
        std::vector<VcanEvent> frames = written(device(index));
        EXPECT_EQ(frames.size(), 1u);
        EXPECT_EQ(writes.size(), 1u);
        return frames.empty() ? VcanEvent{} : frames.back();
    }
};

TEST_F(Commands, ClassicTransmitGoesToAchanOneForChannelTwoOnlyWithTheCommandsFields)
{
    // Host channels count from 1, but the classic function does not refuse others: 2 means achan
    // 1, while 0, 1 and 3 end up on achan 0.
    const struct {
        uint16_t channel;
        int index;
    } cases[] = {{2, 1}, {0, 0}, {1, 0}, {3, 0}};
    for (const auto &c : cases) {
        writes.clear();
        // The host's flags are all set here, so a bit that leaked through would show in the
        // comparison with 0x50.
        DvCommand cmd = message(DV_CMD_TRANSMIT, c.channel, 1, 0xFF);
        ASSERT_EQ(dvPutCommand(&cmd), 1) << c.channel;
        VcanEvent frame = onlyFrame(c.index);
        EXPECT_EQ(frame.tag, TX_MSG);
        EXPECT_EQ(frame.tid, 0x42);
        EXPECT_EQ(field(frame.payload.msg.id), 0x18FF0001u);
        EXPECT_EQ(frame.payload.msg.dlc, 3);
        EXPECT_EQ(frame.payload.msg.flags, 0x50); // TX, remote; the host's flags are code 30's only
        EXPECT_EQ(std::memcmp(frame.payload.msg.data, cmd.payload.msg.data, 8), 0);
    }
    EXPECT_TRUE(traced("dvPutCommand\n"));
}

TEST_F(Commands, LineModeMarksTheTransmissionsOfWakeupTransceivers)
{
    // The first argument is what achan 0 reports, the second what achan 1 reports.
    reportTransceivers(5, 251);
    // For achan 0, bit 0 adds WAKEUP (0x08) and bit 4 adds 0x02 to TX (0x40): 0x11 gives 0x4A. Bit
    // 1 alone adds nothing, so 0x02 leaves 0x40.
    const struct {
        uint8_t lineMode;
        uint8_t flags;
    } cases[] = {{0x01, 0x48}, {0x11, 0x4A}, {0x10, 0x42}, {0x02, 0x40}};
    for (const auto &c : cases) {
        DvCommand mode = lineMode(c.lineMode);
        EXPECT_EQ(dvPutCommand(&mode), 1);
        EXPECT_EQ(sentFlags(1, 0), c.flags) << int(c.lineMode);
    }
    // Achan 1 reads the upper bits; a start clears the marks.
    reportTransceivers(5, 12);
    // 0x24 is bits 2 and 5, achan 1's counterparts of bits 0 and 4. Achan 0 therefore loses the
    // marks of the earlier commands and sends plain TX.
    DvCommand mode = lineMode(0x24);
    ASSERT_EQ(dvPutCommand(&mode), 1);
    EXPECT_EQ(sentFlags(2, 1), TX | WAKEUP | 0x02);
    EXPECT_EQ(sentFlags(1, 0), TX);
    ASSERT_EQ(dvMeasureStart(), 1);
    EXPECT_EQ(sentFlags(2, 1), TX);
}

TEST_F(Commands, ExtendedTransmitTakesTheHostsWakeupAndFlagTwoBitsOnly)
{
    // The assignment comes before the set-up, which looks up the hardware of each achan. Host
    // channel 5 is achan 4, and that is now the second device.
    assign("Lyrax", 4, KORVIX_B);
    extendedMeasurement(5);
    // Of the host's 0xFF only 0x08 and 0x02 survive next to TX: 0x4A. The remote bit 0x10 comes
    // from the record's own field and makes it 0x5A.
    for (uint8_t remote : {0, 1}) {
        writes.clear();
        DvCommand cmd = message(DV_CMD_EXT_TRANSMIT, 5, remote, 0xFF);
        ASSERT_EQ(dvextPutCommand(&cmd), 1);
        EXPECT_EQ(onlyFrame(1).payload.msg.flags, remote ? 0x5A : 0x4A);
    }
    writes.clear();
    // The classic transmit code is accepted by the extended function too, but drops the host's
    // flags altogether.
    DvCommand plain = message(DV_CMD_TRANSMIT, 5, 0, 0xFF);
    ASSERT_EQ(dvextPutCommand(&plain), 1);
    EXPECT_EQ(onlyFrame(1).payload.msg.flags, 0x40);

    // Host channels outside 1 to 32 send nothing.
    writes.clear();
    // The lowest and highest refused values around the range: 0 and 33 lie next to it, 0xFFFF is
    // the largest the field can hold.
    for (uint16_t channel : {0, 33, 0xFFFF}) {
        DvCommand cmd = message(DV_CMD_EXT_TRANSMIT, channel);
        EXPECT_EQ(dvextPutCommand(&cmd), 0);
        DvCommand errorFrame = message(DV_CMD_ERROR_FRAME, channel);
        EXPECT_EQ(dvextPutCommand(&errorFrame), 0);
    }
    EXPECT_TRUE(writes.empty());
    // The trace covers the whole test, so the extended function does not pass through the traced
    // entry of the classic one.
    EXPECT_FALSE(traced("dvPutCommand\n"));
}

TEST_F(Commands, ErrorFrameGoesOutBareOnAchanZero)
{
    // The record names channel 2 and carries an identifier, a dlc and a tid. The classic function
    // uses none of them: the frame goes to achan 0 with these fields at 0.
    DvCommand cmd = message(DV_CMD_ERROR_FRAME, 2);
    ASSERT_EQ(dvPutCommand(&cmd), 1);
    VcanEvent frame = onlyFrame(0);
    EXPECT_EQ(frame.tag, TX_MSG);
    EXPECT_EQ(frame.payload.msg.flags, ERROR_FRAME);
    EXPECT_EQ(field(frame.payload.msg.id), 0u);
    EXPECT_EQ(frame.payload.msg.dlc, 0);
    EXPECT_EQ(frame.tid, 0);

    assign("Lyrax", 6, KORVIX_B);
    extendedMeasurement(7);
    writes.clear();
    // In the extended function the channel does count: 7 is achan 6, assigned above to the second
    // device.
    DvCommand ext = message(DV_CMD_ERROR_FRAME, 7);
    ASSERT_EQ(dvextPutCommand(&ext), 1);
    EXPECT_EQ(onlyFrame(1).payload.msg.flags, ERROR_FRAME);
}

TEST_F(Commands, TransmitOnAChannelOffTheBusFails)
{
    // Mask 0x2 is channel index 1. Going through the service directly takes the channel off the
    // bus behind the measurement, so the transmit gets as far as the port and fails there.
    ASSERT_EQ(vcanDeactivateChannel(dvState.portHandle, 0x2), 1);
    DvCommand cmd = message(DV_CMD_TRANSMIT, 2);
    EXPECT_EQ(dvPutCommand(&cmd), 0);
    EXPECT_EQ(dvError(), DV_ERR_GENERAL); // VERR_PORT_IS_OFFLINE
    simdrv_set_tx_queue_full(nullptr, 1);
    // Channel 1 is still on the bus, so its failure can only come from the full queue and has a
    // reason of its own.
    DvCommand full = message(DV_CMD_TRANSMIT, 1);
    EXPECT_EQ(dvPutCommand(&full), 0);
    EXPECT_EQ(dvError(), DV_ERR_QUEUE_FULL);
}

TEST_F(Commands, CodesAFunctionDoesNotAcceptChangeNothing)
{
    // The extended codes are unknown to the classic function, as the classic re-initialisation is
    // to the extended one below; the rest are numbers neither accepts.
    for (uint32_t code : {DV_CMD_EXT_TRANSMIT, DV_CMD_EXT_REINIT, 1u, 5u, 21u, 23u, 0xFFFFFFFFu}) {
        DvCommand cmd = message(code, 1);
        // Cleared in each round, since the reason of the round before is the same and would
        // satisfy the check by itself.
        clearError();
        EXPECT_EQ(dvPutCommand(&cmd), 0) << code;
        EXPECT_EQ(dvError(), DV_ERR_UNKNOWN_COMMAND) << code;
    }
    for (uint32_t code : {DV_CMD_REINIT, 1u, 29u, 32u}) {
        DvCommand cmd = message(code, 1);
        clearError();
        EXPECT_EQ(dvextPutCommand(&cmd), 0) << code;
        EXPECT_EQ(dvError(), DV_ERR_UNKNOWN_COMMAND) << code;
    }
    EXPECT_TRUE(writes.empty());
    // The sum is 2 only when both channels are on the bus, so no refused code has taken one off.
    EXPECT_EQ(channelState(0).onBus + channelState(1).onBus, 2u);
}

TEST_F(Commands, NullRecordsAreRefused)
{
    EXPECT_EQ(dvPutCommand(nullptr), 0);
    EXPECT_EQ(dvError(), DV_ERR_WRONG_PARAMETER);
    clearError();
    EXPECT_EQ(dvextPutCommand(nullptr), 0);
    EXPECT_EQ(dvError(), DV_ERR_WRONG_PARAMETER);

    // A re-initialisation without its records: the channels go back on the
    // bus, and the reason is the missing record.
    DvChipParams params = chip1000();
    // Only the second record is set here and only the first one below, so each missing record is
    // refused without help from the other.
    DvCommand reinit = command(DV_CMD_REINIT);
    reinit.payload.reinit.chipParams2 = &params;
    EXPECT_EQ(dvPutCommand(&reinit), 0);
    EXPECT_EQ(dvError(), DV_ERR_WRONG_PARAMETER);
    reinit.payload.reinit.chipParams1 = &params;
    reinit.payload.reinit.chipParams2 = nullptr;
    clearError();
    EXPECT_EQ(dvPutCommand(&reinit), 0);
    EXPECT_EQ(dvError(), DV_ERR_WRONG_PARAMETER);
    EXPECT_EQ(channelState(0).onBus + channelState(1).onBus, 2u);
}

TEST_F(Commands, StatisticsCommandAsksAchanZeroAndChipStatesOfBoth)
{
    // The start of the measurement made requests of its own; the counts below are for the command
    // alone.
    simdrv_clear_logs();
    DvCommand cmd = command(DV_CMD_STATISTICS);
    ASSERT_EQ(dvPutCommand(&cmd), 1);
    EXPECT_EQ(requestCount(device(0), CANIO_REQUEST_STATISTIC), 1);
    EXPECT_EQ(requestCount(device(1), CANIO_REQUEST_STATISTIC), 0);
    EXPECT_EQ(requestCount(device(0), CANIO_REQUEST_CHIP_STATE), 1);
    EXPECT_EQ(requestCount(device(1), CANIO_REQUEST_CHIP_STATE), 1);

    // A refused statistic request asks for no chip state.
    simdrv_clear_logs();
    simdrv_inject_fault(SIMDRV_OP_REQUEST, nullptr, CANIO_REQUEST_STATISTIC, PLAT_ERROR_SEM_TIMEOUT, 1);
    EXPECT_EQ(dvPutCommand(&cmd), 0);
    EXPECT_EQ(dvError(), DV_ERR_TX_NOT_POSSIBLE);
    EXPECT_EQ(requestCount(device(0), CANIO_REQUEST_CHIP_STATE), 0);

    // The extended command asks every channel of the extended port, here
    // achan 1's only (achan 0 is assigned to no hardware).
    assignIdentity("Lyrax", 0, 0, 0, 0);
    // Set up after the assignment was emptied. The port then holds only the second device's
    // channel, and the sum of 0 below shows that the first gets neither request.
    extendedMeasurement(2);
    simdrv_clear_logs();
    ASSERT_EQ(dvextPutCommand(&cmd), 1);
    EXPECT_EQ(requestCount(device(0), CANIO_REQUEST_STATISTIC) + requestCount(device(0), CANIO_REQUEST_CHIP_STATE), 0);
    EXPECT_EQ(requestCount(device(1), CANIO_REQUEST_STATISTIC), 1);
    EXPECT_EQ(requestCount(device(1), CANIO_REQUEST_CHIP_STATE), 1);
}

TEST_F(Commands, LineModeAndItsApplicationChooseTheTypeFourModes)
{
    reportTransceivers(4, 4);
    // 0x06 chooses the four values 2, 1, 3 and 0. The first pair is achan 0's parameter and mode,
    // the third value is achan 1's parameter, and the 0 means that it has no mode yet.
    DvCommand mode = lineMode(0x06);
    ASSERT_EQ(dvPutCommand(&mode), 1);
    EXPECT_EQ(requestCount(device(0), CANIO_SET_TRANSCEIVER_MODE), 0); // nothing is sent yet

    // Command 17 chose 2, 1, 3 and no mode for achan 1; command 22 sends them.
    DvCommand apply = applyLineMode(DV_APPLY_LINE_MODE_SUBCODE, 0x0B);
    // A mode chosen by command 17 wins over the one in this command, so achan 0 keeps 1. Achan 1
    // has none and gets its mode from 0x0B.
    ASSERT_EQ(dvPutCommand(&apply), 1);
    EXPECT_EQ(channelState(0).transceiverMode, 1u); // chosen by command 17
    EXPECT_EQ(channelState(0).transceiverParam, 2u);
    EXPECT_EQ(channelState(1).transceiverMode, 3u); // f(2)
    EXPECT_EQ(channelState(1).transceiverParam, 3u);

    // Only achan 1 has the line-mode transceiver: it gets the first set.
    reportTransceivers(0, 4);
    mode = lineMode(0x00);
    ASSERT_EQ(dvPutCommand(&mode), 1);
    apply = applyLineMode(DV_APPLY_LINE_MODE_SUBCODE, 0);
    ASSERT_EQ(dvPutCommand(&apply), 1);
    EXPECT_EQ(channelState(1).transceiverMode, 3u);
    EXPECT_EQ(channelState(1).transceiverParam, 1u);
}

// What command 17 leaves for command 22 is the library's alone until that
// command sends it: looked at directly.
TEST_F(Commands, LineModeBitChoicesOfTypeFour)
{
    reportTransceivers(251, 4);
    // The rows run one after another on the same state, so each also shows that the earlier choice
    // is replaced: p0 goes from 1 to 0 between 0x04 and 0x08. 0x03 and 0xF3 give the same values,
    // so the upper four bits play no part here. The fourth value stays 0 throughout.
    const struct {
        uint8_t lineMode;
        uint32_t p0, p1, p2;
    } cases[] = {{0x09, 3, 0, 2}, {0x01, 2, 0, 2}, {0x02, 2, 1, 2}, {0x03, 1, 2, 2},
                 {0x04, 1, 3, 3}, {0x08, 0, 0, 2}, {0xF3, 1, 2, 2}};
    for (const auto &c : cases) {
        DvCommand mode = lineMode(c.lineMode);
        ASSERT_EQ(dvPutCommand(&mode), 1);
        EXPECT_EQ(dvState.lineParams[0], c.p0) << int(c.lineMode);
        EXPECT_EQ(dvState.lineParams[1], c.p1) << int(c.lineMode);
        EXPECT_EQ(dvState.lineParams[2], c.p2) << int(c.lineMode);
        EXPECT_EQ(dvState.lineParams[3], 0u);
    }
}

TEST_F(Commands, ApplyWithAnotherSubCodeOrWithoutInitAccessSendsNothing)
{
    reportTransceivers(4, 251);
    DvEvent e;
    // The empty read leaves DV_ERR_QUEUE_EMPTY as the reason. The refused apply is expected to
    // show that same reason, so it brings none of its own.
    EXPECT_EQ(dvGetEvent(&e), 0); // the start's statistics only: the queue is empty
    DvCommand apply = applyLineMode(0, 0x0B);
    EXPECT_EQ(dvPutCommand(&apply), 0);
    EXPECT_EQ(dvError(), DV_ERR_QUEUE_EMPTY);
    EXPECT_EQ(dvState.lineParams[1], 0u);

    // Another client holds achan 0's init access: its mode is chosen, and
    // not sent.
    ASSERT_EQ(dvShutDown(), 1);
    uint32_t error = 0;
    const int hold = simdrv_hold_device(device(KORVIX_A).c_str(), &error);
    ASSERT_GE(hold, 0) << error;
    ASSERT_EQ(measureInit(chip1000(), chip1000()), 1);
    // Reported again because the measurement was set up anew after the shutdown.
    reportTransceivers(4, 251);
    apply = applyLineMode(DV_APPLY_LINE_MODE_SUBCODE, 0x0B);
    EXPECT_EQ(dvPutCommand(&apply), 1);
    std::string path;
    // The port could not open the held device, so its requests are logged under another path.
    // Counting on the usual one would give 0 whatever was sent.
    portClient(KORVIX_A, &path);
    EXPECT_EQ(requestCount(path, CANIO_SET_TRANSCEIVER_MODE), 0);
    // No line mode command came before, so the mode is taken from 0x0B. It is stored although it
    // cannot be sent, and the command still counts as done.
    EXPECT_EQ(dvState.lineParams[1], 3u);
    simdrv_release_device(hold);

    // No line-mode transceiver at all: nothing to apply.
    reportTransceivers(5, 251);
    EXPECT_EQ(dvPutCommand(&apply), 1);
    EXPECT_EQ(dvError(), DV_ERR_QUEUE_EMPTY);
}

TEST_F(Commands, LineModeSwitchesTypeTwoTransceivers)
{
    // Bits 0 and 1 belong to achan 0, bits 2 and 3 to achan 1. The lower bit of a pair alone gives
    // mode 9, the upper alone mode 8, and both or neither send nothing: 0x09 gives 9 and 8, while
    // 0x03 sends nothing to either.
    const struct {
        uint32_t type;
        bool extended;
        uint8_t lineMode;
        uint32_t mode0, mode1; // 0: not sent
    } cases[] = {{2, false, 0x05, 9, 9},
                 {2, false, 0x0A, 8, 8},
                 {2, false, 0x03, 0, 0},
                 {11, true, 0x09, 9, 8},
                 {11, false, 0x05, 0, 0}};
    for (const auto &c : cases) {
        // Achan 0 reports 251 in each row and is switched all the same: what achan 1 reports
        // decides for both. Type 2 is enough for the classic function, type 11 works only through
        // the extended one.
        reportTransceivers(251, c.type);
        simdrv_clear_logs();
        DvCommand mode = lineMode(c.lineMode);
        ASSERT_EQ(c.extended ? dvextPutCommand(&mode) : dvPutCommand(&mode), 1);
        // Indexed by achan; a 0 stands for a request that must not appear, in which case the
        // channel's state is left unchecked.
        const uint32_t sent[2] = {c.mode0, c.mode1};
        for (int achan = 0; achan < 2; achan++) {
            EXPECT_EQ(requestCount(device(achan), CANIO_SET_TRANSCEIVER_MODE), sent[achan] ? 1 : 0);
            if (sent[achan]) {
                EXPECT_EQ(channelState(achan).transceiverMode, sent[achan]);
                EXPECT_EQ(channelState(achan).transceiverParam, 0u);
            }
        }
    }
}

TEST_F(Commands, ClassicReinitCyclesBothChannelsAndKeepsAnUnknownChipType)
{
    // Chip type 1 is not accepted. As the first of the two records it shows that a refused channel
    // does not keep the second from being cycled.
    DvChipParams bad = {};
    bad.chipType = 1;
    DvChipParams good = chip1000();
    DvEvent e;
    EXPECT_EQ(dvGetEvent(&e), 0); // the start's statistics fix the base
    // Something waiting in the receive queue, so that the empty buffer state after the command
    // means that it was discarded.
    inject(0, event(TIMER, 0));
    DvCommand reinit = command(DV_CMD_REINIT);
    reinit.payload.reinit.chipParams1 = &bad;
    reinit.payload.reinit.chipParams2 = &good;
    simdrv_clear_logs();
    EXPECT_EQ(dvPutCommand(&reinit), 0);
    EXPECT_EQ(dvError(), DV_ERR_UNKNOWN_CHIP_TYPE);
    // The order counts: the channel leaves the bus, its transmit queue is emptied, and only then
    // does it go back on.
    EXPECT_EQ(requestsOf(device(0), {CANIO_DEACTIVATE_CHANNEL, CANIO_FLUSH_TX_QUEUE, CANIO_ACTIVATE_CHANNEL}),
              (std::vector<uint32_t>{CANIO_DEACTIVATE_CHANNEL, CANIO_FLUSH_TX_QUEUE, CANIO_ACTIVATE_CHANNEL}));
    EXPECT_EQ(requestsOf(device(1), {CANIO_DEACTIVATE_CHANNEL, CANIO_ACTIVATE_CHANNEL}),
              (std::vector<uint32_t>{CANIO_DEACTIVATE_CHANNEL, CANIO_ACTIVATE_CHANNEL}));
    EXPECT_EQ(channelState(0).onBus + channelState(1).onBus, 2u);
    EXPECT_EQ(dvGetBufferState(), 0);
    // The statistics start again: the next complete pair fixes the base.
    inject(0, event(STATISTIC_STD, 0, 50));
    inject(0, event(STATISTIC_EXT, 0, 50));
    // Had the old base survived the command, this pair could have produced a statistics event. It
    // is taken as the new base instead and the queue reads as empty.
    EXPECT_EQ(dvGetEvent(&e), 0);
    EXPECT_EQ(dvError(), DV_ERR_QUEUE_EMPTY);

    // A channel that will not leave the bus stops the command there.
    simdrv_clear_logs();
    simdrv_inject_fault(SIMDRV_OP_REQUEST, nullptr, CANIO_DEACTIVATE_CHANNEL, PLAT_ERROR_BUSY, 0);
    // Unlike a failed set-up, a failed deactivation ends the command at once, so no activation
    // follows.
    EXPECT_EQ(dvPutCommand(&reinit), 0);
    EXPECT_EQ(dvError(), DV_ERR_NOT_LOADED);
    EXPECT_EQ(requestCount(device(0), CANIO_ACTIVATE_CHANNEL), 0);
}

TEST_F(Commands, ExtendedReinitWalksAtMost32RecordsAndCountsChannelsWithoutHardwareAsInitialised)
{
    extendedMeasurement(2);
    // Eight records more than the 32 that are walked, to see where the walk ends.
    std::vector<DvExtChip> chips(40);
    std::memset(chips.data(), 0, chips.size() * sizeof(DvExtChip));
    for (DvExtChip &chip : chips) {
        chip.validFlags = DV_EXTCHIP_SETUP;
        chip.channelUsed = 1;
        // The command writes 0 or 1 here, so a 7 that is still there marks a record that was not
        // visited.
        chip.channelInitialised = 7;
    }
    chips[2].channelUsed = 0;     // achan 2: not used
    chips[3].validFlags = 0;      // achan 3: not to be set up
    chips[0].params.chipType = 1; // achan 0: refused chip type
    DvCommand reinit = command(DV_CMD_EXT_REINIT);
    reinit.payload.extReinit.chips = chips.data();
    reinit.payload.extReinit.chipCount = 40;
    EXPECT_EQ(dvextPutCommand(&reinit), 0);
    EXPECT_EQ(dvError(), DV_ERR_UNKNOWN_CHIP_TYPE);
    EXPECT_EQ(field(chips[0].channelInitialised), 0);
    EXPECT_EQ(field(chips[2].channelInitialised), 0);
    EXPECT_EQ(field(chips[3].channelInitialised), 0);
    // A record that is not to be set up is still marked as processed, and its channelInitialised
    // is cleared.
    EXPECT_EQ(field(chips[3].validFlags), DV_EXTCHIP_PROCESSED);
    for (int i = 4; i < 32; i++) { // no hardware behind these achans
        EXPECT_EQ(field(chips[i].channelInitialised), 1) << i;
        EXPECT_EQ(field(chips[i].validFlags), DV_EXTCHIP_SETUP | DV_EXTCHIP_PROCESSED) << i;
    }
    // These records keep both the 7 and their original flags, although chipCount says 40.
    for (int i = 32; i < 40; i++) {
        EXPECT_EQ(field(chips[i].channelInitialised), 7) << i;
        EXPECT_EQ(field(chips[i].validFlags), DV_EXTCHIP_SETUP) << i;
    }
    // A failed set-up keeps the channels off the bus.
    EXPECT_EQ(channelState(0).onBus + channelState(1).onBus, 0u);

    // Without records the channels are only cycled.
    reinit.payload.extReinit.chips = nullptr;
    EXPECT_EQ(dvextPutCommand(&reinit), 1);
    EXPECT_EQ(channelState(0).onBus + channelState(1).onBus, 2u);
}

// The reason of a failed set-up in a classic re-initialisation is that
// failure's, as in the set-up itself; the channels go back on the bus all
// the same.
TEST_F(Commands, ClassicReinitReportsTheReasonOfTheFailedSetUp)
{
    // Three steps of the set-up, each failing with a different system error, so that the reason
    // can be traced to the step and is not a general one.
    const struct {
        uint32_t request;
        uint32_t osError;
        int32_t error;
    } cases[] = {
        {CANIO_SET_CHIP_PARAM, PLAT_ERROR_ACCESS_DENIED, DV_ERR_INVALID_ACCESS},
        {CANIO_SET_ACCEPTANCE, PLAT_ERROR_INVALID_PARAMETER, DV_ERR_WRONG_PARAMETER},
        {CANIO_SET_OUTPUT_MODE, PLAT_ERROR_SEM_TIMEOUT, DV_ERR_TX_NOT_POSSIBLE},
    };
    DvChipParams params = chip1000();
    DvCommand reinit = command(DV_CMD_REINIT);
    reinit.payload.reinit.chipParams1 = &params;
    reinit.payload.reinit.chipParams2 = &params;
    for (const auto &c : cases) {
        // The fault hits the second channel only. Both must be back on the bus afterwards, the one
        // whose set-up failed included.
        simdrv_inject_fault(SIMDRV_OP_REQUEST, device(1).c_str(), c.request, c.osError, 1);
        EXPECT_EQ(dvPutCommand(&reinit), 0) << c.request;
        EXPECT_EQ(dvError(), c.error) << c.request;
        EXPECT_EQ(channelState(0).onBus + channelState(1).onBus, 2u) << c.request;
    }
    // An activation that fails gives its own reason.
    simdrv_inject_fault(SIMDRV_OP_REQUEST, device(1).c_str(), CANIO_ACTIVATE_CHANNEL, PLAT_ERROR_BUSY, 1);
    EXPECT_EQ(dvPutCommand(&reinit), 0);
    EXPECT_EQ(dvError(), DV_ERR_NOT_LOADED);
}

// A record of `size` bytes where readable memory ends: a read beyond it
// faults.
class RecordAtPageEnd {
public:
    // Takes two pages and bars access to the second, then places the record so that its last byte
    // is the last readable one: 8 bytes start at pages_ + 4088. The size must not exceed PAGE.
    explicit RecordAtPageEnd(size_t size)
    {
#ifdef _WIN32
        pages_ = static_cast<uint8_t *>(VirtualAlloc(nullptr, 2 * PAGE, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        VirtualProtect(pages_ + PAGE, PAGE, PAGE_NOACCESS, &old);
#else
        pages_ =
            static_cast<uint8_t *>(mmap(nullptr, 2 * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(pages_ + PAGE, PAGE, PROT_NONE);
#endif
        record_ = pages_ + PAGE - size;
        // Bytes beyond the code read as 0 and are not changed by command().
        std::memset(record_, 0, size);
    }
    ~RecordAtPageEnd()
    {
#ifdef _WIN32
        // MEM_RELEASE demands size 0 and the address VirtualAlloc returned, so the start of the
        // pages has to be kept beside the record's.
        VirtualFree(pages_, 0, MEM_RELEASE);
#else
        munmap(pages_, 2 * PAGE);
#endif
    }
    // Rewrites the code in place and hands out the same memory each time. The pointer lasts as
    // long as this object, and a later call changes the record behind an earlier pointer.
    DvCommand *command(uint32_t code)
    {
        std::memcpy(record_, &code, sizeof code);
        return reinterpret_cast<DvCommand *>(record_);
    }

private:
    // Protection works on whole pages, so this has to be a multiple of the system's page size for
    // the boundary to fall where the record ends.
    static constexpr size_t PAGE = 4096;
    uint8_t *pages_;
    uint8_t *record_;
};

TEST_F(Commands, RecordsEndingBeforeTheChannelServeTheCodesWithoutOne)
{
    // The extended error frame is absent because it needs the channel, which lies beyond these 8
    // bytes. The classic one ignores the channel and so must not read it; code 5 has to be refused
    // from the code alone.
    const struct {
        bool extended;
        uint32_t code;
        int32_t result;
    } cases[] = {
        {false, DV_CMD_STATISTICS, 1},
        {false, DV_CMD_ERROR_FRAME, 1},
        {false, 5, 0},
        {true, DV_CMD_STATISTICS, 1},
        {true, 5, 0},
    };
    RecordAtPageEnd record(8); // the code and the four bytes after it
    for (const auto &c : cases) {
        DvCommand *cmd = record.command(c.code);
        // A read past the eighth byte would end the test program here, so reaching the comparison
        // is already part of the result.
        EXPECT_EQ(c.extended ? dvextPutCommand(cmd) : dvPutCommand(cmd), c.result) << c.extended << " " << c.code;
    }
}

} // namespace
