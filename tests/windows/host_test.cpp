// A 32-bit Windows host: loads the DLL with LoadLibraryA, resolves every
// export by each of its published names, checks that each one removes exactly
// its argument bytes from the stack, and runs what needs no hardware.
//
// usage: host_test <path of mirvak_pellox.dll>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "contract/registry.h"
#include "dv.h"
#include "host_support.h"
#include "ncd.h"

using host::check;

namespace {

// One export under each of its published names: both name one function,
// and the function takes all-zero arguments (null pointers, port 0 not
// open) without harm and cleans up its own arguments.
void checkExport(HMODULE dll, const char *plain, const char *decorated, uint32_t bytes, ExportConvention convention)
{
    // Looked up first because the decorated name exists for each export passed in here; the plain
    // name is compared only where the convention publishes both. An unexported plain name gives
    // null and so fails the comparison too.
    FARPROC byDecorated = GetProcAddress(dll, decorated);
    check(byDecorated != nullptr, (std::string("GetProcAddress ") + decorated).c_str());
    if (convention == STDCALL_BOTH)
        check(GetProcAddress(dll, plain) == byDecorated,
              ("GetProcAddress " + std::string(plain) + " names the same function").c_str());
    // stackImbalance pushes bytes / 4 zero words and compares the stack pointer before and after.
    // With 12 bytes, three words go on: a callee that pops them gives 0, one that leaves them
    // gives -12. A missing export was already counted above and must not be called.
    if (byDecorated)
        check(host::stackImbalance(byDecorated, bytes) == 0,
              (std::string("stdcall stack balance ") + decorated).c_str());
}

// One call through the export's decorated name with real arguments: its
// result, after checking that it removed exactly its arguments.
int32_t dvCall(HMODULE dll, const char *decorated, std::vector<uint32_t> args)
{
    FARPROC fn = GetProcAddress(dll, decorated);
    // These start values make a missing export fail twice: INT32_MIN is not a balance of 0, and as
    // the returned result it matches none of the values the callers expect.
    host::Probe probe = {INT32_MIN, INT32_MIN};
    // An empty list is fine: with a count of 0 the probe pushes nothing and does not read through
    // the pointer.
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
    params.outputMode = 1; // normal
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
    if (argc < 2) {
        std::fprintf(stderr, "usage: host_test <dll>\n");
        return 2;
    }
    HMODULE dll = LoadLibraryA(argv[1]);
    check(dll != nullptr, "LoadLibraryA");
    if (!dll)
        return 1;

        // The one caller-cleans export has a check of its own below.
#define CHECK_EXPORT(name, bytes, convention)                                                                          \
    if (convention != CDECL_PLAIN)                                                                                     \
        checkExport(dll, #name, MPX_DECORATED_NAME(name, bytes), bytes, convention);
    // Each row of the list becomes one checkExport call, which really runs the function with zero
    // arguments, dvShutDown included. The checks below therefore start on a library that has
    // already handled these calls.
    MPX_EXPORT_LIST(CHECK_EXPORT)
#undef CHECK_EXPORT
    ExportTable x;
    // bind prints a missing name without counting it; the count comes from the GetProcAddress
    // checks above. The block is skipped then, as it would call through null pointers.
    if (host::resolveExports(dll, &x, host::Names::DECORATED)) {
        check(x.ncdOpenDriver() == VSUCCESS, "ncdOpenDriver returns VSUCCESS without Mirvak drivers");
        // Starting at -1 shows that the 0 was written by the call, which must also accept a null
        // record pointer.
        int32_t count = -1;
        check(x.ncdGetDriverConfig(&count, nullptr) == VSUCCESS && count == 0, "ncdGetDriverConfig counts 0 channels");
        VcanDriverConfig config;
        std::memset(&config, 0xcc, sizeof config);
        // Now there is room for one record. The count still returns as 0, yet the record must be
        // filled in over its 0xcc pattern.
        count = 1;
        check(x.ncdGetDriverConfig(&count, &config) == VSUCCESS && count == 0 && config.channelCount == 0 &&
                  std::strcmp(config.driverName, "VCANDRV") == 0 && config.driverVersion == 0x0440,
              "ncdGetDriverConfig delivers an empty configuration");

        check(x.ncdSetApplConfig("HostTest", 1, 59, 2, 1) == VSUCCESS, "ncdSetApplConfig writes the registry");
        uint32_t hwType = 0, hwIndex = 0, hwChannel = 0;
        check(x.ncdGetApplConfig("HostTest", 1, &hwType, &hwIndex, &hwChannel) == VSUCCESS && hwType == 59 &&
                  hwIndex == 2 && hwChannel == 1,
              "ncdGetApplConfig reads the assignment back");
        // Only channel 1 was assigned above, so channel 7 has no entry to read.
        check(x.ncdGetApplConfig("HostTest", 7, &hwType, &hwIndex, &hwChannel) == VERROR,
              "an unassigned channel is VERROR");
        HKEY key;
        // The key name is the application name followed by the channel number: "HostTest" and 1
        // give HostTest1. Reading it with the registry API checks the storage independently of
        // ncdGetApplConfig.
        check(RegOpenKeyExA(HKEY_LOCAL_MACHINE, MPX_REGISTRY_SOFTWARE "\\HostTest1", 0, KEY_READ, &key) ==
                  ERROR_SUCCESS,
              "the assignment lives under HKEY_LOCAL_MACHINE");
        // size goes in as the buffer's capacity, 4 bytes, and comes back as the size of the stored
        // data.
        DWORD type = 0, value = 0, size = sizeof value;
        check(RegQueryValueExA(key, "hwIndex", nullptr, &type, reinterpret_cast<BYTE *>(&value), &size) ==
                      ERROR_SUCCESS &&
                  type == REG_DWORD && value == 2,
              "hwIndex is a REG_DWORD");
        RegCloseKey(key);
        // Removes the assignment written above, so that the test leaves no key behind for the next
        // run.
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, MPX_REGISTRY_SOFTWARE "\\HostTest1");

        check(std::strcmp(x.ncdGetErrorString(VERR_INVALID_PORT), "VERR_INVALID_PORT") == 0, "ncdGetErrorString(118)");
        check(std::strcmp(x.ncdGetErrorString(300), "???") == 0, "ncdGetErrorString(300)");
        check(std::strcmp(x.ncdGetEventString(nullptr), "NULL") == 0, "ncdGetEventString(null)");
        // Zero initialisation supplies the c=0 and tid=00 of the expected text. The id 0x123 is
        // padded to 0123, the time is decimal, and the dlc of 2 limits the data to 0A0B.
        VcanEvent event = {};
        event.tag = VCAN_RX_MSG;
        event.timeStamp = 1234;
        event.payload.msg.id = 0x123;
        event.payload.msg.flags = VCAN_TX;
        event.payload.msg.dlc = 2;
        event.payload.msg.data[0] = 0x0A;
        event.payload.msg.data[1] = 0x0B;
        check(std::strcmp(x.ncdGetEventString(&event), "RX_MSG c=0, t=1234, id=0123 l=2, 0A0B TX tid=00") == 0,
              "ncdGetEventString of a transmitted frame");
    }

    // Runs even when the table did not resolve, since it looks up each export by name itself.
    measurementWithoutDriver(dll);

    // Comes after the last call through x, whose function pointers are invalid once the module is
    // unloaded.
    FreeLibrary(dll);
    std::printf("%d failure(s)\n", host::failures);
    return host::failures ? 1 : 0;
}
