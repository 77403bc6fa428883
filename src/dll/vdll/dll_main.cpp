// The Windows DLL's entry point.
#include <windows.h>

#include "dll/vdll/entry_point.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID)
{
    return vdllEntry(reinterpret_cast<PlatModule>(module), reason) ? TRUE : FALSE;
}
