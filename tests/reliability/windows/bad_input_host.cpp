// A 32-bit Windows host that calls every export of the DLL built on the
// simulated driver with the bad input of bad_input_cases.h, through
// GetProcAddress as an application would; the bench comes from the driver's
// control API in the same DLL.
//
// usage: bad_input_host <path of mirvak_pellox.dll>
#include "bad_input_run.h"

using host::check;

namespace {

bool resolveBench(HMODULE dll, badinput::Bench *b)
{
    bool all = true;
    host::bind(dll, b->reset, "simdrv_reset", &all);
    host::bind(dll, b->loadDefaultBench, "simdrv_load_default_bench", &all);
    host::bind(dll, b->injectFrame, "simdrv_inject_frame", &all);
    host::bind(dll, b->advanceMs, "simdrv_advance_ms", &all);
    host::bind(dll, b->openHandles, "simdrv_open_handles", &all);
    return all;
}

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
    const bool resolved = host::resolveEveryName(dll, &x) && resolveBench(dll, &bench);
    check(resolved, "every export under each of its names and the bench controls resolve");
    if (!resolved)
        return 1;

    badinput::runCases(x, bench);
    FreeLibrary(dll);
    std::printf("%d failure(s)\n", host::failures);
    return host::failures ? 1 : 0;
}
