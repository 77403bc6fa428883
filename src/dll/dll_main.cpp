// The Windows DLL's entry point.
#include <windows.h>

#include "dll/entry_point.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    // Unloaded by FreeLibrary, not at process exit (where the system closes
    // everything): the devices of ports left open would stay held to the
    // end of the process, the channels' init access with them.
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr)
        vdllCloseOpenPorts();
    return vdllEntry(reinterpret_cast<PlatModule>(module), reason) ? TRUE : FALSE;
}
