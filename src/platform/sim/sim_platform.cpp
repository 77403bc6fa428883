// The simulated platform: an in-process stand-in for the few Win32 services
// the library uses. Answers follow Win32's contracts (results, error numbers,
// last error per thread), so the library cannot tell it from Windows.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>

#include "platform/sim/printable_text.h"
#include "platform/sim/sim_objects.h"

using namespace simplatform;

namespace {

thread_local uint32_t lastError = 0;

struct State {
    std::map<uintptr_t, Object> handles;
    uintptr_t nextHandle = 0x40000000; // far above a host's file descriptors (see simSignalEvent)
    SimDeviceNamespace *devices = nullptr;
    SimPlatform platform = SimPlatform::NT;
    uint32_t ticks = 100000;
    bool realTicks = false;
    std::vector<std::string> debugLines;
    FILE *echo = nullptr;
    std::vector<SimMessageBox> boxes;
    int boxAnswer = 1;
    std::map<std::string, int> heldNames; // named objects held by "other processes"
    uint32_t failNextWait = 0;
    std::condition_variable_any changed; // an event was signalled or a handle closed
    std::string moduleFileName = "libmirvak_pellox.so";
};

// The platform's tables, like every table of the simulated platform and
// driver, are never destroyed: a host's exit runs the library's detach, its
// own exit handlers and the statics' destructors in an order no one of them
// controls, and each may still call in. The process's end frees them.
State &state()
{
    static State *s = new State;
    return *s;
}

int namedObjectUsers(const std::string &name)
{
    int users = 0;
    for (const auto &entry : state().handles)
        if ((entry.second.kind == Kind::Mutex || entry.second.kind == Kind::Event) && entry.second.name == name)
            ++users;
    auto held = state().heldNames.find(name);
    return users + (held == state().heldNames.end() ? 0 : held->second);
}

PlatHandle createNamed(Kind kind, const char *name)
{
    Guard g(lock());
    std::string key = name ? name : "";
    bool exists = !key.empty() && namedObjectUsers(key) > 0;
    Object object{kind, nullptr, key, false};
    PlatHandle handle = addObject(std::move(object));
    lastError = exists ? PLAT_ERROR_ALREADY_EXISTS : PLAT_ERROR_SUCCESS;
    return handle;
}

} // namespace

namespace simplatform {

std::recursive_mutex &lock()
{
    static std::recursive_mutex *m = new std::recursive_mutex; // never destroyed, as the tables
    return *m;
}

PlatHandle addObject(Object object)
{
    State &s = state();
    uintptr_t value = s.nextHandle;
    s.nextHandle += 4;
    s.handles.emplace(value, std::move(object));
    return reinterpret_cast<PlatHandle>(value);
}

Object *findObject(PlatHandle handle)
{
    auto it = state().handles.find(reinterpret_cast<uintptr_t>(handle));
    return it == state().handles.end() ? nullptr : &it->second;
}

void eraseObject(PlatHandle handle) { state().handles.erase(reinterpret_cast<uintptr_t>(handle)); }

int failWith(uint32_t error)
{
    lastError = error;
    return 0;
}

} // namespace simplatform

// --- devices ----------------------------------------------------------------

PlatHandle platCreateFile(const char *path)
{
    Guard g(lock());
    SimDeviceNamespace *ns = state().devices;
    uint32_t error = PLAT_ERROR_FILE_NOT_FOUND;
    SimDeviceFile *file = (ns && path) ? ns->open(path, &error) : nullptr;
    if (!file) {
        lastError = error;
        return PLAT_INVALID_HANDLE;
    }
    Object object{Kind::Device, std::unique_ptr<SimDeviceFile>(file), path, false};
    PlatHandle handle = addObject(std::move(object));
    lastError = PLAT_ERROR_SUCCESS;
    return handle;
}

static SimDeviceFile *deviceOf(PlatHandle handle)
{
    Object *object = findObject(handle);
    return (object && object->kind == Kind::Device) ? object->device.get() : nullptr;
}

// One call on a device file, in Win32's shape: the byte count is always
// written, and a failure becomes the thread's last error. The platform's lock
// is held for the whole call, so a close on another thread waits until the
// file is no longer in use (the driver takes its own lock inside ours).
template <typename Call> static int onDevice(PlatHandle device, uint32_t *byteCount, Call call)
{
    Guard g(lock());
    SimDeviceFile *file = deviceOf(device);
    if (byteCount)
        *byteCount = 0;
    if (!file)
        return failWith(PLAT_ERROR_INVALID_HANDLE);
    uint32_t error = PLAT_ERROR_SUCCESS;
    uint32_t count = 0;
    bool ok = call(file, &count, &error);
    if (byteCount)
        *byteCount = count;
    return ok ? 1 : failWith(error);
}

int platDeviceIoControl(PlatHandle device, uint32_t code, void *inBuffer, uint32_t inSize, void *outBuffer,
                        uint32_t outSize, uint32_t *bytesReturned)
{
    return onDevice(device, bytesReturned, [&](SimDeviceFile *file, uint32_t *count, uint32_t *error) {
        return file->ioctl(code, inBuffer, inSize, outBuffer, outSize, count, error);
    });
}

int platReadFile(PlatHandle device, void *buffer, uint32_t size, uint32_t *bytesRead)
{
    return onDevice(device, bytesRead, [&](SimDeviceFile *file, uint32_t *count, uint32_t *error) {
        return file->read(buffer, size, count, error);
    });
}

int platWriteFile(PlatHandle device, const void *buffer, uint32_t size, uint32_t *bytesWritten)
{
    return onDevice(device, bytesWritten, [&](SimDeviceFile *file, uint32_t *count, uint32_t *error) {
        return file->write(buffer, size, count, error);
    });
}

int platCloseHandle(PlatHandle handle)
{
    std::unique_ptr<SimDeviceFile> closing;
    {
        Guard g(lock());
        auto it = state().handles.find(reinterpret_cast<uintptr_t>(handle));
        if (it == state().handles.end() || it->second.kind == Kind::Key)
            return failWith(PLAT_ERROR_INVALID_HANDLE);
        closing = std::move(it->second.device);
        state().handles.erase(it);
        state().changed.notify_all();
    }
    closing.reset(); // the driver-side close, outside the platform's lock
    return 1;
}

void simSetDeviceNamespace(SimDeviceNamespace *ns)
{
    Guard g(lock());
    state().devices = ns;
}

int simOpenDeviceHandles()
{
    Guard g(lock());
    return static_cast<int>(std::count_if(state().handles.begin(), state().handles.end(),
                                          [](const auto &entry) { return entry.second.kind == Kind::Device; }));
}

// --- thread, version, time, output --------------------------------------------

uint32_t platGetLastError() { return lastError; }

void platSetLastError(uint32_t error) { lastError = error; }

int platGetVersion(uint32_t *platformId)
{
    uint32_t id;
    switch (state().platform) {
    case SimPlatform::Win32s: id = PLAT_VER_WIN32S; break;
    case SimPlatform::Win9x: id = PLAT_VER_WIN32_WINDOWS; break;
    case SimPlatform::NT: id = PLAT_VER_WIN32_NT; break;
    case SimPlatform::Other: id = 3; break;
    default: return failWith(PLAT_ERROR_INVALID_PARAMETER);
    }
    if (platformId)
        *platformId = id;
    return 1;
}

void simSetPlatform(SimPlatform kind) { state().platform = kind; }

uint32_t platGetTickCount()
{
    Guard g(lock());
    if (state().realTicks) {
        auto now = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    }
    return state().ticks;
}

void simSetTickCount(uint32_t ms)
{
    Guard g(lock());
    state().ticks = ms;
}

void simAdvanceTicks(uint32_t ms)
{
    Guard g(lock());
    state().ticks += ms;
}

void simUseRealTicks(bool on)
{
    Guard g(lock());
    state().realTicks = on;
}

// A host that runs for long on the simulated platform keeps only the most
// recent lines, so the record of them cannot grow without end.
constexpr size_t DEBUG_LINES_KEPT = 100000;

void platOutputDebugString(const char *text)
{
    Guard g(lock());
    std::vector<std::string> &lines = state().debugLines;
    if (lines.size() >= 2 * DEBUG_LINES_KEPT)
        lines.erase(lines.begin(), lines.begin() + DEBUG_LINES_KEPT);
    lines.emplace_back(text ? text : "");
    if (state().echo && text) {
        // The lines are kept as the library wrote them; a terminal gets
        // them without the control characters that names in them may hold.
        std::fputs(printabletext::escaped(text, true).c_str(), state().echo);
        std::fflush(state().echo);
    }
    lastError = PLAT_ERROR_INVALID_HANDLE; // as on Windows, the output may change the last error
}

std::vector<std::string> simDebugLines()
{
    Guard g(lock());
    return state().debugLines;
}

void simClearDebugLines()
{
    Guard g(lock());
    state().debugLines.clear();
}

void simEchoDebug(FILE *stream)
{
    Guard g(lock());
    state().echo = stream;
}

int platMessageBox(const char *text, const char *title, uint32_t style)
{
    Guard g(lock());
    state().boxes.push_back({text ? text : "", title ? title : "", style});
    return state().boxAnswer;
}

std::vector<SimMessageBox> simMessageBoxes()
{
    Guard g(lock());
    return state().boxes;
}

void simClearMessageBoxes()
{
    Guard g(lock());
    state().boxes.clear();
}

void simSetMessageBoxAnswer(int answer)
{
    Guard g(lock());
    state().boxAnswer = answer;
}

// --- named objects and events ---------------------------------------------------

PlatHandle platCreateMutex(const char *name) { return createNamed(Kind::Mutex, name); }

PlatHandle platCreateEvent(const char *name) { return createNamed(Kind::Event, name); }

// A mutex is never owned, so its wait succeeds at once. An event's wait
// lasts until the event is signalled or the timeout has passed; the waiting
// thread must not hold the platform's lock already (none of its callers do).
uint32_t platWaitForSingleObject(PlatHandle handle, uint32_t timeoutMs)
{
    std::unique_lock<std::recursive_mutex> g(lock());
    auto waitable = [&] {
        Object *object = findObject(handle);
        return object && (object->kind == Kind::Mutex || object->kind == Kind::Event) ? object : nullptr;
    };
    if (!waitable()) {
        lastError = PLAT_ERROR_INVALID_HANDLE;
        return PLAT_WAIT_FAILED;
    }
    if (state().failNextWait) {
        uint32_t result = state().failNextWait;
        state().failNextWait = 0;
        return result;
    }
    if (waitable()->kind == Kind::Mutex)
        return PLAT_WAIT_OBJECT_0;
    // A handle closed during the wait ends it too.
    auto done = [&] { return !waitable() || waitable()->signalled; };
    if (timeoutMs == PLAT_INFINITE)
        state().changed.wait(g, done);
    else if (!state().changed.wait_for(g, std::chrono::milliseconds(timeoutMs), done))
        return PLAT_WAIT_TIMEOUT;
    Object *object = waitable();
    if (!object) {
        lastError = PLAT_ERROR_INVALID_HANDLE;
        return PLAT_WAIT_FAILED;
    }
    object->signalled = false; // auto-reset
    return PLAT_WAIT_OBJECT_0;
}

int platReleaseMutex(PlatHandle mutex)
{
    Guard g(lock());
    Object *object = findObject(mutex);
    if (!object || object->kind != Kind::Mutex)
        return failWith(PLAT_ERROR_INVALID_HANDLE);
    return 1;
}

void simHoldNamedObject(const char *name)
{
    Guard g(lock());
    ++state().heldNames[name];
}

void simReleaseNamedObject(const char *name)
{
    Guard g(lock());
    auto it = state().heldNames.find(name);
    if (it != state().heldNames.end() && --it->second <= 0)
        state().heldNames.erase(it);
}

bool simNamedObjectExists(const char *name)
{
    Guard g(lock());
    return namedObjectUsers(name) > 0;
}

void simFailNextMutexWait(uint32_t waitResult)
{
    Guard g(lock());
    state().failNextWait = waitResult;
}

PlatHandle simCreateEvent() { return createNamed(Kind::Event, nullptr); }

void simSignalEvent(PlatHandle event)
{
    {
        Guard g(lock());
        Object *object = findObject(event);
        if (object) {
            if (object->kind == Kind::Event) {
                object->signalled = true;
                state().changed.notify_all();
            }
            return;
        }
    }
    signalHostEvent(event);
}

bool simEventSignalled(PlatHandle event)
{
    Guard g(lock());
    Object *object = findObject(event);
    if (!object || object->kind != Kind::Event || !object->signalled)
        return false;
    object->signalled = false;
    return true;
}

// --- module ------------------------------------------------------------------------

uint32_t platGetModuleFileName(PlatModule, char *buffer, uint32_t size)
{
    Guard g(lock());
    if (!buffer || size == 0)
        return 0;
    const std::string &name = state().moduleFileName;
    uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(name.size()), size - 1);
    std::memcpy(buffer, name.data(), n);
    buffer[n] = '\0';
    return n;
}

void simSetModuleFileName(const char *path)
{
    Guard g(lock());
    state().moduleFileName = path ? path : "";
}
