// The library's only door to the operating system. Each call stands for one
// Win32 call and keeps its contract (results, last error, error numbers), so
// the Win32 backend is one short function per call and the simulated backend
// can answer exactly as Windows does.
#pragma once

#include <cstdint>

using PlatHandle = void *; // device, mutex or event handle
using PlatHkey = void *;   // registry key
using PlatModule = void *; // the library's module handle

#define PLAT_INVALID_HANDLE (reinterpret_cast<PlatHandle>(static_cast<intptr_t>(-1)))
#define PLAT_HKEY_LOCAL_MACHINE (reinterpret_cast<PlatHkey>(static_cast<uintptr_t>(0x80000002u)))

// Win32 error numbers the library meets.
enum : uint32_t {
    PLAT_ERROR_SUCCESS = 0,
    PLAT_ERROR_INVALID_FUNCTION = 1,
    PLAT_ERROR_FILE_NOT_FOUND = 2,
    PLAT_ERROR_ACCESS_DENIED = 5,
    PLAT_ERROR_INVALID_HANDLE = 6,
    PLAT_ERROR_NOT_ENOUGH_MEMORY = 8,
    PLAT_ERROR_NOT_READY = 21,
    PLAT_ERROR_GEN_FAILURE = 31,
    PLAT_ERROR_INVALID_PARAMETER = 87,
    PLAT_ERROR_SEM_TIMEOUT = 121,
    PLAT_ERROR_BUSY = 170,
    PLAT_ERROR_ALREADY_EXISTS = 183,
    PLAT_ERROR_MORE_DATA = 234,
    PLAT_ERROR_NO_MORE_ITEMS = 259,
};

// Registry value types and access rights.
enum : uint32_t {
    PLAT_REG_SZ = 1,
    PLAT_REG_BINARY = 3,
    PLAT_REG_DWORD = 4,
    PLAT_KEY_READ = 0x20019,
    PLAT_KEY_WRITE = 0x20006,
};

// Platform ids of GetVersionExA.
enum : uint32_t {
    PLAT_VER_WIN32S = 0,
    PLAT_VER_WIN32_WINDOWS = 1, // 95/98/Me
    PLAT_VER_WIN32_NT = 2,
};

enum : uint32_t {
    PLAT_WAIT_OBJECT_0 = 0,
    PLAT_WAIT_ABANDONED = 0x80,
    PLAT_WAIT_TIMEOUT = 0x102,
    PLAT_WAIT_FAILED = 0xffffffffu,
    PLAT_INFINITE = 0xffffffffu,
};

// Device files: read/write access, shared read/write, existing devices only,
// synchronous I/O. Returns PLAT_INVALID_HANDLE on failure.
PlatHandle platCreateFile(const char *path);
int platDeviceIoControl(PlatHandle device, uint32_t code, void *inBuffer, uint32_t inSize, void *outBuffer,
                        uint32_t outSize, uint32_t *bytesReturned);
int platReadFile(PlatHandle device, void *buffer, uint32_t size, uint32_t *bytesRead);
int platWriteFile(PlatHandle device, const void *buffer, uint32_t size, uint32_t *bytesWritten);
int platCloseHandle(PlatHandle handle);

uint32_t platGetLastError();
void platSetLastError(uint32_t error);

// GetVersionExA with the 148-byte record: 1 and the platform id, or 0.
int platGetVersion(uint32_t *platformId);
uint32_t platGetTickCount();
void platOutputDebugString(const char *text);

// Named objects. Creating one that exists opens it and leaves the last error
// at PLAT_ERROR_ALREADY_EXISTS.
PlatHandle platCreateMutex(const char *name);
uint32_t platWaitForSingleObject(PlatHandle handle, uint32_t milliseconds);
int platReleaseMutex(PlatHandle mutex);
PlatHandle platCreateEvent(const char *name); // auto-reset, not signalled

uint32_t platGetModuleFileName(PlatModule module, char *buffer, uint32_t size);

// Registry: results are Win32 error numbers (0 = success).
long platRegOpenKeyEx(PlatHkey root, const char *path, uint32_t access, PlatHkey *key);
long platRegEnumKey(PlatHkey key, uint32_t index, char *name, uint32_t nameSize);
long platRegQueryValueEx(PlatHkey key, const char *name, uint32_t *type, void *data, uint32_t *dataSize);
long platRegCreateKeyEx(PlatHkey root, const char *path, uint32_t access, PlatHkey *key);
long platRegSetValueEx(PlatHkey key, const char *name, uint32_t type, const void *data, uint32_t dataSize);
long platRegCloseKey(PlatHkey key);

int platMessageBox(const char *text, const char *title, uint32_t style);
