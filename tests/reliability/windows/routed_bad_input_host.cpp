// A 32-bit Windows host that calls every export of the real platform's test
// DLL with the bad input of bad_input_cases.h, its system calls routed to
// the simulated driver linked into this program: the real backend's own
// code meets the bad input, not only its no-driver answers.
//
// usage: routed_bad_input_host <path of mirvak_pellox_test.dll>
#include "bad_input_run.h"
#include "routed_system_calls.h"
#include "simdrv.h"

using host::check;

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: routed_bad_input_host <mirvak_pellox_test.dll>\n");
        return 2;
    }
    HMODULE dll = LoadLibraryA(argv[1]);
    check(dll != nullptr, "LoadLibraryA");
    if (!dll)
        return 1;
    const auto set = host::resolve<routed::SetSystemCall>(dll, "platSetSystemCall");
    badinput::Exports x;
    const bool resolved = set && host::resolveEveryName(dll, &x);
    check(resolved, "every export resolves under each of its names, the system call setter too");
    if (!resolved)
        return 1;
    check(routed::routeToDriver(set), "device, registry and debugger calls routed to the simulated driver");

    const badinput::Bench bench = {simdrv_reset, simdrv_load_default_bench, simdrv_inject_frame, simdrv_advance_ms,
                                   simdrv_open_handles};
    badinput::runCases(x, bench);
    check(routed::misuse.empty(),
          routed::misuse.empty() ? "every device call made as the driver expects" : routed::misuse[0].c_str());
    check(routed::deviceHandles.empty(), "no device handle left");

    set(nullptr, nullptr);
    FreeLibrary(dll);
    std::printf("%d failure(s)\n", host::failures);
    return host::failures ? 1 : 0;
}
