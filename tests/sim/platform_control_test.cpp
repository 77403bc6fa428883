// The simulated operating system through the driver's C control API, as a
// host of the shared library reaches it.
#include <string>

#include "sim_fixture.h"

namespace {

// Sets up operating system state through the simdrv_ functions and checks what the plat calls then
// report, and the other way round for debug lines and message boxes. Text comes back in caller
// buffers, cut to fit and terminated, with out-of-range indexes refused. The tests also keep apart
// the two clocks, the tick counter and the driver's own time, which move together under one call
// only.
class SimPlatformControl : public SimTest {};

TEST_F(SimPlatformControl, DebugLinesAreCopiedCutToTheBuffer)
{
    simdrv_clear_debug_lines();
    platOutputDebugString("first line\n");
    platOutputDebugString("");
    ASSERT_EQ(simdrv_debug_line_count(), 2);
    char buffer[6] = "xxxxx";
    // The result is the full length, 11 with the newline, although the 6-byte buffer holds just
    // five characters and the terminator.
    EXPECT_EQ(simdrv_debug_line(0, buffer, sizeof buffer), 11);
    EXPECT_STREQ(buffer, "first");
    // An empty string is still recorded as a line of length 0, which differs from the -1 for no
    // such line.
    EXPECT_EQ(simdrv_debug_line(1, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    // Without a buffer the call still tells the length, so a host can size one first.
    EXPECT_EQ(simdrv_debug_line(0, nullptr, 0), 11);
    EXPECT_EQ(simdrv_debug_line(2, buffer, sizeof buffer), -1);
    EXPECT_EQ(simdrv_debug_line(-1, buffer, sizeof buffer), -1);
    simdrv_clear_debug_lines();
    EXPECT_EQ(simdrv_debug_line_count(), 0);
}

TEST_F(SimPlatformControl, MessageBoxesAreRecordedAndAnswered)
{
    simdrv_clear_message_boxes();
    EXPECT_EQ(platMessageBox("text one", "Title", 0x30), 1);
    simdrv_set_message_box_answer(7);
    EXPECT_EQ(platMessageBox("two", "T2", 0), 7);
    // Puts back the answer the first box got, so that 7 does not stay in force.
    simdrv_set_message_box_answer(1);
    ASSERT_EQ(simdrv_message_box_count(), 2);
    char text[4];
    char title[16];
    uint32_t style = 0;
    EXPECT_EQ(simdrv_message_box(0, text, sizeof text, title, sizeof title, &style), 1);
    // Four bytes hold three characters and the terminator.
    EXPECT_STREQ(text, "tex");
    EXPECT_STREQ(title, "Title");
    EXPECT_EQ(style, 0x30u);
    // Each output may be left out, and the result still says that the box exists.
    EXPECT_EQ(simdrv_message_box(1, nullptr, 0, nullptr, 0, nullptr), 1);
    EXPECT_EQ(simdrv_message_box(2, text, sizeof text, title, sizeof title, &style), 0);
    simdrv_clear_message_boxes();
    EXPECT_EQ(simdrv_message_box_count(), 0);
}

TEST_F(SimPlatformControl, PlatformKindAndTheErrorOfATakenInstance)
{
    simdrv_load_default_bench();
    const struct {
        int kind;
        uint32_t takenError;
    } cases[] = {
        {SIMDRV_PLATFORM_NT, 5}, {SIMDRV_PLATFORM_WIN9X, 2}, {SIMDRV_PLATFORM_WIN32S, 5}, {SIMDRV_PLATFORM_OTHER, 5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        ASSERT_EQ(simdrv_set_platform(c.kind), 1);
        uint32_t error = 0;
        // A hold takes the instance on the host's behalf and counts as one open handle, so the
        // open below meets a taken device. The result is the hold's id, or -1 on failure.
        const int hold = simdrv_hold_device("\\\\.\\MVKA0a.2", &error);
        ASSERT_GE(hold, 0);
        EXPECT_EQ(simdrv_open_handles(), 1);
        EXPECT_EQ(platCreateFile("\\\\.\\MVKA0a.2"), PLAT_INVALID_HANDLE);
        EXPECT_EQ(platGetLastError(), c.takenError);
        simdrv_release_device(hold);
        EXPECT_EQ(simdrv_open_handles(), 0);
        simdrv_release_device(hold); // a second release does nothing
    }
    uint32_t error = 0;
    EXPECT_EQ(simdrv_hold_device("\\\\.\\NOSUCH0a.2", &error), -1);
    EXPECT_EQ(error, 2u);
    EXPECT_EQ(simdrv_hold_device(nullptr, nullptr), -1);

    ASSERT_EQ(simdrv_set_platform(SIMDRV_PLATFORM_UNREADABLE), 1);
    uint32_t id = 0;
    // With this kind the version query itself fails, which callers must tell apart from an
    // unfamiliar platform.
    EXPECT_EQ(platGetVersion(&id), 0);
    EXPECT_EQ(simdrv_set_platform(5), 0);
    EXPECT_EQ(simdrv_set_platform(-1), 0);
    EXPECT_EQ(platGetVersion(&id), 0) << "an unknown kind changes nothing";
}

TEST_F(SimPlatformControl, TickCounterAndTheDriversClock)
{
    simdrv_set_tick_count(0xFFFFFF00u);
    EXPECT_EQ(platGetTickCount(), 0xFFFFFF00u);
    const uint64_t driverNow = simdrv_now_us();
    simdrv_advance_ticks(0x200);
    // 0xFFFFFF00 + 0x200 passes 32 bits and leaves 0x100. The driver's clock stays put, as the
    // next check shows.
    EXPECT_EQ(simdrv_tick_count(), 0x100u); // wraps as GetTickCount does
    EXPECT_EQ(simdrv_now_us(), driverNow);
    simdrv_advance_us(5000);
    // Advancing by microseconds moves the driver's clock alone, so the 5 ms do not show in the
    // ticks.
    EXPECT_EQ(simdrv_tick_count(), 0x100u);
    simdrv_advance_ms(40);
    // Advancing by milliseconds moves both clocks: 0x100 + 40 is 0x128 ticks, and the driver gains
    // 40000 us.
    EXPECT_EQ(simdrv_tick_count(), 0x128u);
    EXPECT_EQ(simdrv_now_us(), driverNow + 5000 + 40000);

    simdrv_set_real_ticks(1);
    const uint32_t real = simdrv_tick_count();
    EXPECT_NE(real, 0x128u);
    simdrv_set_tick_count(10); // back to the manual counter
    EXPECT_EQ(simdrv_tick_count(), 10u);
}

TEST_F(SimPlatformControl, BitTimingOfAChannelBeforeAnyIsSet)
{
    const int card = simdrv_add_card("MVKA", 0, 59, 0, 1);
    simdrv_add_driver_entry("MVKA", "MVKA", 1, 1, -1);
    ASSERT_EQ(simdrv_set_channel_bit_timing(card, 0, 125000, 13, 2, 1, 3), 1);
    // The card has a single channel, numbered 0, so channel 1 is refused.
    EXPECT_EQ(simdrv_set_channel_bit_timing(card, 1, 125000, 13, 2, 1, 3), 0);
    EXPECT_EQ(simdrv_set_channel_bit_timing(card + 1, 0, 125000, 13, 2, 1, 3), 0);
    SimdrvChannelState state;
    ASSERT_EQ(simdrv_channel_state(card, 0, &state), 1);
    // The arguments come back in the order given. With the sync quantum, 1 + 13 + 2 makes 16
    // quanta per bit.
    EXPECT_EQ(state.bitRate, 125000u);
    EXPECT_EQ(state.tseg1, 13u);
    EXPECT_EQ(state.tseg2, 2u);
    EXPECT_EQ(state.sjw, 1u);
    EXPECT_EQ(state.sam, 3u);
}

} // namespace
