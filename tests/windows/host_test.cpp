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
#include "dv.h"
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

// One call through the export's decorated name with real arguments: its
// result, after checking that it removed exactly its arguments.
int32_t dvCall(HMODULE dll, const char *decorated, std::vector<uint32_t> args)
{
    FARPROC fn = GetProcAddress(dll, decorated);
    host::Probe probe = {INT32_MIN, INT32_MIN};
    if (fn)
        probe = host::probeCall(fn, args.data(), static_cast<uint32_t>(args.size()));
    check(fn && probe.imbalance == 0, (std::string("stack balanced across ") + decorated).c_str());
    return probe.result;
}

// The measurement interface of a machine without a Mirvak driver: an empty
// channel table, every dv and dvext export called as a host calls it.
void measurementWithoutDriver(HMODULE dll)
{
    using host::word;
    check(dvCall(dll, "_dvDriverType@0", {}) == DV_DRIVER_TYPE, "dvDriverType loads the driver");
    uint8_t board[8];
    std::memset(board, 0xcc, sizeof board);
    check(dvCall(dll, "_dvBoardInit@4", {word(board)}) == 1 && board[4] == 0 && board[5] == 0 && board[6] == 0xcc,
          "dvBoardInit clears the board record's word at offset 4");
    check(dvCall(dll, "_dvDownload@4", {7}) == 1, "dvDownload");

    DvVersion version;
    std::memset(&version, 0xcc, sizeof version);
    version.appid = 3;
    check(dvCall(dll, "_dvGetVersion@4", {word(&version)}) == 1 && version.driverVersion == 464 &&
              version.word2 == 130 && version.word4 == 2 && version.appid == 0 && version.word12 == 1000 &&
              version.word16 == 1000,
          "dvGetVersion reports driver version 464 of the empty configuration");

    DvExtChip chips[4];
    std::memset(chips, 0xcc, sizeof chips);
    DvExtVersion ext;
    std::memset(&ext, 0xcc, sizeof ext);
    ext.flags = DV_EXTVER_APPID | DV_EXTVER_CHIP_TYPES | DV_EXTVER_NCHAN;
    ext.appid = 3;
    ext.extChipType = chips;
    ext.nchan = 4;
    check(dvCall(dll, "_dvextGetVersion@4", {word(&ext)}) == 1 &&
              ext.flags == (DV_EXTVER_VERSIONS | DV_EXTVER_DRIVER_CONFIG | DV_EXTVER_CHIP_TYPES | DV_EXTVER_NCHAN) &&
              ext.dllVersion == 0x0440 && ext.driverVersion == 0x0440 && ext.reserved12 == 0 && ext.nchan == 0 &&
              chips[0].validFlags == 0xccccccccu,
          "dvextGetVersion maps no achan and leaves the records alone");

    DvChipParams params;
    std::memset(&params, 0, sizeof params);
    params.chipType = DV_CHIP_1000;
    params.btr1 = 0x1C;
    DvMeasureSetup setup = {0, 0};
    check(dvCall(dll, "_dvMeasureInit@12", {word(&params), word(&params), word(&setup)}) == 0 &&
              dvCall(dll, "_dvError@0", {}) == DV_ERR_GENERAL,
          "dvMeasureInit finds no channel assignment: 3014");
    for (DvExtChip &chip : chips) {
        chip.params = params;
        chip.validFlags = DV_EXTCHIP_SETUP;
        chip.channelUsed = 1;
    }
    check(dvCall(dll, "_dvextMeasureInit@12", {word(chips), 4, word(&setup)}) == 0, "dvextMeasureInit opens no port");

    const char *failing[] = {"_dvMeasureStart@0", "_dvMeasureStop@0", "_dvBoardStatus@0"};
    for (const char *name : failing)
        check(dvCall(dll, name, {}) == 0 && dvCall(dll, "_dvError@0", {}) == DV_ERR_GENERAL,
              (std::string(name) + " without a port: 3014").c_str());
    dvCall(dll, "_dvClearFifo@0", {});
    check(dvCall(dll, "_dvErrorChip@0", {}) == -1, "dvErrorChip");
    check(dvCall(dll, "_dvSetTimeHandler@4", {word(board)}) == 0, "dvSetTimeHandler");
    check(dvCall(dll, "_dvSetMsTimerHandler@4", {word(board)}) == 0, "dvSetMsTimerHandler");

    DvCommand command;
    std::memset(&command, 0, sizeof command);
    command.payload.msg.channel = 1;
    check(dvCall(dll, "_dvPutCommand@4", {word(&command)}) == 0, "dvPutCommand without a port");
    command.code = DV_CMD_EXT_TRANSMIT;
    check(dvCall(dll, "_dvextPutCommand@4", {word(&command)}) == 0, "dvextPutCommand without a port");
    DvEvent event;
    check(dvCall(dll, "_dvGetEvent@4", {word(&event)}) == 0 && dvCall(dll, "_dvError@0", {}) == DV_ERR_GENERAL,
          "dvGetEvent without a port: 3014");
    check(dvCall(dll, "_dvextGetEvent@4", {word(&event)}) == 0, "dvextGetEvent without a port");
    check(dvCall(dll, "_dvGetBufferState@0", {}) == 0, "dvGetBufferState without a port");
    HANDLE hostEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    check(dvCall(dll, "_dvPassEventHandle@4", {word(hostEvent)}) == 0, "dvPassEventHandle without a port");
    CloseHandle(hostEvent);
    check(dvCall(dll, "_dvShutDown@0", {}) == 1, "dvShutDown");

    // The one caller-cleans export leaves its 20 argument bytes.
    char fileName[MAX_PATH] = "";
    char buildDate[16];
    FARPROC parameters = GetProcAddress(dll, "CANDRVGetModuleParameters");
    const uint32_t args[] = {word(fileName), sizeof fileName, word(buildDate), sizeof buildDate, 310};
    host::Probe probe = {INT32_MIN, INT32_MIN};
    if (parameters)
        probe = host::probeCall(parameters, args, 5);
    const size_t length = std::strlen(fileName);
    check(probe.imbalance == -20 && probe.result == 1 && length > 17 &&
              _stricmp(fileName + length - 17, "mirvak_pellox.dll") == 0 && std::strcmp(buildDate, "Jan 19 2011") == 0,
          "CANDRVGetModuleParameters is caller-cleans and names the module");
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
        event.tag = VCAN_RX_MSG;
        event.timeStamp = 1234;
        event.payload.msg.id = 0x123;
        event.payload.msg.flags = VCAN_TX;
        event.payload.msg.dlc = 2;
        event.payload.msg.data[0] = 0x0A;
        event.payload.msg.data[1] = 0x0B;
        check(std::strcmp(eventString(&event), "RX_MSG c=0, t=1234, id=0123 l=2, 0A0B TX tid=00") == 0,
              "ncdGetEventString of a transmitted frame");
    }

    measurementWithoutDriver(dll);

    FreeLibrary(dll);
    std::printf("%d failure(s)\n", host::failures);
    return host::failures ? 1 : 0;
}
