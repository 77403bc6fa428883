// What the Windows hosts of the bad-input table share: every export
// resolved through GetProcAddress as an application does, and the cases run
// one by one against a fresh bench, reporting only what fails.
#pragma once

#include <string>

#include "bad_input_cases.h"
#include "host_support.h"

namespace badinput {

template <typename Fn> inline void bind(HMODULE dll, Fn &slot, const char *name, bool *all)
{
    slot = host::resolve<Fn>(dll, name);
    if (!slot)
        std::printf("FAIL %s is not exported\n", name);
    *all = *all && slot != nullptr;
}

// Every export; the two published only under their decorated names by that.
inline bool resolveExports(HMODULE dll, Exports *x)
{
    bool all = true;
#define BIND(name) bind(dll, x->name, #name, &all)
    BIND(ncdOpenDriver);
    BIND(ncdGetDriverConfig);
    BIND(ncdCloseDriver);
    BIND(ncdSetDebugLevel);
    BIND(ncdGetChannelIndex);
    BIND(ncdGetChannelMask);
    BIND(ncdSetApplConfig);
    BIND(ncdGetApplConfig);
    BIND(ncdOpenPort);
    BIND(ncdClosePort);
    BIND(ncdSetChannelMode);
    BIND(ncdSetChannelTransceiver);
    BIND(ncdSetChannelOutput);
    BIND(ncdSetChannelParams);
    BIND(ncdSetChannelParamsC200);
    BIND(ncdSetChannelBitrate);
    BIND(ncdSetChannelAcceptance);
    BIND(ncdAddAcceptanceRange);
    BIND(ncdRemoveAcceptanceRange);
    BIND(ncdResetAcceptance);
    BIND(ncdSetReceiveMode);
    BIND(ncdSetTimerRate);
    BIND(ncdResetClock);
    BIND(ncdSetNotification);
    BIND(ncdActivateChannel);
    BIND(ncdDeactivateChannel);
    BIND(ncdTransmit);
    BIND(ncdReceive1);
    BIND(ncdReceive);
    BIND(ncdRequestStatistic);
    BIND(ncdRequestChipState);
    BIND(ncdFlushTransmitQueue);
    BIND(ncdFlushReceiveQueue);
    BIND(ncdGetReceiveQueueLevel);
    BIND(ncdGetState);
    bind(dll, x->ncdGetPortInfo, "_ncdGetPortInfo@8", &all);
    bind(dll, x->ncdGetChannelStatus, "_ncdGetChannelStatus@8", &all);
    BIND(ncdGetChannelVersion);
    BIND(ncdGetErrorString);
    BIND(ncdGetEventString);
    BIND(dvDriverType);
    BIND(dvBoardInit);
    BIND(dvDownload);
    BIND(dvGetVersion);
    BIND(dvextGetVersion);
    BIND(CANDRVGetModuleParameters);
    BIND(dvMeasureInit);
    BIND(dvextMeasureInit);
    BIND(dvMeasureStart);
    BIND(dvMeasureStop);
    BIND(dvBoardStatus);
    BIND(dvClearFifo);
    BIND(dvErrorChip);
    BIND(dvError);
    BIND(dvShutDown);
    BIND(dvSetTimeHandler);
    BIND(dvSetMsTimerHandler);
    BIND(dvPutCommand);
    BIND(dvextPutCommand);
    BIND(dvGetEvent);
    BIND(dvextGetEvent);
    BIND(dvGetBufferState);
    BIND(dvPassEventHandle);
#undef BIND
    return all;
}

// Reports the failures only: the cases make some hundreds of checks.
struct HostCheck : Check {
    const char *name;
    int checks = 0;
    void expect(bool ok, const std::string &what) override
    {
        checks++;
        if (!ok)
            host::check(false, (std::string(name) + ": " + what).c_str());
    }
};

// Every case, each on a fresh bench, its out-buffers inside guard bytes.
inline void runCases(const Exports &x, const Bench &bench)
{
    HostCheck each;
    for (const Case &c : CASES) {
        const Env env = setUp(x, bench);
        each.name = c.name;
        each.expect(env.ready, "set-up");
        c.run(env, each);
        each.expect(tearDown(env, bench), "no device left open");
    }
    std::printf("%zu cases, %d checks\n", sizeof CASES / sizeof CASES[0], each.checks);
}

} // namespace badinput
