// Control side of the simulated platform: what tests, the simulated kernel
// driver and the tool use to set up and observe the in-process "operating
// system" that the sim backend of platform.h answers from.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"

// One open handle on a simulated device. The namespace creates it on open;
// platCloseHandle deletes it, so the destructor is the driver-side close.
class SimDeviceFile {
public:
    virtual ~SimDeviceFile() = default;
    // Each returns true on success; on failure it sets *error to a Win32
    // error number, which becomes the thread's last error.
    virtual bool ioctl(uint32_t code, void *inBuffer, uint32_t inSize, void *outBuffer, uint32_t outSize,
                       uint32_t *bytesReturned, uint32_t *error) = 0;
    virtual bool read(void *buffer, uint32_t size, uint32_t *bytesRead, uint32_t *error) = 0;
    virtual bool write(const void *buffer, uint32_t size, uint32_t *bytesWritten, uint32_t *error) = 0;
};

// The device namespace a simulated kernel driver serves.
class SimDeviceNamespace {
public:
    virtual ~SimDeviceNamespace() = default;
    // Opens a device path: a new file, or null with *error set.
    virtual SimDeviceFile *open(const char *path, uint32_t *error) = 0;
};

// Installs the namespace that platCreateFile opens devices in (null: none,
// every open fails with file not found).
void simSetDeviceNamespace(SimDeviceNamespace *ns);
// Device handles currently open (the leak check).
int simOpenDeviceHandles();

// Platform kind reported by platGetVersion.
enum class SimPlatform { Win32s, Win9x, NT, Other, Unreadable };
void simSetPlatform(SimPlatform kind);

// The tick counter: manual (the default, starting at 100000 ms) or following
// the real monotonic clock.
void simSetTickCount(uint32_t ms);
void simAdvanceTicks(uint32_t ms);
void simUseRealTicks(bool on);

// Debugger output: the text of every call, in order; optionally echoed to a
// stream. Like OutputDebugStringA, the call may change the last error. Only
// the most recent 100000 to 200000 lines are kept.
std::vector<std::string> simDebugLines(); // a copy: the driver's thread may be writing
void simClearDebugLines();
void simEchoDebug(FILE *stream);

// Message boxes are recorded and answered at once, with 1 (OK) unless a
// test sets another answer.
struct SimMessageBox {
    std::string text;
    std::string title;
    uint32_t style;
};
std::vector<SimMessageBox> simMessageBoxes();
void simClearMessageBoxes();
void simSetMessageBoxAnswer(int answer);

// Named objects. simHoldNamedObject stands for another process holding a
// named object open, so the next create sees "already exists".
void simHoldNamedObject(const char *name);
void simReleaseNamedObject(const char *name);
bool simNamedObjectExists(const char *name);
void simFailNextMutexWait(uint32_t waitResult);

// Events: the driver signals a caller's event; tests look and reset. A
// handle that names no event here is the host's own: a real event on
// Windows, elsewhere a file descriptor (an eventfd or a pipe's write end)
// that becomes readable.
PlatHandle simCreateEvent();
void simSignalEvent(PlatHandle event);
bool simEventSignalled(PlatHandle event); // reading resets an auto-reset event

void simSetModuleFileName(const char *path);

// The in-memory registry (HKEY_LOCAL_MACHINE only). Paths use backslashes;
// key and value names compare without regard to case, and sub-keys enumerate
// in case-insensitive alphabetical order, as on Windows.
void simRegistryClear();
void simRegistrySetValue(const char *path, const char *name, uint32_t type, const void *data, uint32_t size);
void simRegistrySetString(const char *path, const char *name, const char *value);
void simRegistrySetDword(const char *path, const char *name, uint32_t value);
void simRegistryCreateKey(const char *path);
bool simRegistryKeyExists(const char *path);
bool simRegistryGetDword(const char *path, const char *name, uint32_t *value);
bool simRegistryGetString(const char *path, const char *name, std::string *value);
void simRegistryDenyWrites(bool deny); // creates and writes fail with access denied
// A malformed or unreadable file: false, the registry unchanged, and *error
// (if given) naming the file, the line and what is wrong.
bool simRegistryLoad(const char *file, std::string *error = nullptr);
bool simRegistrySave(const char *file);
