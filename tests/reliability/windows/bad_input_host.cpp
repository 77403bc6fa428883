// A 32-bit Windows host that calls every export of the DLL built on the
// simulated driver with the bad input of bad_input_cases.h, through
// GetProcAddress as an application would; the bench comes from the driver's
// control API in the same DLL.
//
// usage: bad_input_host <path of mirvak_pellox.dll>
#include <string>

#include "bad_input_cases.h"
#include "host_support.h"

using host::check;
using host::resolve;

namespace {

template <typename Fn> void bind(HMODULE dll, Fn &slot, const char *name, bool *all)
{
    slot = resolve<Fn>(dll, name);
    if (!slot)
        std::printf("FAIL %s is not exported\n", name);
    *all = *all && slot != nullptr;
}

// Every export; the two published only under their decorated names by that.
bool resolveExports(HMODULE dll, badinput::Exports *x)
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

bool resolveBench(HMODULE dll, badinput::Bench *b)
{
    bool all = true;
    bind(dll, b->reset, "simdrv_reset", &all);
    bind(dll, b->loadDefaultBench, "simdrv_load_default_bench", &all);
    bind(dll, b->injectFrame, "simdrv_inject_frame", &all);
    bind(dll, b->advanceMs, "simdrv_advance_ms", &all);
    bind(dll, b->openHandles, "simdrv_open_handles", &all);
    return all;
}

// Reports the failures only: the cases make some hundreds of checks.
struct HostCheck : badinput::Check {
    const char *name;
    int checks = 0;
    void expect(bool ok, const std::string &what) override
    {
        checks++;
        if (!ok)
            check(false, (std::string(name) + ": " + what).c_str());
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bad_input_host <dll>\n");
        return 2;
    }
    HMODULE dll = LoadLibraryA(argv[1]);
    check(dll != nullptr, "LoadLibraryA");
    if (!dll)
        return 1;
    badinput::Exports x;
    badinput::Bench bench;
    const bool resolved = resolveExports(dll, &x) && resolveBench(dll, &bench);
    check(resolved, "every export and the bench controls resolve");
    if (!resolved)
        return 1;

    HostCheck each;
    for (const badinput::Case &c : badinput::CASES) {
        const badinput::Env env = badinput::setUp(x, bench);
        each.name = c.name;
        each.expect(env.ready, "set-up");
        c.run(env, each);
        each.expect(badinput::tearDown(env, bench), "no device left open");
    }
    std::printf("%zu cases, %d checks\n", sizeof badinput::CASES / sizeof badinput::CASES[0], each.checks);
    FreeLibrary(dll);
    std::printf("%d failure(s)\n", host::failures);
    return host::failures ? 1 : 0;
}
