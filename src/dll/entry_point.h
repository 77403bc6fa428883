// The library's entry point, run by the loader at process and thread attach
// and detach (DllMain on Windows, load and unload of the shared object
// elsewhere).
#pragma once

#include <cstdint>

#include "platform/platform.h"

enum : uint32_t {
    VDLL_PROCESS_DETACH = 0,
    VDLL_PROCESS_ATTACH = 1,
    VDLL_THREAD_ATTACH = 2,
    VDLL_THREAD_DETACH = 3,
};

// 1 = success, 0 = failure (a failed process attach fails the load).
int vdllEntry(PlatModule module, uint32_t reason);

// Closes the devices of every port still open: for a library that is
// unloaded while the process goes on, whose ports nobody can close any more.
void vdllCloseOpenPorts();

// Returns every layer's process-wide state to that of a freshly loaded
// library, before its attach: the measurement state, the ports and the
// driver configuration, the channel table. Open ports are closed. For tests
// and fuzz targets; not exported.
void vdllResetState();
