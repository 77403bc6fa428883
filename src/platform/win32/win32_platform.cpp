// The real platform: one short function per Win32 call, each made through
// the table of system calls.
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/system_calls.h"

// Passes each platform call on to Win32, fixing the arguments callers do not choose and turning
// BOOL results into 1 or 0. The function is looked up in the table at every call, so a replaced
// entry takes effect from the next one. Device calls leave their error number in the thread's last
// error, while the registry calls return it directly. Handles go through unconverted, hence the
// size check.
static_assert(sizeof(PlatHandle) == sizeof(HANDLE), "handles are pointers");

// GetVersionExA is deprecated in the headers, not on the platforms we serve.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

#define PLAT_SYSTEM_CALL_ENTRY(fn)                                                                                     \
    {#fn, reinterpret_cast<PlatSystemCall>(&::fn), reinterpret_cast<PlatSystemCall>(&::fn)},
// The entries and the index enum are expanded from the same list, so PLAT_SYS_ReadFile, the third
// name, is 2 and selects the third entry. Both pointers start as the system's function.
PlatSystemCallEntry platSystemCalls[PLAT_SYSTEM_CALL_COUNT] = {PLAT_WIN32_SYSTEM_CALLS(PLAT_SYSTEM_CALL_ENTRY)};
#undef PLAT_SYSTEM_CALL_ENTRY

// The current function of a call, under the Win32 function's own type.
#define SYS(fn) (reinterpret_cast<decltype(&::fn)>(platSystemCalls[PLAT_SYS_##fn].current))

// Opens only what already exists, and shares it for reading and writing so that other handles can
// be open too. Failure gives INVALID_HANDLE_VALUE, not null. With no overlapped flag the handle is
// synchronous, which is why the transfers below pass a null OVERLAPPED.
PlatHandle platCreateFile(const char *path)
{
    return SYS(CreateFileA)(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
}

int platDeviceIoControl(PlatHandle device, uint32_t code, void *inBuffer, uint32_t inSize, void *outBuffer,
                        uint32_t outSize, uint32_t *bytesReturned)
{
    // Without an OVERLAPPED, Win32 requires somewhere to put the count, so a local takes it and
    // the caller's pointer may be null. The count is passed on after a failure as well.
    DWORD returned = 0;
    BOOL ok = SYS(DeviceIoControl)(device, code, inBuffer, inSize, outBuffer, outSize, &returned, nullptr);
    if (bytesReturned)
        *bytesReturned = returned;
    return ok ? 1 : 0;
}

int platReadFile(PlatHandle device, void *buffer, uint32_t size, uint32_t *bytesRead)
{
    DWORD got = 0;
    BOOL ok = SYS(ReadFile)(device, buffer, size, &got, nullptr);
    if (bytesRead)
        *bytesRead = got;
    return ok ? 1 : 0;
}

int platWriteFile(PlatHandle device, const void *buffer, uint32_t size, uint32_t *bytesWritten)
{
    DWORD put = 0;
    BOOL ok = SYS(WriteFile)(device, buffer, size, &put, nullptr);
    if (bytesWritten)
        *bytesWritten = put;
    return ok ? 1 : 0;
}

int platCloseHandle(PlatHandle handle) { return SYS(CloseHandle)(handle) ? 1 : 0; }

uint32_t platGetLastError() { return SYS(GetLastError)(); }

void platSetLastError(uint32_t error) { SYS(SetLastError)(error); }

int platGetVersion(uint32_t *platformId)
{
    OSVERSIONINFOA info = {};
    // Must be set before the call: GetVersionExA recognises the record by its size and fails on
    // one it does not know.
    info.dwOSVersionInfoSize = sizeof info; // 148 bytes
    static_assert(sizeof(OSVERSIONINFOA) == 148, "version record");
    if (!SYS(GetVersionExA)(&info))
        return 0;
    if (platformId)
        *platformId = info.dwPlatformId;
    return 1;
}

// Wraps to 0 after about 49.7 days. Unsigned subtraction still gives the elapsed time: from
// 0xFFFFFFF0 to 0x10 is 32 ms.
uint32_t platGetTickCount() { return SYS(GetTickCount)(); }

void platOutputDebugString(const char *text) { SYS(OutputDebugStringA)(text); }

// The mutex is not owned on creation, so the creator has to wait for it like anyone else. If the
// name exists, the handle refers to that mutex and the last error is ERROR_ALREADY_EXISTS.
PlatHandle platCreateMutex(const char *name) { return SYS(CreateMutexA)(nullptr, FALSE, name); }

uint32_t platWaitForSingleObject(PlatHandle handle, uint32_t milliseconds)
{
    return SYS(WaitForSingleObject)(handle, milliseconds);
}

int platReleaseMutex(PlatHandle mutex) { return SYS(ReleaseMutex)(mutex) ? 1 : 0; }

// The first FALSE makes the event auto-reset, so one wait consumes a signal; the second creates it
// unsignalled.
PlatHandle platCreateEvent(const char *name) { return SYS(CreateEventA)(nullptr, FALSE, FALSE, name); }

uint32_t platGetModuleFileName(PlatModule module, char *buffer, uint32_t size)
{
    return SYS(GetModuleFileNameA)(static_cast<HMODULE>(module), buffer, size);
}

long platRegOpenKeyEx(PlatHkey root, const char *path, uint32_t access, PlatHkey *key)
{
    HKEY opened = nullptr;
    LONG result = SYS(RegOpenKeyExA)(static_cast<HKEY>(root), path, 0, access, &opened);
    // On failure the caller's key is left as it was.
    if (result == ERROR_SUCCESS)
        *key = opened;
    return result;
}

long platRegEnumKey(PlatHkey key, uint32_t index, char *name, uint32_t nameSize)
{
    return SYS(RegEnumKeyA)(static_cast<HKEY>(key), index, name, nameSize);
}

long platRegQueryValueEx(PlatHkey key, const char *name, uint32_t *type, void *data, uint32_t *dataSize)
{
    DWORD valueType = 0;
    // The size goes in as the buffer's capacity and comes back as the value's length. It is copied
    // back on failure too, since with ERROR_MORE_DATA it tells the caller how much room is needed.
    DWORD size = dataSize ? *dataSize : 0;
    LONG result = SYS(RegQueryValueExA)(static_cast<HKEY>(key), name, nullptr, &valueType, static_cast<BYTE *>(data),
                                        dataSize ? &size : nullptr);
    if (type)
        *type = valueType;
    if (dataSize)
        *dataSize = size;
    return result;
}

long platRegCreateKeyEx(PlatHkey root, const char *path, uint32_t access, PlatHkey *key)
{
    HKEY created = nullptr;
    // Missing parent keys are created as well. The disposition is not asked for, so the caller
    // cannot tell a new key from one that existed.
    LONG result = SYS(RegCreateKeyExA)(static_cast<HKEY>(root), path, 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                                       nullptr, &created, nullptr);
    if (result == ERROR_SUCCESS)
        *key = created;
    return result;
}

// For string types dataSize has to count the terminating null.
long platRegSetValueEx(PlatHkey key, const char *name, uint32_t type, const void *data, uint32_t dataSize)
{
    return SYS(RegSetValueExA)(static_cast<HKEY>(key), name, 0, type, static_cast<const BYTE *>(data), dataSize);
}

long platRegCloseKey(PlatHkey key) { return SYS(RegCloseKey)(static_cast<HKEY>(key)); }

// Blocks until the user answers and returns the chosen button's number, or 0 if the box could not
// be shown.
int platMessageBox(const char *text, const char *title, uint32_t style)
{
    return SYS(MessageBoxA)(nullptr, text, title, style);
}

#pragma GCC diagnostic pop
