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
#include "dll_cycles.h"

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

// The driver's control functions of the measurement cycles, and their
// exports from the table; false when a control function is missing.
bool resolveCycles(HMODULE dll, const ExportTable &x, cycles::Api *api)
{
    using host::bind;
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
    cycles::takeExports(x, api);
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

    auto reset = resolve<decltype(&simdrv_reset)>(dll, "simdrv_reset");
    auto loadBench = resolve<decltype(&simdrv_load_default_bench)>(dll, "simdrv_load_default_bench");
    auto echoTrace = resolve<decltype(&simdrv_echo_trace)>(dll, "simdrv_echo_trace");
    auto advanceUs = resolve<decltype(&simdrv_advance_us)>(dll, "simdrv_advance_us");
    ExportTable x;
    const bool resolved = host::resolveEveryName(dll, &x) && reset && loadBench && echoTrace && advanceUs;
    check(resolved, "every export resolves under each of its names, and the controls of the cycle");
    if (!resolved)
        return 1;

    // The DLL's diagnostic lines, echoed into a file: the ring's address as
    // the system C runtime writes %p, eight upper-case hex digits.
    reset();
    loadBench();
    const char *traceFile = "host_cycle_trace.txt";
    check(std::freopen(traceFile, "w", stderr) != nullptr, "stderr into a file");
    echoTrace(1);
    host::runNcdCycle(x, advanceUs);
    echoTrace(0);
    std::fflush(stderr);
    const std::string address = mapLineAddress(traceFile);
    check(address.size() == 8 && address.find_first_not_of("0123456789ABCDEF") == std::string::npos,
          "map_rx_queue's line writes the address as eight upper-case hex digits");

    cycles::Api api;
    const bool measurement = resolveCycles(dll, x, &api);
    check(measurement, "every control of the measurement cycles resolves");
    if (measurement) {
        cycles::runClassic(api, hostCheck);
        cycles::runExtended(api, hostCheck);
    }

    FreeLibrary(dll);
    std::printf("%d failure(s)\n", host::failures);
    return host::failures ? 1 : 0;
}
