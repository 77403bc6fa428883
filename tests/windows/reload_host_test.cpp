// A 32-bit Windows host that loads, uses and unloads the DLL many times in
// one process. On the simulated driver every round runs the driver library
// cycle and a measurement, and some rounds unload carelessly, with a port
// open, a measurement running or the driver's producer thread running (which
// keeps its module loaded until the next round stops it); two rounds make no
// control call: one on the bench at load (whose producer keeps the module
// alike) and one whose bench at load names a missing file; on the real
// platform (no Mirvak driver) every round opens the driver and runs the
// measurement interface's identification. After each unload the module is
// gone and so are its named objects; in the end the process holds no handle
// more than after the first round.
//
// usage: reload_host_test <path of the DLL>
#include <cstring>
#include <string>

#include "dll_cycles.h"

using host::check;
using host::resolve;

namespace {

const int ROUNDS = 40;

// NO_BENCH and BENCH_AT_LOAD want a fresh load: each follows a round that
// unloads the module.
enum Leave { CLOSED, NO_BENCH, BENCH_AT_LOAD, PORT_OPEN, MEASURING, PRODUCER_RUNNING, LEAVE_COUNT };

// The bench at load, for the next load: the default bench, or (NO_BENCH) a
// file that is not there.
void nameBenchAtLoad(Leave leave) { _putenv_s("MIRVAK_PELLOX_BENCH", leave == NO_BENCH ? "no-such.bench" : ""); }

// A round that makes no control call, as a host written for hardware: the
// driver opens on the bench at load (a frame goes from one channel to the
// other, and everything is closed), or on none.
bool useWithoutControl(HMODULE dll, Leave leave)
{
    ExportTable x;
    if (!host::resolveEveryName(dll, &x))
        return false;
    int32_t count = -1;
    if (x.ncdOpenDriver() != VSUCCESS || x.ncdGetDriverConfig(&count, nullptr) != VSUCCESS)
        return false;
    if (leave == NO_BENCH)
        return count == 0 && x.ncdCloseDriver() == VSUCCESS;
    int32_t port = -1;
    uint32_t granted = 0x3;
    const VcanEvent frame = host::cycleFrame();
    bool ok = count == 4 && x.ncdOpenPort(&port, "at load", 0x3, 0x3, &granted, 256) == VSUCCESS &&
              x.ncdActivateChannel(port, 0x3) == VSUCCESS && x.ncdTransmit(port, 0x1, &frame) == VSUCCESS;
    // The bench at load runs in real time: the frame and its echo come when
    // it has crossed the wire.
    int32_t received = 0;
    VcanEvent events[4];
    for (int waited = 0; ok && received < 2 && waited < 2000; waited++) {
        Sleep(1);
        int32_t n = 4 - received;
        if (x.ncdReceive(port, 0, 0, &n, events + received) == VSUCCESS)
            received += n;
    }
    ok = ok && received == 2;
    return x.ncdClosePort(port) == VSUCCESS && x.ncdCloseDriver() == VSUCCESS && ok;
}

bool namedObjectExists(bool event, const char *name)
{
    HANDLE h = event ? OpenEventA(SYNCHRONIZE, FALSE, name) : OpenMutexA(SYNCHRONIZE, FALSE, name);
    if (h)
        CloseHandle(h);
    return h != nullptr;
}

// One round on the simulated driver; false when a step failed.
bool useWithDriver(HMODULE dll, Leave leave)
{
    ExportTable x;
    cycles::Api api = {};
    bool all = host::resolveEveryName(dll, &x);
    host::bind(dll, api.reset, "simdrv_reset", &all);
    host::bind(dll, api.loadDefaultBench, "simdrv_load_default_bench", &all);
    host::bind(dll, api.openHandles, "simdrv_open_handles", &all);
    host::bind(dll, api.advanceUs, "simdrv_advance_us", &all);
    if (!all)
        return false;
    cycles::takeExports(x, &api);
    api.reset();
    api.loadDefaultBench();
    const int failuresBefore = host::failures;
    host::runNcdCycle(x, api.advanceUs);
    bool ok = host::failures == failuresBefore && api.openHandles() == 0;

    int32_t port = -1;
    uint32_t granted = 0x3;
    const VcanEvent frame = host::cycleFrame();
    ok = ok && x.ncdOpenPort(&port, "reload", 0x3, 0x3, &granted, 256) == VSUCCESS && granted == 0x3 &&
         x.ncdActivateChannel(port, 0x3) == VSUCCESS && x.ncdTransmit(port, 0x1, &frame) == VSUCCESS;
    if (leave == PORT_OPEN)
        return ok;
    ok = ok && x.ncdClosePort(port) == VSUCCESS;

    for (uint32_t achan = 0; achan < 2; achan++)
        api.ncdSetApplConfig("Lyrax", achan, 59, 0, achan);
    DvVersion version;
    std::memset(&version, 0, sizeof version);
    version.appid = 1;
    const DvChipParams params = dvBusParameters();
    const DvMeasureSetup setup = {0, 0};
    ok = ok && api.dvDriverType() == DV_DRIVER_TYPE && api.dvGetVersion(&version) == 1 &&
         api.dvMeasureInit(&params, &params, &setup) == 1 && api.dvMeasureStart() == 1;
    if (leave == MEASURING)
        return ok;
    ok = ok && api.dvMeasureStop() == 1 && api.dvShutDown() == 1 && api.openHandles() == 0;
    if (leave == PRODUCER_RUNNING) {
        auto realtime = resolve<decltype(&simdrv_set_realtime)>(dll, "simdrv_set_realtime");
        ok = ok && realtime && realtime(1) == 1;
    }
    return ok;
}

// One round on the real platform, where no Mirvak driver is installed.
bool useWithoutDriver(HMODULE dll)
{
    ExportTable x;
    if (!host::resolveEveryName(dll, &x))
        return false;
    int32_t count = -1;
    DvVersion version;
    std::memset(&version, 0, sizeof version);
    return x.ncdOpenDriver() == VSUCCESS && x.ncdGetDriverConfig(&count, nullptr) == VSUCCESS && count == 0 &&
           x.dvDriverType() == DV_DRIVER_TYPE && x.dvGetVersion(&version) == 1 && x.dvShutDown() == 1 &&
           x.ncdCloseDriver() == VSUCCESS;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: reload_host_test <dll>\n");
        return 2;
    }
    const char *path = argv[1];
    const char *name = std::strrchr(path, '/') ? std::strrchr(path, '/') + 1 : path;
    DWORD handlesAfterFirst = 0;
    bool simulated = false;
    for (int round = 0; round < ROUNDS; round++) {
        const std::string at = "round " + std::to_string(round) + ": ";
        const Leave leave = static_cast<Leave>(round % LEAVE_COUNT);
        nameBenchAtLoad(leave);
        HMODULE dll = LoadLibraryA(path);
        if (!dll) {
            check(false, (at + "LoadLibraryA").c_str());
            return 1;
        }
        simulated = resolve<decltype(&simdrv_reset)>(dll, "simdrv_reset") != nullptr;
        // The entry point's event exists while the library is loaded; on the
        // simulated driver it lives in the simulated platform.
        const bool withoutControl = leave == NO_BENCH || leave == BENCH_AT_LOAD;
        const bool used = !simulated       ? namedObjectExists(true, "ncdShare") && useWithoutDriver(dll)
                          : withoutControl ? useWithoutControl(dll, leave)
                                           : useWithDriver(dll, leave);
        if (!used)
            check(false, (at + "the library works").c_str());
        // A running producer keeps its module loaded (and running) until the
        // next round's reset stops it.
        const bool pinned = simulated && (leave == PRODUCER_RUNNING || leave == BENCH_AT_LOAD);
        if (!FreeLibrary(dll) || (GetModuleHandleA(name) != nullptr) != pinned)
            check(false, (at + (pinned ? "the producer keeps the module" : "FreeLibrary unloads the module")).c_str());
        if (pinned)
            continue;
        if (namedObjectExists(true, "ncdShare") || namedObjectExists(false, "CANdrv_DLL_Entry"))
            check(false, (at + "no named object is left").c_str());
        DWORD handles = 0;
        GetProcessHandleCount(GetCurrentProcess(), &handles);
        if (round == 0)
            handlesAfterFirst = handles;
        else if (handles != handlesAfterFirst)
            check(false, (at + std::to_string(handles) + " handles, " + std::to_string(handlesAfterFirst) +
                          " after the first round")
                             .c_str());
    }
    check(host::failures == 0,
          (std::to_string(ROUNDS) + " rounds of load, use and unload" +
           (simulated ? ", in turn closed, without a bench at load, on the bench at load, with a port "
                        "open, a measurement running, the producer running"
                      : ", without a driver"))
              .c_str());
    std::printf("%d failure(s)\n", host::failures);
    return host::failures ? 1 : 0;
}
