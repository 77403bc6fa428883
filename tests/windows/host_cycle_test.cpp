// A 32-bit Windows host that runs a whole driver library cycle and the
// classic and extended measurement cycles through the exports of the DLL
// built on the simulated driver: the bench comes from the driver's control
// API in the same DLL, everything else goes through the ncd, dv and dvext
// exports by GetProcAddress, as an application's calls would.
//
// usage: host_cycle_test <path of mirvak_pellox.dll>
#include <cstring>
#include <fstream>
#include <string>

#include "host_support.h"
#include "measurement_cycles.h"
#include "ncd.h"

using host::check;
using host::resolve;

// The address on the first "map_rx_queue() -> 1, 4, " line of a trace file,
// or "" when there is none.
static std::string mapLineAddress(const char *file)
{
    const std::string prefix = "map_rx_queue() -> 1, 4, ";
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, prefix.size(), prefix) == 0)
            return line.substr(prefix.size());
    return "";
}

namespace {

template <typename Fn> void bind(HMODULE dll, Fn &slot, const char *name, bool *all)
{
    slot = resolve<Fn>(dll, name);
    *all = *all && slot != nullptr;
}

// Every export and control function of the measurement cycles, under one of
// its names; false when one is missing.
bool resolveCycles(HMODULE dll, cycles::Api *api)
{
    bool all = true;
    bind(dll, api->reset, "simdrv_reset", &all);
    bind(dll, api->loadDefaultBench, "simdrv_load_default_bench", &all);
    bind(dll, api->setChannelBus, "simdrv_set_channel_bus", &all);
    bind(dll, api->advanceUs, "simdrv_advance_us", &all);
    bind(dll, api->injectFrame, "simdrv_inject_frame", &all);
    bind(dll, api->injectErrorFrame, "simdrv_inject_error_frame", &all);
    bind(dll, api->setChipState, "simdrv_set_chip_state", &all);
    bind(dll, api->setBusLoad, "simdrv_set_bus_load", &all);
    bind(dll, api->openHandles, "simdrv_open_handles", &all);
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

void hostCheck(bool ok, const std::string &what) { check(ok, what.c_str()); }

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: host_cycle_test <dll>\n");
        return 2;
    }
    HMODULE dll = LoadLibraryA(argv[1]);
    check(dll != nullptr, "LoadLibraryA");
    if (!dll)
        return 1;

    auto reset = resolve<void (*)()>(dll, "simdrv_reset");
    auto loadBench = resolve<void (*)()>(dll, "simdrv_load_default_bench");
    auto openDriver = resolve<NcdStatus(VCANAPI *)()>(dll, "ncdOpenDriver");
    auto getConfig = resolve<NcdStatus(VCANAPI *)(int32_t *, VcanDriverConfig *)>(dll, "ncdGetDriverConfig");
    auto channelMask = resolve<uint32_t(VCANAPI *)(int32_t, int32_t, int32_t)>(dll, "_ncdGetChannelMask@12");
    auto openPort = resolve<NcdStatus(VCANAPI *)(int32_t *, const char *, uint32_t, uint32_t, uint32_t *, int32_t)>(
        dll, "_ncdOpenPort@24");
    auto setBitrate = resolve<NcdStatus(VCANAPI *)(int32_t, uint32_t, uint32_t)>(dll, "ncdSetChannelBitrate");
    auto activate = resolve<NcdStatus(VCANAPI *)(int32_t, uint32_t)>(dll, "ncdActivateChannel");
    auto resetClock = resolve<NcdStatus(VCANAPI *)(int32_t)>(dll, "ncdResetClock");
    auto transmit = resolve<NcdStatus(VCANAPI *)(int32_t, uint32_t, const VcanEvent *)>(dll, "_ncdTransmit@12");
    auto receive =
        resolve<NcdStatus(VCANAPI *)(int32_t, uint32_t, uint32_t, int32_t *, VcanEvent *)>(dll, "ncdReceive");
    auto receive1 = resolve<NcdStatus(VCANAPI *)(int32_t, VcanEvent **)>(dll, "_ncdReceive1@8");
    auto eventString = resolve<const char *(VCANAPI *)(const VcanEvent *)>(dll, "ncdGetEventString");
    auto queueLevel = resolve<NcdStatus(VCANAPI *)(int32_t, int32_t *)>(dll, "ncdGetReceiveQueueLevel");
    auto channelStatus = resolve<NcdStatus(VCANAPI *)(uint32_t, VcanChannelStatus *)>(dll, "_ncdGetChannelStatus@8");
    auto deactivate = resolve<NcdStatus(VCANAPI *)(int32_t, uint32_t)>(dll, "ncdDeactivateChannel");
    auto closePort = resolve<NcdStatus(VCANAPI *)(int32_t)>(dll, "ncdClosePort");
    auto closeDriver = resolve<NcdStatus(VCANAPI *)()>(dll, "ncdCloseDriver");
    auto echoTrace = resolve<void (*)(int)>(dll, "simdrv_echo_trace");
    bool resolved = reset && loadBench && openDriver && getConfig && channelMask && openPort && setBitrate &&
                    activate && resetClock && transmit && receive && receive1 && eventString && queueLevel &&
                    channelStatus && deactivate && closePort && closeDriver && echoTrace;
    check(resolved, "every export of the cycle resolves");
    if (!resolved)
        return 1;

    reset();
    loadBench();
    check(openDriver() == VSUCCESS, "ncdOpenDriver");
    int32_t count = 0;
    check(getConfig(&count, nullptr) == VSUCCESS && count == 4, "ncdGetDriverConfig counts the bench's 4 channels");
    alignas(4) unsigned char buffer[VCAN_DRIVER_CONFIG_SIZE(4)];
    auto *config = reinterpret_cast<VcanDriverConfig *>(buffer);
    check(getConfig(&count, config) == VSUCCESS && count == 4 && config->channel[3].channelMask == 0x8 &&
              std::strcmp(config->channel[1].channelName, "Channel 2") == 0,
          "ncdGetDriverConfig delivers the entries");
    const uint32_t from = channelMask(59, 0, 0), to = channelMask(59, 0, 1);
    check(from == 0x1 && to == 0x2, "ncdGetChannelMask of card 0's two channels");

    // The DLL's diagnostic lines, echoed into a file: the ring's address as
    // the system C runtime writes %p, eight upper-case hex digits.
    const char *traceFile = "host_cycle_trace.txt";
    check(std::freopen(traceFile, "w", stderr) != nullptr, "stderr into a file");
    echoTrace(1);
    int32_t sender = -1, receiver = -1;
    uint32_t granted = 0;
    check(openPort(&sender, "host", from, from, &granted, 256) == VSUCCESS && granted == from,
          "ncdOpenPort with init access");
    echoTrace(0);
    std::fflush(stderr);
    const std::string address = mapLineAddress(traceFile);
    check(address.size() == 8 && address.find_first_not_of("0123456789ABCDEF") == std::string::npos,
          "map_rx_queue's line writes the address as eight upper-case hex digits");
    check(openPort(&receiver, "host", to, to, &granted, 256) == VSUCCESS && receiver != sender,
          "ncdOpenPort of a second port");
    check(setBitrate(sender, from, 500000) == VSUCCESS && setBitrate(receiver, to, 500000) == VSUCCESS,
          "ncdSetChannelBitrate 500000");
    check(activate(sender, from) == VSUCCESS && activate(receiver, to) == VSUCCESS, "ncdActivateChannel");
    check(resetClock(sender) == VSUCCESS, "ncdResetClock");

    VcanEvent frame = {};
    frame.tag = TX_MSG;
    frame.tid = 7;
    frame.payload.msg.id = 0x123;
    frame.payload.msg.dlc = 2;
    frame.payload.msg.data[0] = 0x0A;
    frame.payload.msg.data[1] = 0x0B;
    check(transmit(sender, from, &frame) == VSUCCESS, "ncdTransmit");

    VcanEvent events[8];
    count = 8;
    check(receive(receiver, 0, 0, &count, events) == VSUCCESS && count == 1 &&
              std::string(eventString(&events[0])) == "RX_MSG c=1, t=0, id=0123 l=2, 0A0B tid=00",
          "ncdReceive of the frame on the other channel");
    VcanEvent *echo = nullptr;
    check(receive1(sender, &echo) == VSUCCESS && echo &&
              std::string(eventString(echo)) == "RX_MSG c=0, t=0, id=0123 l=2, 0A0B TX tid=07",
          "ncdReceive1 of the echo on the sender");
    int32_t level = -1;
    check(queueLevel(receiver, &level) == VSUCCESS && level == 0, "ncdGetReceiveQueueLevel of an emptied queue");

    VcanChannelStatus status = {};
    status.size = sizeof status;
    check(channelStatus(1, &status) == VSUCCESS && status.channelIndex == 1 && status.chipParams.bitRate == 500000,
          "ncdGetChannelStatus sees the new bit timing");

    check(deactivate(sender, from) == VSUCCESS && deactivate(receiver, to) == VSUCCESS, "ncdDeactivateChannel");
    check(closePort(sender) == VSUCCESS && closePort(receiver) == VSUCCESS, "ncdClosePort");
    check(closeDriver() == VSUCCESS, "ncdCloseDriver");

    cycles::Api api;
    const bool measurement = resolveCycles(dll, &api);
    check(measurement, "every export of the measurement cycles resolves");
    if (measurement) {
        cycles::runClassic(api, hostCheck);
        cycles::runExtended(api, hostCheck);
    }

    FreeLibrary(dll);
    std::printf("%d failure(s)\n", host::failures);
    return host::failures ? 1 : 0;
}
