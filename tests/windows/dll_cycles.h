// The driver library cycle that the Windows hosts run through a DLL's
// exports, beside the measurement cycles: open the driver, read the
// configuration, open two ports on card 0's channels of the default bench,
// set the bit rate, go on the bus, send a frame and receive it and its echo,
// read the queue level and the channel status, and close everything again.
#pragma once

#include <cstring>
#include <string>

#include "host_support.h"
#include "measurement_cycles.h"

namespace host {

// The frame the cycle sends from card 0's first channel.
inline VcanEvent cycleFrame()
{
    VcanEvent frame = {};
    frame.tag = VCAN_TX_MSG;
    frame.tid = 7;
    frame.payload.msg.id = 0x123;
    frame.payload.msg.dlc = 2;
    frame.payload.msg.data[0] = 0x0A;
    frame.payload.msg.data[1] = 0x0B;
    return frame;
}

// The cycle on a freshly loaded default bench, on the virtual clock that
// advanceUs moves.
inline void runNcdCycle(const ExportTable &x, decltype(&simdrv_advance_us) advanceUs)
{
    check(x.ncdOpenDriver() == VSUCCESS, "ncdOpenDriver");
    int32_t count = 0;
    check(x.ncdGetDriverConfig(&count, nullptr) == VSUCCESS && count == 4,
          "ncdGetDriverConfig counts the bench's 4 channels");
    alignas(4) unsigned char buffer[VCAN_DRIVER_CONFIG_SIZE(4)];
    auto *config = reinterpret_cast<VcanDriverConfig *>(buffer);
    check(x.ncdGetDriverConfig(&count, config) == VSUCCESS && count == 4 && config->channel[3].channelMask == 0x8 &&
              std::strcmp(config->channel[1].channelName, "Channel 2") == 0,
          "ncdGetDriverConfig delivers the entries");
    const uint32_t from = x.ncdGetChannelMask(59, 0, 0), to = x.ncdGetChannelMask(59, 0, 1);
    check(from == 0x1 && to == 0x2, "ncdGetChannelMask of card 0's two channels");

    int32_t sender = -1, receiver = -1;
    uint32_t granted = 0;
    check(x.ncdOpenPort(&sender, "host", from, from, &granted, 256) == VSUCCESS && granted == from,
          "ncdOpenPort with init access");
    check(x.ncdOpenPort(&receiver, "host", to, to, &granted, 256) == VSUCCESS && receiver != sender,
          "ncdOpenPort of a second port");
    check(x.ncdSetChannelBitrate(sender, from, 500000) == VSUCCESS &&
              x.ncdSetChannelBitrate(receiver, to, 500000) == VSUCCESS,
          "ncdSetChannelBitrate 500000");
    check(x.ncdActivateChannel(sender, from) == VSUCCESS && x.ncdActivateChannel(receiver, to) == VSUCCESS,
          "ncdActivateChannel");
    check(x.ncdResetClock(sender) == VSUCCESS, "ncdResetClock");

    const VcanEvent frame = cycleFrame();
    check(x.ncdTransmit(sender, from, &frame) == VSUCCESS, "ncdTransmit");
    advanceUs(1000); // its 132 us on the wire
    VcanEvent events[8];
    count = 8;
    check(x.ncdReceive(receiver, 0, 0, &count, events) == VSUCCESS && count == 1 &&
              std::string(x.ncdGetEventString(&events[0])) == "RX_MSG c=1, t=13, id=0123 l=2, 0A0B tid=00",
          "ncdReceive of the frame on the other channel");
    VcanEvent *echo = nullptr;
    check(x.ncdReceive1(sender, &echo) == VSUCCESS && echo &&
              std::string(x.ncdGetEventString(echo)) == "RX_MSG c=0, t=13, id=0123 l=2, 0A0B TX tid=07",
          "ncdReceive1 of the echo on the sender");
    int32_t level = -1;
    check(x.ncdGetReceiveQueueLevel(receiver, &level) == VSUCCESS && level == 0,
          "ncdGetReceiveQueueLevel of an emptied queue");

    VcanChannelStatus status = {};
    status.size = sizeof status;
    check(x.ncdGetChannelStatus(1, &status) == VSUCCESS && status.channelIndex == 1 &&
              status.chipParams.bitRate == 500000,
          "ncdGetChannelStatus sees the new bit timing");

    check(x.ncdDeactivateChannel(sender, from) == VSUCCESS && x.ncdDeactivateChannel(receiver, to) == VSUCCESS,
          "ncdDeactivateChannel");
    check(x.ncdClosePort(sender) == VSUCCESS && x.ncdClosePort(receiver) == VSUCCESS, "ncdClosePort");
    check(x.ncdCloseDriver() == VSUCCESS, "ncdCloseDriver");
}

} // namespace host
