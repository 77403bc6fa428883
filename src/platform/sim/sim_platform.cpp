// The simulated platform: an in-process stand-in for the few Win32 services
// the library uses. Answers follow Win32's contracts (results, error numbers,
// last error per thread), so the library cannot tell it from Windows.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/sim/sim_objects.h"

using namespace simplatform;

namespace {

thread_local uint32_t lastError = 0;

struct State {
    std::map<uintptr_t, Object> handles;
    uintptr_t nextHandle = 0x1000;
    SimDeviceNamespace *devices = nullptr;
    SimPlatform platform = SimPlatform::NT;
    uint32_t ticks = 100000;
    bool realTicks = false;
    std::vector<std::string> debugLines;
    FILE *echo = nullptr;
    std::vector<SimMessageBox> boxes;
    std::map<std::string, int> heldNames; // named objects held by "other processes"
    uint32_t failNextWait = 0;
    std::string moduleFileName = "libmirvak_pellox.so";
};

State &state()
{
    static State s;
    return s;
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
    static std::recursive_mutex m;
    return m;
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
// written, and a failure becomes the thread's last error.
template <typename Call> static int onDevice(PlatHandle device, uint32_t *byteCount, Call call)
{
    SimDeviceFile *file;
    {
        Guard g(lock());
        file = deviceOf(device);
    }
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
    }
    closing.reset(); // the driver-side close, outside the platform's lock
    return 1;
}

void simSetDeviceNamespace(SimDeviceNamespace *ns)
{
    Guard g(lock());
    state().devices = ns;
}

SimDeviceNamespace *simGetDeviceNamespace()
{
    Guard g(lock());
    return state().devices;
}

int simOpenDeviceHandles()
{
    Guard g(lock());
    return static_cast<int>(std::count_if(state().handles.begin(), state().handles.end(),
                                          [](const auto &entry) { return entry.second.kind == Kind::Device; }));
}

SimDeviceFile *simDeviceFileOf(PlatHandle handle)
{
    Guard g(lock());
    return deviceOf(handle);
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
        std::fputs(text, state().echo);
        std::fflush(state().echo);
    }
    lastError = PLAT_ERROR_INVALID_HANDLE; // as on Windows, the output may change the last error
}

const std::vector<std::string> &simDebugLines() { return state().debugLines; }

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
    return 1;
}

const std::vector<SimMessageBox> &simMessageBoxes() { return state().boxes; }

void simClearMessageBoxes()
{
    Guard g(lock());
    state().boxes.clear();
}

// --- named objects and events ---------------------------------------------------

PlatHandle platCreateMutex(const char *name) { return createNamed(Kind::Mutex, name); }

PlatHandle platCreateEvent(const char *name) { return createNamed(Kind::Event, name); }

uint32_t platWaitForSingleObject(PlatHandle handle, uint32_t)
{
    Guard g(lock());
    Object *object = findObject(handle);
    if (!object || (object->kind != Kind::Mutex && object->kind != Kind::Event)) {
        lastError = PLAT_ERROR_INVALID_HANDLE;
        return PLAT_WAIT_FAILED;
    }
    if (state().failNextWait) {
        uint32_t result = state().failNextWait;
        state().failNextWait = 0;
        return result;
    }
    if (object->kind == Kind::Event) {
        if (!object->signalled)
            return PLAT_WAIT_TIMEOUT; // nothing else can signal it while we hold the lock
        object->signalled = false;
    }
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
    Guard g(lock());
    Object *object = findObject(event);
    if (object && object->kind == Kind::Event)
        object->signalled = true;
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
