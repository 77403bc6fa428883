// What the Windows hosts run through a DLL's exports: the exports of the
// measurement cycles, resolved, and the driver library cycle: open the
// driver, read the configuration, open two ports on card 0's channels of the
// default bench, set the bit rate, go on the bus, send a frame and receive it
// and its echo, read the queue level and the channel status, and close
// everything again.
#pragma once

#include <cstring>
#include <string>

#include "host_support.h"
#include "measurement_cycles.h"
#include "ncd.h"

namespace host {

struct NcdApi {
    NcdStatus(VCANAPI *openDriver)();
    NcdStatus(VCANAPI *getConfig)(int32_t *, VcanDriverConfig *);
    uint32_t(VCANAPI *channelMask)(int32_t, int32_t, int32_t);
    NcdStatus(VCANAPI *openPort)(int32_t *, const char *, uint32_t, uint32_t, uint32_t *, int32_t);
    NcdStatus(VCANAPI *setBitrate)(int32_t, uint32_t, uint32_t);
    NcdStatus(VCANAPI *activate)(int32_t, uint32_t);
    NcdStatus(VCANAPI *resetClock)(int32_t);
    NcdStatus(VCANAPI *transmit)(int32_t, uint32_t, const VcanEvent *);
    NcdStatus(VCANAPI *receive)(int32_t, uint32_t, uint32_t, int32_t *, VcanEvent *);
    NcdStatus(VCANAPI *receive1)(int32_t, VcanEvent **);
    const char *(VCANAPI *eventString)(const VcanEvent *);
    NcdStatus(VCANAPI *queueLevel)(int32_t, int32_t *);
    NcdStatus(VCANAPI *channelStatus)(uint32_t, VcanChannelStatus *);
    NcdStatus(VCANAPI *deactivate)(int32_t, uint32_t);
    NcdStatus(VCANAPI *closePort)(int32_t);
    NcdStatus(VCANAPI *closeDriver)();
    int32_t(VCANAPI *getState)(int32_t);
};

template <typename Fn> void bind(HMODULE dll, Fn &slot, const char *name, bool *all)
{
    slot = resolve<Fn>(dll, name);
    *all = *all && slot != nullptr;
}

// Every export of the cycle, under one of its names; false when one is
// missing.
inline bool resolveNcd(HMODULE dll, NcdApi *api)
{
    bool all = true;
    bind(dll, api->openDriver, "ncdOpenDriver", &all);
    bind(dll, api->getConfig, "ncdGetDriverConfig", &all);
    bind(dll, api->channelMask, "_ncdGetChannelMask@12", &all);
    bind(dll, api->openPort, "_ncdOpenPort@24", &all);
    bind(dll, api->setBitrate, "ncdSetChannelBitrate", &all);
    bind(dll, api->activate, "ncdActivateChannel", &all);
    bind(dll, api->resetClock, "ncdResetClock", &all);
    bind(dll, api->transmit, "_ncdTransmit@12", &all);
    bind(dll, api->receive, "ncdReceive", &all);
    bind(dll, api->receive1, "_ncdReceive1@8", &all);
    bind(dll, api->eventString, "ncdGetEventString", &all);
    bind(dll, api->queueLevel, "ncdGetReceiveQueueLevel", &all);
    bind(dll, api->channelStatus, "_ncdGetChannelStatus@8", &all);
    bind(dll, api->deactivate, "ncdDeactivateChannel", &all);
    bind(dll, api->closePort, "ncdClosePort", &all);
    bind(dll, api->closeDriver, "ncdCloseDriver", &all);
    bind(dll, api->getState, "ncdGetState", &all);
    return all;
}

// The exports of the measurement cycles, under one of their names each;
// false when one is missing. The driver's control functions are the
// caller's to fill.
inline bool resolveMeasurement(HMODULE dll, cycles::Api *api)
{
    bool all = true;
    bind(dll, api->ncdSetApplConfig, "ncdSetApplConfig", &all);
    bind(dll, api->dvDriverType, "dvDriverType", &all);
    bind(dll, api->dvGetVersion, "_dvGetVersion@4", &all);
    bind(dll, api->dvextGetVersion, "dvextGetVersion", &all);
    bind(dll, api->dvMeasureInit, "_dvMeasureInit@12", &all);
    bind(dll, api->dvextMeasureInit, "dvextMeasureInit", &all);
    bind(dll, api->dvMeasureStart, "_dvMeasureStart@0", &all);
    bind(dll, api->dvMeasureStop, "dvMeasureStop", &all);
    bind(dll, api->dvBoardStatus, "_dvBoardStatus@0", &all);
    bind(dll, api->dvError, "dvError", &all);
    bind(dll, api->dvShutDown, "_dvShutDown@0", &all);
    bind(dll, api->dvPutCommand, "dvPutCommand", &all);
    bind(dll, api->dvextPutCommand, "_dvextPutCommand@4", &all);
    bind(dll, api->dvGetEvent, "_dvGetEvent@4", &all);
    bind(dll, api->dvextGetEvent, "dvextGetEvent", &all);
    bind(dll, api->dvGetBufferState, "_dvGetBufferState@0", &all);
    return all;
}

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

// The cycle on a freshly loaded default bench.
inline void runNcdCycle(const NcdApi &ncd)
{
    check(ncd.openDriver() == VSUCCESS, "ncdOpenDriver");
    int32_t count = 0;
    check(ncd.getConfig(&count, nullptr) == VSUCCESS && count == 4, "ncdGetDriverConfig counts the bench's 4 channels");
    alignas(4) unsigned char buffer[VCAN_DRIVER_CONFIG_SIZE(4)];
    auto *config = reinterpret_cast<VcanDriverConfig *>(buffer);
    check(ncd.getConfig(&count, config) == VSUCCESS && count == 4 && config->channel[3].channelMask == 0x8 &&
              std::strcmp(config->channel[1].channelName, "Channel 2") == 0,
          "ncdGetDriverConfig delivers the entries");
    const uint32_t from = ncd.channelMask(59, 0, 0), to = ncd.channelMask(59, 0, 1);
    check(from == 0x1 && to == 0x2, "ncdGetChannelMask of card 0's two channels");

    int32_t sender = -1, receiver = -1;
    uint32_t granted = 0;
    check(ncd.openPort(&sender, "host", from, from, &granted, 256) == VSUCCESS && granted == from,
          "ncdOpenPort with init access");
    check(ncd.openPort(&receiver, "host", to, to, &granted, 256) == VSUCCESS && receiver != sender,
          "ncdOpenPort of a second port");
    check(ncd.setBitrate(sender, from, 500000) == VSUCCESS && ncd.setBitrate(receiver, to, 500000) == VSUCCESS,
          "ncdSetChannelBitrate 500000");
    check(ncd.activate(sender, from) == VSUCCESS && ncd.activate(receiver, to) == VSUCCESS, "ncdActivateChannel");
    check(ncd.resetClock(sender) == VSUCCESS, "ncdResetClock");

    const VcanEvent frame = cycleFrame();
    check(ncd.transmit(sender, from, &frame) == VSUCCESS, "ncdTransmit");
    VcanEvent events[8];
    count = 8;
    check(ncd.receive(receiver, 0, 0, &count, events) == VSUCCESS && count == 1 &&
              std::string(ncd.eventString(&events[0])) == "RX_MSG c=1, t=0, id=0123 l=2, 0A0B tid=00",
          "ncdReceive of the frame on the other channel");
    VcanEvent *echo = nullptr;
    check(ncd.receive1(sender, &echo) == VSUCCESS && echo &&
              std::string(ncd.eventString(echo)) == "RX_MSG c=0, t=0, id=0123 l=2, 0A0B TX tid=07",
          "ncdReceive1 of the echo on the sender");
    int32_t level = -1;
    check(ncd.queueLevel(receiver, &level) == VSUCCESS && level == 0, "ncdGetReceiveQueueLevel of an emptied queue");

    VcanChannelStatus status = {};
    status.size = sizeof status;
    check(ncd.channelStatus(1, &status) == VSUCCESS && status.channelIndex == 1 &&
              status.chipParams.bitRate == 500000,
          "ncdGetChannelStatus sees the new bit timing");

    check(ncd.deactivate(sender, from) == VSUCCESS && ncd.deactivate(receiver, to) == VSUCCESS,
          "ncdDeactivateChannel");
    check(ncd.closePort(sender) == VSUCCESS && ncd.closePort(receiver) == VSUCCESS, "ncdClosePort");
    check(ncd.closeDriver() == VSUCCESS, "ncdCloseDriver");
}

} // namespace host
