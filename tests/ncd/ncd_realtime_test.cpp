// The driver's producer thread fills the ring while the application takes
// events out of it with ncdReceive: every event arrives, whole and in order.
#include <chrono>
#include <thread>

#include "ncd_fixture.h"

namespace {

class NcdRealTime : public NcdTest {};

TEST_F(NcdRealTime, ProducerAndReaderRunTogetherWithoutLossOrTearing)
{
    int32_t port = -1;
    uint32_t permission = 0;
    ASSERT_EQ(ncdOpenPort(&port, "rt", 0x1, 0, &permission, 4096), VSUCCESS);
    ASSERT_EQ(ncdActivateChannel(port, 0x1), VSUCCESS);

    // Two nodes whose frames differ in every byte, so a slot read while it
    // was being written would mix them.
    const uint8_t a[8] = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
    const uint8_t b[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    simdrv_add_periodic_frame(0, 0x111, 0, 8, a, 50);
    simdrv_add_periodic_frame(0, 0x6EE, 0, 8, b, 70);
    if (!simdrv_set_realtime(1))
        GTEST_SKIP() << "no threads in this build";

    int received = 0;
    uint32_t lastStamp = 0;
    auto check = [&](const VcanEvent &e) {
        ASSERT_EQ(e.tag, RX_MSG);
        ASSERT_EQ(e.payload.msg.flags & OVERRUN, 0) << "the queue never overflowed";
        const uint32_t id = e.payload.msg.id;
        ASSERT_TRUE(id == 0x111 || id == 0x6EE);
        const uint8_t *want = id == 0x111 ? a : b;
        ASSERT_EQ(std::memcmp(e.payload.msg.data, want, 8), 0) << "torn slot";
        const uint32_t stamp = e.timeStamp; // packed field: compare a copy
        ASSERT_GE(stamp, lastStamp);
        lastStamp = stamp;
        ++received;
    };
    VcanEvent events[32];
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
    while (std::chrono::steady_clock::now() < until) {
        int32_t count = 32;
        if (ncdReceive(port, 0, 0, &count, events) == VSUCCESS)
            for (int32_t i = 0; i < count; i++)
                check(events[i]);
    }
    simdrv_set_realtime(0);
    for (int32_t count = 32; ncdReceive(port, 0, 0, &count, events) == VSUCCESS; count = 32)
        for (int32_t i = 0; i < count; i++)
            check(events[i]);

    SimdrvChannelState state;
    ASSERT_EQ(simdrv_channel_state(0, 0, &state), 1);
    EXPECT_GT(received, 100);
    EXPECT_EQ(static_cast<uint32_t>(received), state.stdData) << "every frame the bus carried was received";
    EXPECT_EQ(state.ovr, 0u);
    EXPECT_EQ(ncdClosePort(port), VSUCCESS);
}

} // namespace
