// A 32-bit Windows host of the real platform's test DLL, whose system call
// table it rewires: the device and registry calls go to the simulated
// driver, linked into this program, so that the real backend's own code
// (paths, open parameters, buffers, returned byte counts, last errors) runs
// the driver library cycle and the measurements under Wine. On top of the
// routes, replacement functions with a countdown of their own fail the open,
// one request of each kind, a read and a write with every Win32 error of the
// library's mapping and one outside it: the status that surfaces must be the
// mapped one, the cycle must close, a retry must work, and no handle may be
// left.
//
// usage: routed_host_test <path of mirvak_pellox_test.dll>
#include <cstring>
#include <string>

#include "contract/kernel_abi.h"
#include "dll_cycles.h"
#include "routed_system_calls.h"
#include "simdrv.h"

using host::check;
using namespace routed;

namespace {

bool traced(const std::string &prefix)
{
    for (const std::string &line : trace)
        if (line.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

void hostCheck(bool ok, const std::string &what) { check(ok, what.c_str()); }

cycles::Api driverApi()
{
    cycles::Api api = {};
    api.reset = simdrv_reset;
    api.loadDefaultBench = simdrv_load_default_bench;
    api.setChannelBus = simdrv_set_channel_bus;
    api.advanceUs = simdrv_advance_us;
    api.injectFrame = simdrv_inject_frame;
    api.injectErrorFrame = simdrv_inject_error_frame;
    api.setChipState = simdrv_set_chip_state;
    api.setBusLoad = simdrv_set_bus_load;
    api.openHandles = simdrv_open_handles;
    return api;
}

// ---- The slice of the fault sweep -------------------------------------------

// The Win32 errors of the mapping, and one outside it, with the status and
// the measurement interface's error each one must surface as.
struct ErrorCase {
    DWORD error;
    NcdStatus status;
    int32_t dvError;
};
const ErrorCase ERRORS[] = {
    {1, VERR_INVALID_FUNCTION, DV_ERR_GENERAL},
    {2, VERR_HW_NOT_PRESENT, DV_ERR_NOT_LOADED},
    {5, VERR_INVALID_ACCESS, DV_ERR_INVALID_ACCESS},
    {8, VERR_NO_MEMORY, DV_ERR_GENERAL},
    {21, VERR_PORT_IS_OFFLINE, DV_ERR_GENERAL},
    {31, VERR_DEVICE_FAILURE, DV_ERR_GENERAL},
    {87, VERR_WRONG_PARAMETER, DV_ERR_WRONG_PARAMETER},
    {121, VERR_CMD_TIMEOUT, DV_ERR_TX_NOT_POSSIBLE},
    {170, VERR_HW_NOT_READY, DV_ERR_NOT_LOADED},
    {234, VERR_QUEUE_IS_FULL, DV_ERR_QUEUE_FULL},
    {317, VERR_HW_NOT_PRESENT, DV_ERR_NOT_LOADED},
    {1058, VERR_HW_NOT_PRESENT, DV_ERR_NOT_LOADED},
    {1167, VERROR, DV_ERR_GENERAL},
};

// The failing calls: where in the driver library cycle each one surfaces.
enum Step { AT_OPEN, AT_BITRATE, AT_ACTIVATE, AT_TRANSMIT, AT_LEVEL, IN_MEASUREMENT };
struct CallCase {
    const char *name;
    Op op;
    DWORD code;
    int countdown;
    Step step;
};
const CallCase CALLS[] = {
    {"open", OPEN, 0, 1, AT_OPEN},
    {"map_rx_queue (the ring)", REQUEST, CANIO_MAP_RX_QUEUE, 1, AT_OPEN},
    {"set_chip_param (data in)", REQUEST, CANIO_SET_CHIP_PARAM, 2, AT_BITRATE},
    {"activate_channel (no data)", REQUEST, CANIO_ACTIVATE_CHANNEL, 1, AT_ACTIVATE},
    {"get_rx_queue_level (data out)", REQUEST, CANIO_GET_RX_QUEUE_LEVEL, 1, AT_LEVEL},
    {"write", WRITE, 0, 2, AT_TRANSMIT},
    {"read", READ, 0, 1, IN_MEASUREMENT},
};

const uint32_t BOTH = 0x3; // card 0's two channels

// What the cycle's failing step surfaced, and whether the port closed.
struct Outcome {
    bool surfaced;
    bool closed;
};

// The driver library cycle up to the failing step; the fault persists over
// the open (an init device refused with access denied is retried on every
// ordinary instance), and fires once elsewhere.
Outcome ncdFaultCycle(const ExportTable &x, const CallCase &call, const ErrorCase &err)
{
    faults.push_back({call.op, call.code, call.countdown, call.step == AT_OPEN, err.error});
    int32_t port = -1;
    uint32_t granted = BOTH;
    const NcdStatus opened = x.ncdOpenPort(&port, "slice", BOTH, BOTH, &granted, 256);
    bool surfaced = false;
    if (call.step == AT_OPEN) {
        // ncdOpenPort says VERROR; the state keeps the reason.
        surfaced = opened == VERROR && x.ncdGetState(port) == static_cast<int32_t>(err.status);
    } else if (opened == VSUCCESS) {
        const NcdStatus bitrate = x.ncdSetChannelBitrate(port, BOTH, 250000);
        const NcdStatus active = x.ncdActivateChannel(port, BOTH);
        const VcanEvent frame = host::cycleFrame();
        const NcdStatus first = x.ncdTransmit(port, 0x1, &frame);
        const NcdStatus second = x.ncdTransmit(port, 0x1, &frame);
        int32_t level = 0;
        const NcdStatus levelStatus = x.ncdGetReceiveQueueLevel(port, &level);
        switch (call.step) {
        case AT_BITRATE: surfaced = bitrate == err.status && active == VSUCCESS; break;
        case AT_ACTIVATE: surfaced = bitrate == VSUCCESS && active == err.status; break;
        case AT_TRANSMIT: surfaced = first == VSUCCESS && second == err.status; break;
        // The level of a failed request is -1; the export itself succeeds.
        case AT_LEVEL: surfaced = levelStatus == VSUCCESS && level == -1; break;
        default: break;
        }
    }
    faults.clear();
    const bool closed =
        port < 0 || (x.ncdDeactivateChannel(port, BOTH) == VSUCCESS && x.ncdClosePort(port) == VSUCCESS);
    return {surfaced, closed};
}

// A classic measurement on device reads (the ring is not mapped); the first
// read fails once.
Outcome readFaultCycle(const cycles::Api &api, const ErrorCase &err)
{
    faults.push_back({REQUEST, CANIO_MAP_RX_QUEUE, 1, true, ERROR_INVALID_FUNCTION});
    cycles::loadBench(api);
    const DvChipParams params = dvBusParameters();
    const DvMeasureSetup setup = {0, 0};
    bool surfaced = api.dvDriverType() == DV_DRIVER_TYPE && api.dvMeasureInit(&params, &params, &setup) == 1 &&
                    api.dvMeasureStart() == 1;
    faults.push_back({READ, 0, 1, false, err.error});
    DvEvent event;
    surfaced = surfaced && api.dvGetEvent(&event) == 0 && api.dvError() == err.dvError;
    faults.clear();
    const bool closed = api.dvMeasureStop() == 1 && api.dvShutDown() == 1;
    return {surfaced, closed};
}

// After the fault: the whole cycle of the step works.
bool retryWorks(const ExportTable &x, const cycles::Api &api, Step step)
{
    if (step == IN_MEASUREMENT) {
        const DvChipParams params = dvBusParameters();
        const DvMeasureSetup setup = {0, 0};
        DvEvent event;
        bool ok = api.dvDriverType() == DV_DRIVER_TYPE && api.dvMeasureInit(&params, &params, &setup) == 1 &&
                  api.dvMeasureStart() == 1;
        api.injectFrame(0, 0x321, 0, 2, cycles::NODE_DATA);
        api.advanceUs(1000); // the frame crosses the wire
        ok = ok && api.dvGetEvent(&event) == 1 && event.code == DV_EVENT_MESSAGE && event.payload.msg.id == 0x321;
        return api.dvMeasureStop() == 1 && api.dvShutDown() == 1 && ok;
    }
    int32_t port = -1;
    uint32_t granted = BOTH;
    const VcanEvent frame = host::cycleFrame();
    VcanEvent *echo = nullptr;
    int32_t level = -1;
    const bool ok = x.ncdOpenPort(&port, "retry", BOTH, BOTH, &granted, 256) == VSUCCESS && granted == BOTH &&
                    x.ncdSetChannelBitrate(port, BOTH, 250000) == VSUCCESS &&
                    x.ncdActivateChannel(port, BOTH) == VSUCCESS && x.ncdTransmit(port, 0x1, &frame) == VSUCCESS &&
                    x.ncdGetReceiveQueueLevel(port, &level) == VSUCCESS && level == 2 &&
                    x.ncdReceive1(port, &echo) == VSUCCESS && echo && echo->payload.msg.id == 0x123;
    return port >= 0 && x.ncdClosePort(port) == VSUCCESS && ok;
}

void runSlice(const ExportTable &x, const cycles::Api &api)
{
    const size_t calls = sizeof CALLS / sizeof CALLS[0], errors = sizeof ERRORS / sizeof ERRORS[0];
    std::printf("fault sweep slice on the real platform: %u calls x %u errors = %u cases, the read in a classic "
                "measurement, the others in a driver library cycle\n",
                unsigned(calls), unsigned(errors), unsigned(calls * errors));
    for (const CallCase &call : CALLS) {
        for (const ErrorCase &err : ERRORS) {
            simdrv_reset();
            simdrv_load_default_bench();
            // The library's recovery is under test, not the bus's: a cycle
            // whose set-up failed leaves error counters that the wire keeps.
            simdrv_set_bus_model(0, SIMDRV_BUS_IDEAL, 0);
            trace.clear();
            Outcome outcome = {false, false};
            if (call.step == IN_MEASUREMENT)
                outcome = readFaultCycle(api, err);
            else if (x.ncdOpenDriver() == VSUCCESS)
                outcome = ncdFaultCycle(x, call, err);
            const size_t faulted = trace.size();
            const bool retried = retryWorks(x, api, call.step);
            const bool clean = simdrv_open_handles() == 0 && deviceHandles.empty();
            std::string what = std::string(call.name) + " fails with " + std::to_string(err.error) + ": status " +
                               std::to_string(err.status);
            if (call.step == IN_MEASUREMENT)
                what += ", dv error " + std::to_string(err.dvError);
            if (!outcome.surfaced)
                what += "; another result surfaced";
            if (!outcome.closed)
                what += "; the cycle does not close";
            if (!retried)
                what += "; the retry fails";
            if (!clean)
                what += "; a handle is left";
            const bool ok = outcome.surfaced && outcome.closed && retried && clean;
            check(ok, what.c_str());
            // What the library said last under the fault, for a failed case.
            for (size_t i = faulted > 12 ? faulted - 12 : 0; !ok && i < faulted; i++)
                std::printf("       %s", trace[i].c_str());
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: routed_host_test <mirvak_pellox_test.dll>\n");
        return 2;
    }
    HMODULE dll = LoadLibraryA(argv[1]);
    check(dll != nullptr, "LoadLibraryA");
    if (!dll)
        return 1;
    auto set = host::resolve<SetSystemCall>(dll, "platSetSystemCall");
    ExportTable x;
    const bool resolved = set && host::resolveEveryName(dll, &x);
    check(resolved, "every export resolves under each of its names, the system call setter too");
    if (!resolved)
        return 1;
    check(set("NoSuchCall", nullptr) == 0, "the setter refuses a name the table lacks");
    check(routeToDriver(set), "device, registry and debugger calls routed to the simulated driver");

    simdrv_reset();
    simdrv_load_default_bench();
    cycles::Api api = driverApi();
    cycles::takeExports(x, &api);
    host::runNcdCycle(x, api.advanceUs);
    check(traced("\\\\.\\MVKA0a.2 -> 0") && traced("\\\\.\\MVKA0a.init -> 0") && traced("get_card_info() -> 1, 376") &&
              traced("get_chip_param() -> 1, 24") && traced("map_rx_queue() -> 1, 4, "),
          "the trace shows the device paths and the byte counts the driver returned");
    cycles::runClassic(api, hostCheck);
    // Before the extended cycle: a classic measurement after an extended one
    // starts the extended channel mask, which the measurement state keeps.
    runSlice(x, api);
    cycles::runExtended(api, hostCheck);

    check(misuse.empty(), misuse.empty() ? "every device call made as the driver expects" : misuse[0].c_str());
    check(deviceHandles.empty() && simdrv_open_handles() == 0, "no device handle left");

    // With the system's functions back there is no Mirvak driver again.
    check(set(nullptr, nullptr) == 1, "the setter puts every system call back");
    int32_t port = -1;
    uint32_t granted = 0;
    const size_t traceLines = trace.size();
    check(x.ncdOpenPort(&port, "real", 0x1, 0, &granted, 256) == VERROR && x.ncdGetState(port) == VERR_HW_NOT_PRESENT &&
              trace.size() == traceLines,
          "the real CreateFileA finds no device");

    // A careless host unloads the library with a port on the bus: the port's
    // devices close with it, and the next load has the channels' init
    // access again.
    routeToDriver(set);
    simdrv_reset();
    simdrv_load_default_bench();
    granted = BOTH;
    check(x.ncdOpenDriver() == VSUCCESS && x.ncdOpenPort(&port, "careless", BOTH, BOTH, &granted, 256) == VSUCCESS &&
              x.ncdActivateChannel(port, BOTH) == VSUCCESS,
          "a port on the bus");
    FreeLibrary(dll);
    check(deviceHandles.empty() && simdrv_open_handles() == 0, "FreeLibrary closes the devices of the open port");
    dll = LoadLibraryA(argv[1]);
    set = dll ? host::resolve<SetSystemCall>(dll, "platSetSystemCall") : nullptr;
    check(set && host::resolveEveryName(dll, &x) && routeToDriver(set), "the library loads again");
    if (!set)
        return 1;
    granted = BOTH;
    const VcanEvent frame = host::cycleFrame();
    VcanEvent *echo = nullptr;
    const bool sent = x.ncdOpenDriver() == VSUCCESS &&
                      x.ncdOpenPort(&port, "again", BOTH, BOTH, &granted, 256) == VSUCCESS && granted == BOTH &&
                      x.ncdActivateChannel(port, BOTH) == VSUCCESS && x.ncdTransmit(port, 0x1, &frame) == VSUCCESS;
    simdrv_advance_us(1000); // the frame crosses the wire
    check(sent && x.ncdReceive1(port, &echo) == VSUCCESS && echo && x.ncdClosePort(port) == VSUCCESS &&
              deviceHandles.empty(),
          "the next load opens the channels with init access and works");
    set(nullptr, nullptr);
    FreeLibrary(dll);
    std::printf("%d failure(s)\n", host::failures);
    return host::failures ? 1 : 0;
}
