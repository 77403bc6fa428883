// The simulated platform: an in-process stand-in for the few Win32 services
// the library uses. Answers follow Win32's contracts (results, error numbers,
// last error per thread), so the library cannot tell it from Windows.
#include "platform/sim/sim_platform.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

namespace {

// The simulated driver's producer thread signals events and serves handles
// while the library runs, so the platform's tables are guarded.
std::recursive_mutex &lock()
{
    static std::recursive_mutex m;
    return m;
}
using Guard = std::lock_guard<std::recursive_mutex>;

thread_local uint32_t lastError = 0;

enum class Kind { Device, Mutex, Event, Key };

struct Object {
    Kind kind;
    std::unique_ptr<SimDeviceFile> device; // Device
    std::string name;                      // Mutex, Event (may be empty), Key (path)
    bool signalled = false;                // Event
};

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
    bool denyRegistryWrites = false;
};

State &state()
{
    static State s;
    return s;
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

int failWith(uint32_t error)
{
    lastError = error;
    return 0;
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

// --- registry -------------------------------------------------------------

std::string fold(const std::string &text)
{
    std::string out = text;
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

struct Value {
    std::string name; // as written
    uint32_t type;
    std::string data;
};

struct Key {
    std::map<std::string, Value> values; // by folded name
};

// Keys by folded full path; the parent of every key exists.
std::map<std::string, Key> &registry()
{
    static std::map<std::string, Key> keys;
    return keys;
}

std::string canonicalPath(const char *path)
{
    std::string p = path ? path : "";
    while (!p.empty() && p.back() == '\\')
        p.pop_back();
    while (!p.empty() && p.front() == '\\')
        p.erase(p.begin());
    return p;
}

// Display names of keys keep their spelling; the map is keyed folded.
std::map<std::string, std::string> &keyNames()
{
    static std::map<std::string, std::string> names;
    return names;
}

void createKeyPath(const std::string &path)
{
    size_t pos = 0;
    while (true) {
        size_t next = path.find('\\', pos);
        std::string prefix = path.substr(0, next);
        if (!prefix.empty()) {
            registry()[fold(prefix)];
            keyNames().emplace(fold(prefix), prefix);
        }
        if (next == std::string::npos)
            break;
        pos = next + 1;
    }
}

std::string joinPath(const std::string &base, const char *sub)
{
    std::string rest = canonicalPath(sub);
    if (base.empty())
        return rest;
    if (rest.empty())
        return base;
    return base + "\\" + rest;
}

// The path a key handle stands for, or false for a bad handle.
bool keyPath(PlatHkey key, std::string *path)
{
    if (key == PLAT_HKEY_LOCAL_MACHINE) {
        path->clear();
        return true;
    }
    Object *object = findObject(key);
    if (!object || object->kind != Kind::Key)
        return false;
    *path = object->name;
    return true;
}

PlatHkey openKeyHandle(const std::string &path)
{
    Object object{Kind::Key, nullptr, path, false};
    return addObject(std::move(object));
}

std::string escape(const std::string &raw)
{
    std::ostringstream out;
    for (unsigned char c : raw) {
        if (c >= 0x20 && c < 0x7f && c != '%' && c != '|')
            out << c;
        else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out << hex;
        }
    }
    return out.str();
}

std::string unescape(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else
            out += text[i];
    }
    return out;
}

} // namespace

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

// --- registry ------------------------------------------------------------------------

long platRegOpenKeyEx(PlatHkey root, const char *path, uint32_t, PlatHkey *key)
{
    Guard g(lock());
    std::string base;
    if (!key || !keyPath(root, &base))
        return PLAT_ERROR_INVALID_HANDLE;
    std::string full = joinPath(base, path);
    if (!full.empty() && registry().find(fold(full)) == registry().end())
        return PLAT_ERROR_FILE_NOT_FOUND;
    *key = openKeyHandle(full);
    return PLAT_ERROR_SUCCESS;
}

long platRegCreateKeyEx(PlatHkey root, const char *path, uint32_t, PlatHkey *key)
{
    Guard g(lock());
    std::string base;
    if (!key || !keyPath(root, &base))
        return PLAT_ERROR_INVALID_HANDLE;
    std::string full = joinPath(base, path);
    if (registry().find(fold(full)) == registry().end()) {
        if (state().denyRegistryWrites)
            return PLAT_ERROR_ACCESS_DENIED;
        createKeyPath(full);
    }
    *key = openKeyHandle(full);
    return PLAT_ERROR_SUCCESS;
}

long platRegEnumKey(PlatHkey key, uint32_t index, char *name, uint32_t nameSize)
{
    Guard g(lock());
    std::string base;
    if (!keyPath(key, &base))
        return PLAT_ERROR_INVALID_HANDLE;
    std::vector<std::string> children;
    std::string prefix = base.empty() ? "" : fold(base) + "\\";
    for (const auto &entry : registry()) {
        const std::string &folded = entry.first;
        if (folded.size() > prefix.size() && folded.compare(0, prefix.size(), prefix) == 0 &&
            folded.find('\\', prefix.size()) == std::string::npos)
            children.push_back(keyNames()[folded].substr(prefix.size()));
    }
    if (index >= children.size())
        return PLAT_ERROR_NO_MORE_ITEMS;
    const std::string &child = children[index];
    if (!name || child.size() + 1 > nameSize)
        return PLAT_ERROR_MORE_DATA;
    std::memcpy(name, child.c_str(), child.size() + 1);
    return PLAT_ERROR_SUCCESS;
}

long platRegQueryValueEx(PlatHkey key, const char *name, uint32_t *type, void *data, uint32_t *dataSize)
{
    Guard g(lock());
    std::string path;
    if (!keyPath(key, &path))
        return PLAT_ERROR_INVALID_HANDLE;
    auto k = registry().find(fold(path));
    if (k == registry().end())
        return PLAT_ERROR_FILE_NOT_FOUND;
    auto v = k->second.values.find(fold(name ? name : ""));
    if (v == k->second.values.end())
        return PLAT_ERROR_FILE_NOT_FOUND;
    if (type)
        *type = v->second.type;
    uint32_t size = static_cast<uint32_t>(v->second.data.size());
    if (!dataSize)
        return data ? PLAT_ERROR_INVALID_PARAMETER : PLAT_ERROR_SUCCESS;
    if (data && *dataSize < size) {
        *dataSize = size;
        return PLAT_ERROR_MORE_DATA;
    }
    if (data)
        std::memcpy(data, v->second.data.data(), size);
    *dataSize = size;
    return PLAT_ERROR_SUCCESS;
}

long platRegSetValueEx(PlatHkey key, const char *name, uint32_t type, const void *data, uint32_t dataSize)
{
    Guard g(lock());
    std::string path;
    if (!keyPath(key, &path) || path.empty())
        return PLAT_ERROR_INVALID_HANDLE;
    if (state().denyRegistryWrites)
        return PLAT_ERROR_ACCESS_DENIED;
    std::string valueName = name ? name : "";
    registry()[fold(path)].values[fold(valueName)] =
        Value{valueName, type, std::string(static_cast<const char *>(data), dataSize)};
    return PLAT_ERROR_SUCCESS;
}

long platRegCloseKey(PlatHkey key)
{
    Guard g(lock());
    if (key == PLAT_HKEY_LOCAL_MACHINE)
        return PLAT_ERROR_SUCCESS;
    auto it = state().handles.find(reinterpret_cast<uintptr_t>(key));
    if (it == state().handles.end() || it->second.kind != Kind::Key)
        return PLAT_ERROR_INVALID_HANDLE;
    state().handles.erase(it);
    return PLAT_ERROR_SUCCESS;
}

void simRegistryClear()
{
    Guard g(lock());
    registry().clear();
    keyNames().clear();
    state().denyRegistryWrites = false;
}

void simRegistryCreateKey(const char *path)
{
    Guard g(lock());
    createKeyPath(canonicalPath(path));
}

void simRegistrySetValue(const char *path, const char *name, uint32_t type, const void *data, uint32_t size)
{
    Guard g(lock());
    std::string key = canonicalPath(path);
    createKeyPath(key);
    std::string valueName = name ? name : "";
    registry()[fold(key)].values[fold(valueName)] =
        Value{valueName, type, std::string(static_cast<const char *>(data), size)};
}

void simRegistrySetString(const char *path, const char *name, const char *value)
{
    simRegistrySetValue(path, name, PLAT_REG_SZ, value, static_cast<uint32_t>(std::strlen(value) + 1));
}

void simRegistrySetDword(const char *path, const char *name, uint32_t value)
{
    simRegistrySetValue(path, name, PLAT_REG_DWORD, &value, sizeof value);
}

bool simRegistryKeyExists(const char *path)
{
    Guard g(lock());
    return registry().count(fold(canonicalPath(path))) > 0;
}

static const Value *findValue(const char *path, const char *name)
{
    auto k = registry().find(fold(canonicalPath(path)));
    if (k == registry().end())
        return nullptr;
    auto v = k->second.values.find(fold(name ? name : ""));
    return v == k->second.values.end() ? nullptr : &v->second;
}

bool simRegistryGetDword(const char *path, const char *name, uint32_t *value)
{
    Guard g(lock());
    const Value *v = findValue(path, name);
    if (!v || v->data.size() != 4)
        return false;
    std::memcpy(value, v->data.data(), 4);
    return true;
}

bool simRegistryGetString(const char *path, const char *name, std::string *value)
{
    Guard g(lock());
    const Value *v = findValue(path, name);
    if (!v)
        return false;
    *value = v->data.c_str();
    return true;
}

void simRegistryDenyWrites(bool deny)
{
    Guard g(lock());
    state().denyRegistryWrites = deny;
}

// File format, one line each: "key <path>" or "value <path>|<name>|<type>|<data>",
// with bytes outside printable ASCII, '%' and '|' written as %XX.
bool simRegistrySave(const char *file)
{
    Guard g(lock());
    std::ofstream out(file);
    if (!out)
        return false;
    for (const auto &entry : registry()) {
        const std::string &path = keyNames()[entry.first];
        out << "key " << escape(path) << "\n";
        for (const auto &value : entry.second.values) {
            std::string name = escape(value.second.name);
            std::string data = escape(value.second.data);
            out << "value " << escape(path) << "|" << name << "|" << value.second.type << "|" << data << "\n";
        }
    }
    return static_cast<bool>(out);
}

bool simRegistryLoad(const char *file)
{
    std::ifstream in(file);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("key ", 0) == 0) {
            simRegistryCreateKey(unescape(line.substr(4)).c_str());
        } else if (line.rfind("value ", 0) == 0) {
            std::vector<std::string> fields;
            std::stringstream parts(line.substr(6));
            std::string field;
            while (std::getline(parts, field, '|'))
                fields.push_back(field);
            if (fields.size() == 3)
                fields.emplace_back();
            if (fields.size() != 4)
                return false;
            std::string data = unescape(fields[3]);
            simRegistrySetValue(unescape(fields[0]).c_str(), unescape(fields[1]).c_str(),
                                static_cast<uint32_t>(std::stoul(fields[2])), data.data(),
                                static_cast<uint32_t>(data.size()));
        }
    }
    return true;
}
