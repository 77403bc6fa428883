// A 32-bit Windows host: loads the DLL with LoadLibraryA, resolves every
// export by each of its published names, checks that each one removes exactly
// its argument bytes from the stack, and runs what needs no hardware.
//
// usage: host_test <path of mirvak_pellox.dll> <expected export list>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "contract/registry.h"
#include "host_support.h"
#include "ncd.h"

using host::check;
using host::resolve;

namespace {

struct Export {
    std::string plain;     // empty when published decorated only
    std::string decorated; // _name@bytes
    uint32_t bytes;
};

std::vector<Export> readExports(const char *listFile)
{
    std::set<std::string> names;
    std::ifstream in(listFile);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            names.insert(line);
    std::vector<Export> exports;
    for (const std::string &name : names) {
        if (name[0] != '_')
            continue;
        size_t at = name.rfind('@');
        Export e;
        e.decorated = name;
        e.bytes = static_cast<uint32_t>(std::atoi(name.c_str() + at + 1));
        std::string plain = name.substr(1, at - 1);
        if (names.count(plain))
            e.plain = plain;
        exports.push_back(e);
    }
    return exports;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: host_test <dll> <expected export list>\n");
        return 2;
    }
    HMODULE dll = LoadLibraryA(argv[1]);
    check(dll != nullptr, "LoadLibraryA");
    if (!dll)
        return 1;

    std::vector<Export> exports = readExports(argv[2]);
    check(!exports.empty(), "export list read");
    for (const Export &e : exports) {
        FARPROC byDecorated = GetProcAddress(dll, e.decorated.c_str());
        check(byDecorated != nullptr, ("GetProcAddress " + e.decorated).c_str());
        if (!e.plain.empty()) {
            FARPROC byPlain = GetProcAddress(dll, e.plain.c_str());
            check(byPlain == byDecorated, ("GetProcAddress " + e.plain + " names the same function").c_str());
        }
        // Every export takes all-zero arguments (null pointers, port 0 not
        // open) without harm, and cleans up its own arguments.
        if (byDecorated)
            check(host::stackImbalance(byDecorated, e.bytes) == 0, ("stdcall stack balance " + e.decorated).c_str());
    }

    auto openDriver = resolve<NcdStatus(VCANAPI *)()>(dll, "ncdOpenDriver");
    auto getConfig = resolve<NcdStatus(VCANAPI *)(int32_t *, VcanDriverConfig *)>(dll, "_ncdGetDriverConfig@8");
    if (openDriver && getConfig) {
        check(openDriver() == VSUCCESS, "ncdOpenDriver returns VSUCCESS without Mirvak drivers");
        int32_t count = -1;
        check(getConfig(&count, nullptr) == VSUCCESS && count == 0, "ncdGetDriverConfig counts 0 channels");
        VcanDriverConfig config;
        std::memset(&config, 0xcc, sizeof config);
        count = 1;
        check(getConfig(&count, &config) == VSUCCESS && count == 0 && config.channelCount == 0 &&
                  std::strcmp(config.driverName, "VCANDRV") == 0 && config.driverVersion == 0x0440,
              "ncdGetDriverConfig delivers an empty configuration");
    }

    auto setAppl = resolve<NcdStatus(VCANAPI *)(const char *, uint32_t, uint32_t, uint32_t, uint32_t)>(dll, "ncdSetApplConfig");
    auto getAppl = resolve<NcdStatus(VCANAPI *)(const char *, uint32_t, uint32_t *, uint32_t *, uint32_t *)>(dll, "_ncdGetApplConfig@20");
    if (setAppl && getAppl) {
        check(setAppl("HostTest", 1, 59, 2, 1) == VSUCCESS, "ncdSetApplConfig writes the registry");
        uint32_t hwType = 0, hwIndex = 0, hwChannel = 0;
        check(getAppl("HostTest", 1, &hwType, &hwIndex, &hwChannel) == VSUCCESS && hwType == 59 && hwIndex == 2 &&
                  hwChannel == 1,
              "ncdGetApplConfig reads the assignment back");
        check(getAppl("HostTest", 7, &hwType, &hwIndex, &hwChannel) == VERROR, "an unassigned channel is VERROR");
        HKEY key;
        check(RegOpenKeyExA(HKEY_LOCAL_MACHINE, MPX_REGISTRY_SOFTWARE "\\HostTest1", 0,
                            KEY_READ, &key) == ERROR_SUCCESS,
              "the assignment lives under HKEY_LOCAL_MACHINE");
        DWORD type = 0, value = 0, size = sizeof value;
        check(RegQueryValueExA(key, "hwIndex", nullptr, &type, reinterpret_cast<BYTE *>(&value), &size) ==
                      ERROR_SUCCESS &&
                  type == REG_DWORD && value == 2,
              "hwIndex is a REG_DWORD");
        RegCloseKey(key);
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, MPX_REGISTRY_SOFTWARE "\\HostTest1");
    }

    auto errorString = resolve<const char *(VCANAPI *)(NcdStatus)>(dll, "ncdGetErrorString");
    auto eventString =
        resolve<const char *(VCANAPI *)(const VcanEvent *)>(dll, "_ncdGetEventString@4");
    if (errorString && eventString) {
        check(std::strcmp(errorString(VERR_INVALID_PORT), "VERR_INVALID_PORT") == 0, "ncdGetErrorString(118)");
        check(std::strcmp(errorString(300), "???") == 0, "ncdGetErrorString(300)");
        check(std::strcmp(eventString(nullptr), "NULL") == 0, "ncdGetEventString(null)");
        VcanEvent event = {};
        event.tag = RX_MSG;
        event.timeStamp = 1234;
        event.payload.msg.id = 0x123;
        event.payload.msg.flags = TX;
        event.payload.msg.dlc = 2;
        event.payload.msg.data[0] = 0x0A;
        event.payload.msg.data[1] = 0x0B;
        check(std::strcmp(eventString(&event), "RX_MSG c=0, t=1234, id=0123 l=2, 0A0B TX tid=00") == 0,
              "ncdGetEventString of a transmitted frame");
    }

    FreeLibrary(dll);
    std::printf("%d failure(s)\n", host::failures);
    return host::failures ? 1 : 0;
}
