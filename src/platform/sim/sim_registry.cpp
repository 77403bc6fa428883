// The simulated registry: HKEY_LOCAL_MACHINE in memory, answering as
// Windows does (names without regard to case, sub-keys in alphabetical
// order, Win32 error numbers), and kept in a text file on request.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "platform/sim/sim_objects.h"

using namespace simplatform;

namespace {

// Keeps a registry in two maps that share the same folded paths: one holds each key's values, the
// other the spelling to show. The platReg calls turn a handle into a path, join the sub-path to it
// and look the result up, while the simRegistry calls start from a path and need no handle. A key
// handle is an object that carries only a path, so the maps are searched again on each call. The
// maps and the write-denial flag are reached under the shared lock, which the public functions
// take and the helpers expect to be held. Saving and loading pass through an escaped line format.
bool denyWrites = false;

// Lower-cases byte by byte, so the result has the same length as the input; platRegEnumKey relies
// on that to cut a display name at an offset measured on the folded path. The unsigned char
// parameter keeps bytes above 0x7F from reaching tolower as negative numbers, which it does not
// accept.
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
    static auto *keys = new std::map<std::string, Key>; // never destroyed: calls may come during exit
    return *keys;
}

// Strips backslashes from both ends, so "\Software\Acme\" and "Software\Acme" name the same key.
// Null becomes the empty path, which stands for the root; backslashes inside the path are left
// alone.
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
    static auto *names = new std::map<std::string, std::string>; // never destroyed, as the keys
    return *names;
}

// Walks the path one backslash at a time and creates each prefix: "Software\Acme\Dev" makes
// "Software", then "Software\Acme", then the whole path. This keeps the rule that every parent
// exists. An empty path creates nothing.
void createKeyPath(const std::string &path)
{
    size_t pos = 0;
    while (true) {
        size_t next = path.find('\\', pos);
        std::string prefix = path.substr(0, next);
        if (!prefix.empty()) {
            // Indexing adds the key if it is absent and leaves the values of an existing one
            // untouched. The emplace below likewise keeps the first spelling a key was given.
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
    // An empty base is the root, so the sub-path stands alone without a leading backslash, which
    // would match no stored key. An empty sub-path names the base key itself.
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

// Each call adds a new object, so two opens of one key give handles that are closed separately.
PlatHkey openKeyHandle(const std::string &path)
{
    Object object{Kind::Key, nullptr, path, false};
    return addObject(std::move(object));
}

std::string escape(const std::string &raw)
{
    std::ostringstream out;
    // The bytes are taken as unsigned so that 0xE9 prints as %E9 and fits the four-byte buffer; a
    // negative char would be widened to eight hex digits. Line breaks are escaped too, so an entry
    // stays on one line: "a|b" becomes "a%7Cb".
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

// The text of escape(); false for a '%' without two hex digits after it.
bool unescape(const std::string &text, std::string *out)
{
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            *out += text[i];
            continue;
        }
        // Positions past the end read as null, which is no hex digit, so a text ending in "%4" is
        // refused rather than read beyond its end.
        const char hex[3] = {i + 1 < text.size() ? text[i + 1] : '\0', i + 2 < text.size() ? text[i + 2] : '\0', '\0'};
        if (!std::isxdigit(static_cast<unsigned char>(hex[0])) || !std::isxdigit(static_cast<unsigned char>(hex[1])))
            return false;
        *out += static_cast<char>(std::strtoul(hex, nullptr, 16));
        // Passes over the two digits; the loop's own step passes over the '%'.
        i += 2;
    }
    return true;
}

// One line of a registry file, decoded: a key, or a value (type and data).
struct FileLine {
    // The name, data and type fields are filled in only when this is true.
    bool isValue;
    std::string path, name, data;
    uint32_t type;
};

// Decodes one line; returns what is wrong with it, or "".
std::string parseLine(const std::string &line, FileLine *out)
{
    out->isValue = line.rfind("value ", 0) == 0;
    if (!out->isValue) {
        if (line.rfind("key ", 0) != 0)
            return "neither \"key <path>\" nor \"value <path>|<name>|<type>|<data>\"";
        return unescape(line.substr(4), &out->path) ? "" : "'%' takes two hex digits";
    }
    std::vector<std::string> fields;
    // The line is split while still escaped, so a '|' inside a name or data, written as %7C, is
    // not taken for a separator.
    std::stringstream parts(line.substr(6));
    for (std::string field; std::getline(parts, field, '|');)
        fields.push_back(field);
    // getline yields no field after a final '|', so "Software|Name|1|" arrives as three fields and
    // its empty data has to be added.
    if (fields.size() == 3)
        fields.emplace_back(); // empty data
    if (fields.size() != 4)
        return "a value takes four fields, <path>|<name>|<type>|<data>";
    const std::string &type = fields[2];
    // Digits alone are accepted, which rules out signs and spaces. The length limit comes before
    // the conversion, and the wider conversion catches ten-digit numbers that are too large, such
    // as 4294967296.
    if (type.empty() || type.size() > 10 || type.find_first_not_of("0123456789") != std::string::npos ||
        std::strtoull(type.c_str(), nullptr, 10) > 0xFFFFFFFFull)
        return "the type '" + type + "' is not a number from 0 to 4294967295";
    out->type = static_cast<uint32_t>(std::strtoul(type.c_str(), nullptr, 10));
    if (!unescape(fields[0], &out->path) || !unescape(fields[1], &out->name) || !unescape(fields[3], &out->data))
        return "'%' takes two hex digits";
    return "";
}

} // namespace

long platRegOpenKeyEx(PlatHkey root, const char *path, uint32_t, PlatHkey *key)
{
    Guard g(lock());
    std::string base;
    if (!key || !keyPath(root, &base))
        return PLAT_ERROR_INVALID_HANDLE;
    std::string full = joinPath(base, path);
    // The root has no entry of its own in the map, so the empty path skips the lookup and always
    // opens.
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
    // Only a missing key counts as a write. With writes denied, an existing key still opens here
    // and the refusal comes from platRegSetValueEx.
    if (registry().find(fold(full)) == registry().end()) {
        if (denyWrites)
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
    // With the base "Software" the prefix is "software\". "software\acme" is then a child, while
    // "software\acme\dev" has a further backslash and is passed over. Under the root the prefix is
    // empty and only paths without a backslash match.
    std::string prefix = base.empty() ? "" : fold(base) + "\\";
    for (const auto &entry : registry()) {
        const std::string &folded = entry.first;
        if (folded.size() > prefix.size() && folded.compare(0, prefix.size(), prefix) == 0 &&
            folded.find('\\', prefix.size()) == std::string::npos)
            children.push_back(keyNames()[folded].substr(prefix.size()));
    }
    // The list is rebuilt on every call, so a key created between two calls can shift the indexes
    // of those after it.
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
    // The type is reported before the size is checked, so a caller whose buffer is too small still
    // learns it.
    if (type)
        *type = v->second.type;
    uint32_t size = static_cast<uint32_t>(v->second.data.size());
    // Without a size pointer there is no telling how much room the buffer has, so data is refused;
    // with both null the call only tests that the value exists.
    if (!dataSize)
        return data ? PLAT_ERROR_INVALID_PARAMETER : PLAT_ERROR_SUCCESS;
    // A 4-byte value asked for with *dataSize at 2 sets it to 4 and copies nothing, so the caller
    // can retry with enough room. A null data pointer skips this and just reports the size.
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
    // The root handle resolves to an empty path and is refused, as values are stored only under a
    // named key.
    if (!keyPath(key, &path) || path.empty())
        return PLAT_ERROR_INVALID_HANDLE;
    if (denyWrites)
        return PLAT_ERROR_ACCESS_DENIED;
    std::string valueName = name ? name : "";
    // Replaces the whole value, including its type and the spelling of its name.
    registry()[fold(path)].values[fold(valueName)] =
        Value{valueName, type, std::string(static_cast<const char *>(data), dataSize)};
    return PLAT_ERROR_SUCCESS;
}

long platRegCloseKey(PlatHkey key)
{
    Guard g(lock());
    // The root is a fixed handle with no object behind it, so closing it succeeds and does
    // nothing.
    if (key == PLAT_HKEY_LOCAL_MACHINE)
        return PLAT_ERROR_SUCCESS;
    Object *object = findObject(key);
    if (!object || object->kind != Kind::Key)
        return PLAT_ERROR_INVALID_HANDLE;
    eraseObject(key);
    return PLAT_ERROR_SUCCESS;
}

void simRegistryClear()
{
    Guard g(lock());
    // Open key handles survive this; they still carry their paths, and queries through them report
    // file not found until the key is made again.
    registry().clear();
    keyNames().clear();
    denyWrites = false;
}

void simRegistryCreateKey(const char *path)
{
    Guard g(lock());
    createKeyPath(canonicalPath(path));
}

// Creates missing parents and does not consult denyWrites, so a test can fill the registry while
// the plat calls are being refused.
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
    // The terminating null is stored as part of the data: "abc" takes 4 bytes.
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

// Call with the lock held, and use the result before releasing it: the pointer leads into the map,
// where a clear or a new write can change or destroy the value.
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
    // Only the size is checked, not the type, so any 4-byte value is returned.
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
    denyWrites = deny;
}

// File format, one line each: "key <path>" or "value <path>|<name>|<type>|<data>",
// with bytes outside printable ASCII, '%' and '|' written as %XX.
bool simRegistrySave(const char *file)
{
    Guard g(lock());
    std::ofstream out(file);
    if (!out)
        return false;
    // A parent's path is a prefix of its children's and sorts before them, so each key line
    // precedes those of its sub-keys.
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

// The whole file is read before anything of it is applied: a malformed file
// leaves the registry as it was. Blank lines are passed over.
bool simRegistryLoad(const char *file, std::string *error)
{
    auto fail = [&](const std::string &what) {
        if (error)
            *error = what;
        return false;
    };
    std::ifstream in(file);
    if (!in)
        return fail(std::string(file) + ": cannot be read");
    std::vector<FileLine> lines;
    std::string text;
    // The counter also advances over blank lines, so the number in an error message matches the
    // line in the file.
    for (int number = 1; std::getline(in, text); number++) {
        if (text.empty())
            continue;
        FileLine line;
        const std::string wrong = parseLine(text, &line);
        if (!wrong.empty())
            return fail(std::string(file) + ", line " + std::to_string(number) + ": " + wrong);
        lines.push_back(std::move(line));
    }
    // The loop ends both at the end of the file and on a read error; this tells them apart before
    // anything is applied.
    if (in.bad())
        return fail(std::string(file) + ": cannot be read");
    // Entries are merged into what is already there: keys and values the file does not mention
    // stay. Each call takes the lock for itself, so other threads may see the file partly applied.
    for (const FileLine &line : lines) {
        if (line.isValue)
            simRegistrySetValue(line.path.c_str(), line.name.c_str(), line.type, line.data.data(),
                                static_cast<uint32_t>(line.data.size()));
        else
            simRegistryCreateKey(line.path.c_str());
    }
    return true;
}
