// The table of the Win32 calls the real platform makes. Every call of the
// backend goes through its entry's current function, so that a test build
// can put a function of its own in place of one (a failure with a chosen
// error, or a device of the simulated driver) and the real backend's code
// still runs. The shipping DLL never changes the table.
#pragma once

#include <windows.h>

// A function of any type; each entry is called back under its own type.
using PlatSystemCall = void (*)();

// Name (the Win32 function's), what is called now, the system's function.
struct PlatSystemCallEntry {
    const char *name;
    PlatSystemCall current;
    PlatSystemCall original;
};

#define PLAT_WIN32_SYSTEM_CALLS(X)                                                                                     \
    X(CreateFileA)                                                                                                     \
    X(DeviceIoControl)                                                                                                 \
    X(ReadFile)                                                                                                        \
    X(WriteFile)                                                                                                       \
    X(CloseHandle)                                                                                                     \
    X(GetLastError)                                                                                                    \
    X(SetLastError)                                                                                                    \
    X(GetVersionExA)                                                                                                   \
    X(GetTickCount)                                                                                                    \
    X(OutputDebugStringA)                                                                                              \
    X(CreateMutexA)                                                                                                    \
    X(WaitForSingleObject)                                                                                             \
    X(ReleaseMutex)                                                                                                    \
    X(CreateEventA)                                                                                                    \
    X(GetModuleFileNameA)                                                                                              \
    X(RegOpenKeyExA)                                                                                                   \
    X(RegEnumKeyA)                                                                                                     \
    X(RegQueryValueExA)                                                                                                \
    X(RegCreateKeyExA)                                                                                                 \
    X(RegSetValueExA)                                                                                                  \
    X(RegCloseKey)                                                                                                     \
    X(MessageBoxA)

enum PlatSystemCallIndex {
#define PLAT_SYSTEM_CALL_INDEX(fn) PLAT_SYS_##fn,
    PLAT_WIN32_SYSTEM_CALLS(PLAT_SYSTEM_CALL_INDEX)
#undef PLAT_SYSTEM_CALL_INDEX
        PLAT_SYSTEM_CALL_COUNT
};

extern PlatSystemCallEntry platSystemCalls[PLAT_SYSTEM_CALL_COUNT];

// Test builds only (the setter is not in the shipping DLL): puts `fn` in
// place of the call named `name`; a null fn puts the system's function back,
// a null name puts every one back. 1, or 0 for a name the table lacks.
extern "C" int platSetSystemCall(const char *name, PlatSystemCall fn);
