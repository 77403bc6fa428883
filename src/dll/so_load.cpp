// On Linux the loader's constructor and destructor of the shared object stand
// for the process attach and detach of the Windows DLL.
#include <dlfcn.h>

#include "dll/entry_point.h"
#include "platform/sim/sim_platform.h"

__attribute__((constructor)) static void libraryLoaded()
{
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&libraryLoaded), &info) && info.dli_fname)
        simSetModuleFileName(info.dli_fname);
    vdllEntry(reinterpret_cast<PlatModule>(&libraryLoaded), VDLL_PROCESS_ATTACH);
}

__attribute__((destructor)) static void libraryUnloaded()
{
    vdllEntry(reinterpret_cast<PlatModule>(&libraryLoaded), VDLL_PROCESS_DETACH);
}
