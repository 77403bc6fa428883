// The routes of a host of the real platform's test DLL: its device,
// registry and debugger calls go to the simulated driver linked into the
// host, so the real backend's own code runs under Wine. The routes check
// that each call is made as the driver expects, keep the debugger output,
// and fail what `faults` names.
#pragma once

#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "contract/kernel_abi.h"
#include "platform/platform.h"
#include "platform/win32/system_calls.h"

namespace routed {

// ---- What the replacement functions fail, and what they see --------------

enum Op { OPEN, REQUEST, READ, WRITE };

// The countdown-th matching call fails with `error`; with persist, so does
// every one after it.
struct Fault {
    Op op;
    DWORD code; // the request's, for REQUEST
    int countdown;
    bool persist;
    DWORD error;
};

inline std::vector<Fault> faults;
inline std::set<HANDLE> deviceHandles;  // opened through the routes, not yet closed
inline std::vector<std::string> misuse; // calls the real backend made the wrong way
inline std::vector<std::string> trace;  // the DLL's debugger output

inline bool failsNow(Op op, DWORD code = 0)
{
    for (auto f = faults.begin(); f != faults.end(); ++f) {
        if (f->op != op || (op == REQUEST && f->code != code))
            continue;
        if (--f->countdown > 0)
            return false;
        const DWORD error = f->error;
        if (!f->persist)
            faults.erase(f);
        SetLastError(error);
        return true;
    }
    return false;
}

inline void expectUse(bool ok, const char *what)
{
    if (!ok)
        misuse.push_back(what);
}

// The simulated platform's last error becomes the thread's, as the system
// call's own would.
template <typename T> inline T withLastError(T result)
{
    SetLastError(platGetLastError());
    return result;
}

inline bool isDevice(HANDLE h) { return deviceHandles.count(h) != 0; }

// A walk over a port's channels also sends requests to those whose device
// did not open: the invalid handle, which the driver refuses as Windows does.
inline bool isDeviceOrInvalid(HANDLE h) { return h == INVALID_HANDLE_VALUE || isDevice(h); }

// ---- The routes --------------------------------------------------------------

inline HANDLE WINAPI routedCreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                       DWORD disposition, DWORD flags, HANDLE templateFile)
{
    expectUse(access == (GENERIC_READ | GENERIC_WRITE) && share == (FILE_SHARE_READ | FILE_SHARE_WRITE) && !security &&
                  disposition == OPEN_EXISTING && flags == 0 && !templateFile,
              "CreateFileA: read/write, shared, existing, no flags");
    if (failsNow(OPEN))
        return INVALID_HANDLE_VALUE;
    HANDLE h = withLastError(static_cast<HANDLE>(platCreateFile(path)));
    if (h != INVALID_HANDLE_VALUE)
        deviceHandles.insert(h);
    return h;
}

inline BOOL WINAPI routedDeviceIoControl(HANDLE h, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                                         LPDWORD returned, LPOVERLAPPED overlapped)
{
    expectUse(isDeviceOrInvalid(h), "DeviceIoControl on an open device");
    expectUse(in == out && inSize == outSize && returned && !overlapped,
              "DeviceIoControl: one buffer in and out, a byte count, no overlapped I/O");
    if (failsNow(REQUEST, code))
        return FALSE;
    uint32_t bytes = 0;
    const int ok = platDeviceIoControl(h, code, in, inSize, out, outSize, &bytes);
    if (returned)
        *returned = bytes;
    return withLastError(ok ? TRUE : FALSE);
}

// One event read or written: synchronous, with a byte count.
template <typename Buffer> inline BOOL routedTransfer(Op op, int (*transfer)(PlatHandle, Buffer, uint32_t, uint32_t *),
                                                      HANDLE h, Buffer buffer, DWORD size, LPDWORD done,
                                                      LPOVERLAPPED overlapped)
{
    expectUse(isDevice(h) && size == sizeof(VcanEvent) && done && !overlapped,
              op == READ ? "ReadFile: one event, synchronous" : "WriteFile: one event, synchronous");
    if (failsNow(op))
        return FALSE;
    uint32_t bytes = 0;
    const int ok = transfer(h, buffer, size, &bytes);
    if (done)
        *done = bytes;
    return withLastError(ok ? TRUE : FALSE);
}

inline BOOL WINAPI routedReadFile(HANDLE h, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED overlapped)
{
    return routedTransfer(READ, platReadFile, h, buffer, size, got, overlapped);
}

inline BOOL WINAPI routedWriteFile(HANDLE h, LPCVOID buffer, DWORD size, LPDWORD put, LPOVERLAPPED overlapped)
{
    return routedTransfer(WRITE, platWriteFile, h, buffer, size, put, overlapped);
}

// The entry point's mutex and event are the system's: only devices go to
// the driver.
inline BOOL WINAPI routedCloseHandle(HANDLE h)
{
    if (!isDevice(h))
        return CloseHandle(h);
    deviceHandles.erase(h);
    return withLastError(platCloseHandle(h) ? TRUE : FALSE);
}

inline void WINAPI routedOutputDebugStringA(LPCSTR text) { trace.push_back(text ? text : ""); }

// The driver list lives in the simulated registry, where the bench puts it.
inline LONG WINAPI routedRegOpenKeyExA(HKEY root, LPCSTR path, DWORD, REGSAM access, PHKEY key)
{
    return platRegOpenKeyEx(root, path, access, reinterpret_cast<PlatHkey *>(key));
}

inline LONG WINAPI routedRegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD size)
{
    return platRegEnumKey(key, index, name, size);
}

inline LONG WINAPI routedRegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size)
{
    uint32_t valueType = 0;
    uint32_t dataSize = size ? *size : 0;
    const LONG result = platRegQueryValueEx(key, name, &valueType, data, size ? &dataSize : nullptr);
    if (type)
        *type = valueType;
    if (size)
        *size = dataSize;
    return result;
}

inline LONG WINAPI routedRegCreateKeyExA(HKEY root, LPCSTR path, DWORD, LPSTR, DWORD, REGSAM access,
                                         LPSECURITY_ATTRIBUTES, PHKEY key, LPDWORD)
{
    return platRegCreateKeyEx(root, path, access, reinterpret_cast<PlatHkey *>(key));
}

inline LONG WINAPI routedRegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE *data, DWORD size)
{
    return platRegSetValueEx(key, name, type, data, size);
}

inline LONG WINAPI routedRegCloseKey(HKEY key) { return platRegCloseKey(key); }

using SetSystemCall = int (*)(const char *, PlatSystemCall);

template <typename Fn> inline bool route(SetSystemCall set, const char *name, Fn fn)
{
    return set(name, reinterpret_cast<PlatSystemCall>(fn)) == 1;
}

inline bool routeToDriver(SetSystemCall set)
{
    return route(set, "CreateFileA", routedCreateFileA) && route(set, "DeviceIoControl", routedDeviceIoControl) &&
           route(set, "ReadFile", routedReadFile) && route(set, "WriteFile", routedWriteFile) &&
           route(set, "CloseHandle", routedCloseHandle) && route(set, "OutputDebugStringA", routedOutputDebugStringA) &&
           route(set, "RegOpenKeyExA", routedRegOpenKeyExA) && route(set, "RegEnumKeyA", routedRegEnumKeyA) &&
           route(set, "RegQueryValueExA", routedRegQueryValueExA) &&
           route(set, "RegCreateKeyExA", routedRegCreateKeyExA) && route(set, "RegSetValueExA", routedRegSetValueExA) &&
           route(set, "RegCloseKey", routedRegCloseKey);
}

} // namespace routed
