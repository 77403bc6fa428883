// A whole driver library application against the simulated driver, in the
// order an application makes its calls.
#include <cstdio>
#include <string>
#include <vector>

#include "services/vcan.h"
#include "ncd.h"
#include "sim_fixture.h"

namespace {

class NcdApplication : public SimTest {};

// Drains the port in batches of up to eight events and returns them in the order of arrival. The
// first result other than VSUCCESS ends the loop, and the count must then be 0.
std::vector<VcanEvent> receiveAll(int32_t port)
{
    std::vector<VcanEvent> all;
    VcanEvent events[8];
    int32_t count = 8;
    while (ncdReceive(port, 0, 0, &count, events) == VSUCCESS) {
        all.insert(all.end(), events, events + count);
        // The count goes in as the room in the buffer and comes out as the number of events
        // delivered. Without this reset a batch of three would limit the next call to three.
        count = 8;
    }
    EXPECT_EQ(count, 0);
    return all;
}

// The frames differ only in identifier and tid. The tid comes back in the sender's echo, while the
// receiver's copy shows 00.
VcanEvent frame(uint32_t id, uint8_t tid)
{
    VcanEvent e{};
    e.tag = TX_MSG;
    e.tid = tid;
    e.payload.msg.id = id;
    e.payload.msg.dlc = 2;
    e.payload.msg.data[0] = 0x0A;
    e.payload.msg.data[1] = 0x0B;
    return e;
}

// The format is chosen at run time and must hold exactly one %lu; the cast makes the argument
// match it where uint32_t is not an unsigned long.
std::string line(const char *format, uint32_t timeStamp)
{
    char text[128];
    std::snprintf(text, sizeof text, format, static_cast<unsigned long>(timeStamp));
    return text;
}

TEST_F(NcdApplication, FromOpenDriverToCloseDriver)
{
    simdrv_load_default_bench();
    ASSERT_EQ(ncdOpenDriver(), VSUCCESS);

    int32_t count = 0;
    ASSERT_EQ(ncdGetDriverConfig(&count, nullptr), VSUCCESS);
    ASSERT_EQ(count, 4);
    std::vector<uint8_t> buffer(VCAN_DRIVER_CONFIG_SIZE(count));
    auto *config = reinterpret_cast<VcanDriverConfig *>(buffer.data());
    ASSERT_EQ(ncdGetDriverConfig(&count, config), VSUCCESS);
    ASSERT_EQ(count, 4);
    const uint32_t sender = config->channel[0].channelMask;   // Channel 1, bus 0
    const uint32_t receiver = config->channel[1].channelMask; // Channel 2, bus 0
    const uint32_t both = sender | receiver;
    EXPECT_EQ(both, 0x3u);

    clearTrace();
    int32_t port = -1;
    uint32_t granted = 0;
    ASSERT_EQ(ncdOpenPort(&port, "app", both, both, &granted, 256), VSUCCESS);
    EXPECT_TRUE(traced("ncdOpenPort\n"));
    EXPECT_EQ(granted, both);
    ASSERT_EQ(ncdSetChannelBitrate(port, both, 500000), VSUCCESS);

    // the receiver lets 0x100 to 0x1FF through its filter and 0x300 to 0x30F
    // through a range
    const VcanAcceptance filter = {0x100, 0x700};
    ASSERT_EQ(ncdSetChannelAcceptance(port, receiver, &filter), VSUCCESS);
    ASSERT_EQ(ncdAddAcceptanceRange(port, receiver, 0x300, 0x30F), VSUCCESS);
    ASSERT_EQ(ncdActivateChannel(port, both), VSUCCESS);

    const VcanEvent frames[] = {frame(0x123, 1), frame(0x305, 2), frame(0x400, 3)};
    for (const VcanEvent &f : frames)
        ASSERT_EQ(ncdTransmit(port, sender, &f), VSUCCESS);
    simdrv_advance_us(1000); // the three frames cross the wire

    std::vector<VcanEvent> received, echoed;
    for (const VcanEvent &e : receiveAll(port))
        (e.chanIndex == 1 ? received : echoed).push_back(e);
    ASSERT_EQ(received.size(), 2u) << "0x400 is filtered";
    ASSERT_EQ(echoed.size(), 3u) << "every frame echoes on the sender";
    EXPECT_EQ(ncdGetEventString(&received[0]),
              line("RX_MSG c=1, t=%lu, id=0123 l=2, 0A0B tid=00", received[0].timeStamp));
    EXPECT_EQ(ncdGetEventString(&received[1]),
              line("RX_MSG c=1, t=%lu, id=0305 l=2, 0A0B tid=00", received[1].timeStamp));
    for (size_t i = 0; i < echoed.size(); i++) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "RX_MSG c=0, t=%%lu, id=%04X l=2, 0A0B TX tid=%02X",
                      static_cast<unsigned>(frames[i].payload.msg.id), static_cast<unsigned>(i + 1));
        EXPECT_EQ(ncdGetEventString(&echoed[i]), line(expected, echoed[i].timeStamp));
    }

    clearTrace();
    ASSERT_EQ(ncdRequestStatistic(port, sender), VSUCCESS);
    EXPECT_TRUE(traced("ncdRequestStatistic 1\n"));
    const std::vector<VcanEvent> statistics = receiveAll(port);
    ASSERT_EQ(statistics.size(), 2u);
    // 203 bits in the millisecond at 500 kbit/s: 40.60 %
    EXPECT_EQ(ncdGetEventString(&statistics[0]),
              line("STATISTIC c=0, t=%lu, stdData=3 stdRem=0 err=0 load=4060", statistics[0].timeStamp));
    EXPECT_EQ(ncdGetEventString(&statistics[1]),
              line("STATISTIC c=0, t=%lu, extData=0 extRem=0 ovr=0", statistics[0].timeStamp))
        << "both halves carry one time stamp";

    VcanChannelStatus status{};
    status.size = sizeof status;
    ASSERT_EQ(ncdGetChannelStatus(1, &status), VSUCCESS);
    EXPECT_STREQ(status.channelName, "Channel 2");
    EXPECT_EQ(status.channelIndex, 1);
    const VcanChipParams bt = status.chipParams;
    EXPECT_EQ(bt.bitRate, 500000u);
    EXPECT_EQ(bt.tseg1, 4);
    EXPECT_EQ(bt.tseg2, 3);

    // a chip that leaves the bus reports bus-off once: not to the application
    simdrv_set_busoff_on_deactivate(1);
    clearTrace();
    ASSERT_EQ(ncdDeactivateChannel(port, both), VSUCCESS);
    VcanEvent events[4];
    count = 4;
    EXPECT_EQ(ncdReceive(port, 0, 0, &count, events), VERR_QUEUE_IS_EMPTY);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(traced("ncdReceive: suppressed CHIP_STATE/BUSOFF event, chan=0\n"));
    EXPECT_TRUE(traced("ncdReceive: suppressed CHIP_STATE/BUSOFF event, chan=1\n"));
    EXPECT_EQ(ncdTransmit(port, sender, &frames[0]), VERR_PORT_IS_OFFLINE);

    ASSERT_EQ(ncdClosePort(port), VSUCCESS);
    EXPECT_EQ(portRxRing(port), nullptr);
    EXPECT_EQ(ncdCloseDriver(), VSUCCESS);
    EXPECT_EQ(simdrv_open_handles(), 0);
}

} // namespace
