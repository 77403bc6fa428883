// The fault sweep: every device call a whole cycle makes (each open, each
// kind of request, each read and write, at every step that issues it) fails
// with every operating-system error the library maps and one it does not,
// once and for good. Each time the step that met the fault must report what
// the error means, the cycle must still close, no device may stay open, and
// the same cycle must run clean once the fault is gone.
//
// A clean run of each cycle records which calls each step makes; the
// driver's countdown then makes exactly the n-th call of a kind fail.
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "dll/entry_point.h"
#include "dv.h"
#include "measurement_cycles.h"
#include "ncd.h"
#include "contract/kernel_abi.h"
#include "sim_fixture.h"

namespace {

// OS errors and the status each one means; 1167 (device not connected)
// stands for every error outside the table.
struct Meaning {
    uint32_t osError;
    int status;
};
const Meaning MEANINGS[] = {
    {1, VERR_INVALID_FUNCTION},
    {2, VERR_HW_NOT_PRESENT},
    {5, VERR_INVALID_ACCESS},
    {8, VERR_NO_MEMORY},
    {21, VERR_PORT_IS_OFFLINE},
    {31, VERR_DEVICE_FAILURE},
    {87, VERR_WRONG_PARAMETER},
    {121, VERR_CMD_TIMEOUT},
    {170, VERR_HW_NOT_READY},
    {234, VERR_QUEUE_IS_FULL},
    {317, VERR_HW_NOT_PRESENT},
    {1058, VERR_HW_NOT_PRESENT},
    {1167, VERROR},
};

// The dv error a measurement export leaves for a status of the services.
int dvErrorOf(int status)
{
    switch (status) {
    case VERR_QUEUE_IS_EMPTY: return DV_ERR_QUEUE_EMPTY;
    case VERR_QUEUE_IS_FULL: return DV_ERR_QUEUE_FULL;
    case VERR_TX_NOT_POSSIBLE:
    case VERR_CMD_TIMEOUT: return DV_ERR_TX_NOT_POSSIBLE;
    case VERR_WRONG_PARAMETER: return DV_ERR_WRONG_PARAMETER;
    case VERR_INVALID_ACCESS: return DV_ERR_INVALID_ACCESS;
    case VERR_NOT_IMPLEMENTED: return DV_ERR_NOT_IMPLEMENTED;
    case VERR_HW_NOT_READY:
    case VERR_HW_NOT_PRESENT: return DV_ERR_NOT_LOADED;
    case VERR_CANNOT_OPEN_DRIVER: return DV_ERR_NOT_CONFIGURED;
    default: return DV_ERR_GENERAL;
    }
}

// One device call: an open, a read, a write, or a request; whether it went
// to a card's information device (those only the probing of cards uses).
struct Call {
    int op;
    uint32_t code;
    bool info;
};

std::string callName(const Call &c)
{
    char text[40];
    switch (c.op) {
    case SIMDRV_OP_OPEN: return c.info ? "open of an information device" : "open";
    case SIMDRV_OP_READ: return "read";
    case SIMDRV_OP_WRITE: return "write";
    default: std::snprintf(text, sizeof text, "request 0x%08X", c.code); return text;
    }
}

bool isInfoPath(const char *path)
{
    const size_t n = std::strlen(path);
    return n > 5 && std::strcmp(path + n - 5, ".info") == 0;
}

// The device calls the driver logged from entry `from` on.
std::vector<Call> loggedCalls(int from)
{
    std::vector<Call> calls;
    for (int i = from; i < simdrv_call_count(); i++) {
        SimdrvCall c;
        simdrv_call(i, &c, nullptr, 0);
        calls.push_back({c.op, c.code, isInfoPath(c.path)});
    }
    return calls;
}

// What a step reports: success, and the code it gives for a failure (the
// status of an ncd export, the dv error of a measurement export).
struct Seen {
    bool ok;
    int code;
};

enum class Side { NCD, DV };

struct Step {
    const char *name;
    std::function<Seen()> run;
};

// Failures that a step answers by design with something other than what
// the error means: `reports` 0 when it rides over them and succeeds, else
// the code it reports; the first that matches counts. step null: every
// step; op 0: every call; code 0: every request; osError 0: every error;
// always -1: once and for good, else only once (0) or only for good (1).
struct Answer {
    const char *step;
    int op;
    uint32_t code;
    uint32_t osError;
    int always;
    int reports;
};

struct Cycle {
    const char *name;
    Side side;
    std::function<void()> bench;
    std::vector<Step> steps;
    std::function<void()> close;    // finishes whatever the steps left open
    std::function<void()> standing; // faults that are part of the bench
    int onlyOp;                     // non-zero: only calls of this kind are swept
    size_t firstSwept;              // the steps before it are swept by another cycle
    std::vector<Answer> answers;
};

class FaultSweep : public SimTest {
protected:
    // A freshly loaded library on a fresh bench.
    void fresh(const Cycle &cycle)
    {
        vdllResetState();
        simdrv_reset();
        simdrv_set_platform(SIMDRV_PLATFORM_NT);
        simdrv_set_tick_count(100000);
        simdrv_clear_message_boxes();
        cycle.bench();
        if (cycle.standing)
            cycle.standing();
        simdrv_clear_logs();
    }

    // Runs every step, whatever the ones before reported.
    std::vector<Seen> runAll(const Cycle &cycle)
    {
        std::vector<Seen> seen;
        for (const Step &step : cycle.steps)
            seen.push_back(step.run());
        return seen;
    }

    // What the step reports for the failed call: `meaning` unless the
    // cycle's answers say otherwise.
    static int answer(const Cycle &cycle, const char *step, const Call &call, uint32_t osError, bool always,
                      int meaning)
    {
        for (const Answer &r : cycle.answers)
            if ((!r.step || std::strcmp(r.step, step) == 0) && (r.op == 0 || r.op == call.op) &&
                (r.code == 0 || r.code == call.code) && (r.osError == 0 || r.osError == osError) &&
                (r.always < 0 || (r.always != 0) == always))
                return r.reports;
        return meaning;
    }

    // The clean run: every step succeeds; the calls of each step.
    std::vector<std::vector<Call>> cleanRun(const Cycle &cycle)
    {
        fresh(cycle);
        std::vector<std::vector<Call>> stepCalls;
        for (const Step &step : cycle.steps) {
            const int before = simdrv_call_count();
            const Seen seen = step.run();
            EXPECT_TRUE(seen.ok) << cycle.name << ", clean run: " << step.name << " fails with " << seen.code;
            stepCalls.push_back(loggedCalls(before));
        }
        cycle.close();
        EXPECT_EQ(simdrv_open_handles(), 0) << cycle.name << ", clean run";
        return stepCalls;
    }

    void sweep(const Cycle &cycle)
    {
        const std::vector<std::vector<Call>> stepCalls = cleanRun(cycle);
        ASSERT_FALSE(HasFailure());

        // Each kind of call at each step that makes it (an open of an
        // information device apart from other opens): the step's first such
        // call, as the n-th call of its kind in the cycle, which is what the
        // driver's fault counts.
        struct Target {
            size_t step;
            Call call;
            uint32_t nth;
        };
        std::vector<Target> targets;
        std::map<std::pair<int, uint32_t>, uint32_t> issued;
        for (size_t s = 0; s < stepCalls.size(); s++) {
            std::set<std::tuple<int, uint32_t, bool>> here;
            for (const Call &c : stepCalls[s]) {
                const uint32_t nth = ++issued[{c.op, c.code}];
                if ((cycle.onlyOp != 0 && c.op != cycle.onlyOp) || s < cycle.firstSwept)
                    continue;
                if (here.insert({c.op, c.code, c.info}).second)
                    targets.push_back({s, c, nth});
            }
        }
        int failures = 0;
        size_t combinations = 0;
        for (const Target &t : targets) {
            for (const Meaning &m : MEANINGS) {
                for (bool always : {false, true}) {
                    combinations++;
                    const std::string what = std::string(cycle.name) + ", " + callName(t.call) + " #" +
                                             std::to_string(t.nth) + " in " + cycle.steps[t.step].name +
                                             " fails with " + std::to_string(m.osError) +
                                             (always ? " for good" : " once");
                    fresh(cycle);
                    simdrv_inject_fault_nth(t.call.op, nullptr, t.call.code, m.osError, t.nth, always ? 0 : 1);
                    const std::vector<Seen> seen = runAll(cycle);
                    const Seen &hit = seen[t.step];
                    const int want = answer(cycle, cycle.steps[t.step].name, t.call, m.osError, always,
                                            cycle.side == Side::NCD ? m.status : dvErrorOf(m.status));
                    bool ok = true;
                    for (size_t s = 0; s < t.step; s++)
                        ok = ok && seen[s].ok;
                    EXPECT_TRUE(ok) << what << ": a step before it failed";
                    if (want == 0) {
                        ok = ok && hit.ok;
                        EXPECT_TRUE(hit.ok) << what << ": the step rides over it, but reports " << hit.code;
                    } else {
                        ok = ok && !hit.ok && hit.code == want;
                        EXPECT_TRUE(!hit.ok && hit.code == want)
                            << what << ": reports " << (hit.ok ? "success" : std::to_string(hit.code)) << ", want "
                            << want;
                    }
                    cycle.close();
                    const int open = simdrv_open_handles();
                    EXPECT_EQ(open, 0) << what << ": devices left open after the close";

                    // The fault cleared, a second later: the same library
                    // runs the whole cycle. Cards are probed once per
                    // process, so one that failed its probe is back only
                    // at the next load.
                    simdrv_clear_faults();
                    if (cycle.standing)
                        cycle.standing();
                    simdrv_advance_ticks(1001);
                    if (t.call.info)
                        vdllResetState();
                    const std::vector<Seen> retry = runAll(cycle);
                    bool clean = true;
                    for (size_t s = 0; s < retry.size(); s++) {
                        EXPECT_TRUE(retry[s].ok)
                            << what << ", then the retry: " << cycle.steps[s].name << " fails with " << retry[s].code;
                        clean = clean && retry[s].ok;
                    }
                    cycle.close();
                    EXPECT_EQ(simdrv_open_handles(), 0) << what << ", then the retry: devices left open";
                    if (!ok || !clean || open != 0)
                        failures++;
                    if (failures > 40)
                        FAIL() << "too many failures";
                }
            }
        }
        std::printf("%s: %zu calls x %zu errors x 2 (once, for good) = %zu faulted cycles, each with its retry "
                    "(%zu kinds of call)\n",
                    cycle.name, targets.size(), sizeof MEANINGS / sizeof MEANINGS[0], combinations, issued.size());
    }
};

// ---- The driver library cycle -----------------------------------------

Seen ncd(NcdStatus status) { return {status == VSUCCESS, status}; }
// An export that answers VSUCCESS and leaves a failure for ncdGetState.
Seen ncdQuiet(NcdStatus status, int32_t port)
{
    const int32_t state = ncdGetState(port);
    return {status == VSUCCESS && state == VSUCCESS, status != VSUCCESS ? status : state};
}
// An export of the flag rule: VERROR, with the reason in ncdGetState.
Seen ncdFlag(NcdStatus status, int32_t port)
{
    if (status == VSUCCESS)
        return {true, 0};
    return {false, status == VERROR ? ncdGetState(port) : -status};
}

Cycle driverLibraryCycle()
{
    // Channels 0 and 2 are on different cards (clock offsets), all on bus 0.
    static int32_t port;
    static VcanEvent received[4];
    const uint32_t mask = 0x5;
    Cycle c{};
    c.name = "driver library cycle";
    c.side = Side::NCD;
    c.bench = [] {
        simdrv_load_default_bench();
        port = -1;
    };
    c.close = [] {
        if (port >= 0) {
            EXPECT_EQ(ncdClosePort(port), VSUCCESS) << "ncdClosePort";
        }
        port = -1;
        EXPECT_EQ(ncdCloseDriver(), VSUCCESS);
    };
    // Discovery leaves out a card or channel that does not answer.
    c.answers = {
        // A taken instance on the NT family: the next one is tried.
        {nullptr, SIMDRV_OP_OPEN, 0, 5, 0, 0},
        {"ncdOpenDriver", 0, 0, 0, -1, 0},
        // A port's copies, and the table at a status query, keep what they
        // knew when the re-read fails; the driver's index and name
        // requests are not looked at (a refused name is varied).
        {"ncdOpenPort", SIMDRV_OP_REQUEST, CANIO_GET_CARD_INFO, 0, -1, 0},
        {"ncdOpenPort", SIMDRV_OP_REQUEST, CANIO_GET_CHANNEL_INFO, 0, -1, 0},
        {"ncdOpenPort", SIMDRV_OP_REQUEST, CANIO_GET_CHIP_PARAM, 0, -1, 0},
        {"ncdOpenPort", SIMDRV_OP_REQUEST, CANIO_SET_CHANNEL_INDEX, 0, -1, 0},
        {"ncdOpenPort", SIMDRV_OP_REQUEST, CANIO_SET_APP_NAME, 0, -1, 0},
        {"ncdGetChannelStatus", SIMDRV_OP_REQUEST, CANIO_GET_CARD_INFO, 0, -1, 0},
        {"ncdGetChannelStatus", SIMDRV_OP_REQUEST, CANIO_GET_CHANNEL_INFO, 0, -1, 0},
        {"ncdGetChannelStatus", SIMDRV_OP_REQUEST, CANIO_GET_CHIP_PARAM, 0, -1, 0},
        // A channel that does not open at a status query has no valid
        // information.
        {"ncdGetChannelStatus", SIMDRV_OP_OPEN, 0, 0, -1, VERR_INVALID_CHAN_INDEX},
        // The 4-byte queue reference refused once: the 8-byte form is
        // tried, which a 32-bit kernel refuses as a bad parameter.
        {"ncdOpenPort", SIMDRV_OP_REQUEST, CANIO_GET_RX_QUEUE, 0, 0, VERR_WRONG_PARAMETER},
        // The reset that goes before a filter is not looked at.
        {"ncdSetChannelAcceptance", SIMDRV_OP_REQUEST, CANIO_RESET_ACCEPTANCE_STD, 0, -1, 0},
        // A failed level query answers -1, the status untouched.
        {"ncdGetReceiveQueueLevel", SIMDRV_OP_REQUEST, CANIO_GET_RX_QUEUE_LEVEL, 0, -1, -1},
    };
    c.steps = {
        {"ncdOpenDriver", [] { return ncd(ncdOpenDriver()); }},
        {"ncdGetDriverConfig",
         [] {
             int32_t count = 0;
             const NcdStatus s = ncdGetDriverConfig(&count, nullptr);
             return Seen{s == VSUCCESS && count == 4, s == VSUCCESS ? -count : s};
         }},
        {"ncdOpenPort",
         [mask] {
             uint32_t permission = mask;
             port = -1;
             const NcdStatus s = ncdOpenPort(&port, "sweep", mask, mask, &permission, 64);
             return ncdFlag(s, port);
         }},
        {"ncdSetChannelBitrate", [mask] { return ncd(ncdSetChannelBitrate(port, mask, 500000)); }},
        {"ncdSetChannelOutput", [mask] { return ncd(ncdSetChannelOutput(port, mask, 1)); }},
        {"ncdSetChannelMode", [mask] { return ncd(ncdSetChannelMode(port, mask, 1, 1)); }},
        {"ncdSetChannelTransceiver", [mask] { return ncd(ncdSetChannelTransceiver(port, mask, 251, 1, 0)); }},
        {"ncdSetChannelAcceptance",
         [mask] {
             const VcanAcceptance open = {0, 0};
             return ncd(ncdSetChannelAcceptance(port, mask, &open));
         }},
        {"ncdAddAcceptanceRange", [mask] { return ncd(ncdAddAcceptanceRange(port, mask, 0x100, 0x1FF)); }},
        {"ncdRemoveAcceptanceRange", [mask] { return ncd(ncdRemoveAcceptanceRange(port, mask, 0x180, 0x1FF)); }},
        {"ncdResetAcceptance", [mask] { return ncd(ncdResetAcceptance(port, mask, 0)); }},
        {"ncdSetReceiveMode", [] { return ncdFlag(ncdSetReceiveMode(port, 0, 0), port); }},
        {"ncdSetTimerRate", [] { return ncd(ncdSetTimerRate(port, 0)); }},
        {"ncdSetNotification",
         [] {
             void *event = nullptr;
             return ncd(ncdSetNotification(port, &event, 1));
         }},
        {"ncdActivateChannel", [mask] { return ncd(ncdActivateChannel(port, mask)); }},
        {"ncdResetClock", [] { return ncd(ncdResetClock(port)); }},
        {"ncdTransmit",
         [] {
             VcanEvent frame = {};
             frame.tag = TX_MSG;
             frame.tid = 3;
             frame.payload.msg.id = 0x123;
             frame.payload.msg.dlc = 1;
             return ncd(ncdTransmit(port, 0x1, &frame));
         }},
        {"ncdReceive",
         [] {
             simdrv_advance_us(1000); // the frame crosses the wire
             int32_t count = 4;
             const NcdStatus s = ncdReceive(port, 0, 0, &count, received);
             // Channel 2 got the frame; channel 0 its request and echo.
             return Seen{s == VSUCCESS && count == 3, s == VSUCCESS ? -count : s};
         }},
        {"ncdRequestStatistic", [mask] { return ncd(ncdRequestStatistic(port, mask)); }},
        {"ncdRequestChipState", [mask] { return ncd(ncdRequestChipState(port, mask)); }},
        {"ncdGetReceiveQueueLevel",
         [] {
             int32_t level = -1;
             const NcdStatus s = ncdGetReceiveQueueLevel(port, &level);
             return Seen{s == VSUCCESS && level > 0, s == VSUCCESS ? level : s};
         }},
        {"ncdFlushReceiveQueue", [] { return ncdQuiet(ncdFlushReceiveQueue(port), port); }},
        {"ncdFlushTransmitQueue", [mask] { return ncdQuiet(ncdFlushTransmitQueue(port, mask), port); }},
        {"ncdGetChannelStatus",
         [] {
             VcanChannelStatus status = {};
             status.size = sizeof status;
             return ncdFlag(ncdGetChannelStatus(2, &status), port);
         }},
        {"ncdDeactivateChannel", [mask] { return ncd(ncdDeactivateChannel(port, mask)); }},
    };
    return c;
}

TEST_F(FaultSweep, DriverLibraryCycle) { sweep(driverLibraryCycle()); }

// ---- The measurement cycles -------------------------------------------

Seen dv(int32_t result) { return {result == 1, result == 1 ? 0 : dvError()}; }
Seen put(const DvCommand &command) { return dv(dvPutCommand(&command)); }
Seen extPut(const DvCommand &command) { return dv(dvextPutCommand(&command)); }

// "Lyrax" (application id 1): achans 0 and 2 on card 0 (hardware type 40,
// which reports its transceivers), achans 1 and 3 on card 1 (type 59); all
// channels on bus 0.
void measurementBench()
{
    simdrv_add_driver_entry("MVKA", "MVKA", 2, 1, -1);
    simdrv_add_card("MVKA", 0, 40, 0, 2);
    simdrv_add_card("MVKA", 1, 59, 0, 2);
    for (uint32_t achan = 0; achan < 4; achan++)
        ncdSetApplConfig("Lyrax", achan, achan % 2 ? 59 : 40, 0, achan / 2);
}

// What the measurement exports answer by design: discovery leaves out
// what does not answer; a port keeps its channels' information and does
// not look at the index and name requests; a port without a ring reads its
// device; the transceiver query, the clock reset, the queue lock and the
// flushes around a start or a re-initialisation are not looked at, nor is
// the reset before a filter. Where a start fails, the reason is that of
// the last request, which came after the failed one and succeeded: 3014;
// so is that of a set-up whose port has no channel that opened, as no port
// is left to take a status from.
std::vector<Answer> measurementAnswers(const char *init, const char *version)
{
    return {
        {nullptr, SIMDRV_OP_OPEN, 0, 5, 0, 0},
        {"dvDriverType", 0, 0, 0, -1, 0},
        {version, 0, 0, 0, -1, 0},
        {init, SIMDRV_OP_OPEN, 0, 0, 1, DV_ERR_GENERAL},
        {init, SIMDRV_OP_REQUEST, CANIO_GET_CARD_INFO, 0, -1, 0},
        {init, SIMDRV_OP_REQUEST, CANIO_GET_CHANNEL_INFO, 0, -1, 0},
        {init, SIMDRV_OP_REQUEST, CANIO_GET_CHIP_PARAM, 0, -1, 0},
        {init, SIMDRV_OP_REQUEST, CANIO_SET_CHANNEL_INDEX, 0, -1, 0},
        {init, SIMDRV_OP_REQUEST, CANIO_SET_APP_NAME, 0, -1, 0},
        {init, SIMDRV_OP_REQUEST, CANIO_MAP_RX_QUEUE, 0, -1, 0},
        {init, SIMDRV_OP_REQUEST, CANIO_GET_RX_QUEUE, 0, 0, DV_ERR_WRONG_PARAMETER},
        {nullptr, SIMDRV_OP_REQUEST, CANIO_GET_TRANSCEIVER_INFO, 0, -1, 0},
        {nullptr, SIMDRV_OP_REQUEST, CANIO_RESET_ACCEPTANCE_STD, 0, -1, 0},
        {nullptr, SIMDRV_OP_REQUEST, CANIO_RESET_ACCEPTANCE_EXT, 0, -1, 0},
        {nullptr, SIMDRV_OP_REQUEST, CANIO_FLUSH_RX_QUEUE, 0, -1, 0},
        {nullptr, SIMDRV_OP_REQUEST, CANIO_FLUSH_TX_QUEUE, 0, -1, 0},
        {"dvMeasureStart", SIMDRV_OP_REQUEST, CANIO_RESET_CLOCK, 0, -1, 0},
        {"dvMeasureStart", SIMDRV_OP_REQUEST, CANIO_GET_CLOCK_OFFSET, 0, -1, 0},
        {"dvMeasureStart", SIMDRV_OP_REQUEST, CANIO_SET_CLOCK_OFFSET, 0, -1, 0},
        {"dvMeasureStart", SIMDRV_OP_REQUEST, CANIO_LOCK_QUEUE, 0, -1, 0},
        {"dvMeasureStart", SIMDRV_OP_REQUEST, CANIO_UNLOCK_QUEUE, 0, -1, 0},
        {"dvMeasureStart", SIMDRV_OP_REQUEST, CANIO_ACTIVATE_CHANNEL, 0, -1, DV_ERR_GENERAL},
        {"dvMeasureStart", SIMDRV_OP_REQUEST, CANIO_SET_TIMER_RATE, 0, -1, DV_ERR_GENERAL},
        {"dvClearFifo", 0, 0, 0, -1, 0},
        {"dvGetBufferState", 0, 0, 0, -1, 0},
    };
}

Cycle classicCycle(bool deviceReads)
{
    static DvChipParams chan1, chan2;
    static DvChipParams *reinit[2];
    Cycle c{};
    c.name = deviceReads ? "classic measurement, device reads" : "classic measurement";
    c.side = Side::DV;
    c.bench = measurementBench;
    if (deviceReads) {
        // No ring: every event comes by a read of the port's device.
        // The other calls are those of the cycle with a ring.
        c.standing = [] { simdrv_inject_fault(SIMDRV_OP_REQUEST, nullptr, CANIO_MAP_RX_QUEUE, 1, 0); };
        c.onlyOp = SIMDRV_OP_READ;
    }
    c.close = [] { EXPECT_EQ(dvShutDown(), 1); };
    c.answers = measurementAnswers("dvMeasureInit", "dvGetVersion");
    c.steps = {
        {"dvDriverType",
         [] {
             return Seen{dvDriverType() == DV_DRIVER_TYPE, dvError()};
         }},
        {"dvGetVersion",
         [] {
             DvVersion version;
             std::memset(&version, 0, sizeof version);
             version.appid = 1;
             return dv(dvGetVersion(&version));
         }},
        {"dvMeasureInit",
         [] {
             chan1 = dvBusParameters(1);
             chan2 = dvBusParameters();
             const DvMeasureSetup setup = {0, cycles::TIMER_RATE};
             return dv(dvMeasureInit(&chan1, &chan2, &setup));
         }},
        {"dvPassEventHandle", [] { return dv(dvPassEventHandle(nullptr)); }},
        {"dvMeasureStart", [] { return dv(dvMeasureStart()); }},
        {"dvPutCommand transmit",
         [] { return put(cycles::transmitCommand(DV_CMD_TRANSMIT, 1, 0x123, 8, cycles::OWN_DATA, 4)); }},
        {"dvGetEvent",
         [] {
             DvEvent e = cycles::blankEvent();
             return dv(dvGetEvent(&e));
         }},
        {"dvPutCommand statistics", [] { return put(cycles::simpleCommand(DV_CMD_STATISTICS)); }},
        {"dvBoardStatus", [] { return dv(dvBoardStatus()); }},
        {"dvPutCommand error frame", [] { return put(cycles::simpleCommand(DV_CMD_ERROR_FRAME)); }},
        {"dvPutCommand re-initialise",
         [] {
             DvCommand command = cycles::simpleCommand(DV_CMD_REINIT);
             reinit[0] = &chan1;
             reinit[1] = &chan2;
             command.payload.reinit.chipParams1 = reinit[0];
             command.payload.reinit.chipParams2 = reinit[1];
             return put(command);
         }},
        {"dvClearFifo",
         [] {
             dvClearFifo();
             return Seen{true, 0};
         }},
        {"dvGetBufferState",
         [] {
             const int32_t n = dvGetBufferState();
             return Seen{n == 0, n};
         }},
        {"dvMeasureStop", [] { return dv(dvMeasureStop()); }},
    };
    return c;
}

TEST_F(FaultSweep, ClassicMeasurement) { sweep(classicCycle(false)); }

TEST_F(FaultSweep, ClassicMeasurementByDeviceReads) { sweep(classicCycle(true)); }

Cycle extendedCycle()
{
    static DvExtChip chips[4];
    Cycle c{};
    c.name = "extended measurement";
    c.side = Side::DV;
    c.bench = measurementBench;
    c.firstSwept = 1; // discovery is that of the classic cycle, on the same bench
    c.close = [] { EXPECT_EQ(dvShutDown(), 1); };
    c.answers = measurementAnswers("dvextMeasureInit", "dvextGetVersion");
    c.steps = {
        {"dvDriverType",
         [] {
             return Seen{dvDriverType() == DV_DRIVER_TYPE, dvError()};
         }},
        {"dvextGetVersion",
         [] {
             DvExtVersion version = cycles::extVersionQuery(chips, 4);
             return dv(dvextGetVersion(&version));
         }},
        {"dvextMeasureInit",
         [] {
             for (DvExtChip &chip : chips) {
                 chip.params = dvBusParameters();
                 chip.validFlags |= DV_EXTCHIP_SETUP;
                 chip.channelUsed = 1;
             }
             const DvMeasureSetup setup = {0, cycles::TIMER_RATE};
             return dv(dvextMeasureInit(chips, 4, &setup));
         }},
        {"dvMeasureStart", [] { return dv(dvMeasureStart()); }},
        {"dvextPutCommand transmit",
         [] {
             return extPut(cycles::transmitCommand(DV_CMD_EXT_TRANSMIT, 1, 0x55, 8, cycles::OWN_DATA, 9, 0xFFFFFFFFu));
         }},
        {"dvextGetEvent",
         [] {
             DvEvent e = cycles::blankEvent();
             return dv(dvextGetEvent(&e));
         }},
        {"dvextPutCommand statistics", [] { return extPut((cycles::simpleCommand(DV_CMD_STATISTICS))); }},
        {"dvextPutCommand error frame", [] { return extPut((cycles::simpleCommand(DV_CMD_ERROR_FRAME, 3))); }},
        {"dvextPutCommand re-initialise",
         [] {
             DvCommand command = cycles::simpleCommand(DV_CMD_EXT_REINIT);
             command.payload.extReinit.chips = chips;
             command.payload.extReinit.chipCount = 4;
             return extPut(command);
         }},
        {"dvMeasureStop", [] { return dv(dvMeasureStop()); }},
    };
    return c;
}

TEST_F(FaultSweep, ExtendedMeasurement) { sweep(extendedCycle()); }

// Between them the cycles make every request the library knows, and opens,
// reads and writes.
TEST_F(FaultSweep, TheCyclesMakeEveryCall)
{
    std::set<std::pair<int, uint32_t>> made;
    for (const Cycle &cycle : {driverLibraryCycle(), classicCycle(false), classicCycle(true), extendedCycle()})
        for (const std::vector<Call> &calls : cleanRun(cycle))
            for (const Call &c : calls)
                made.insert({c.op, c.code});
    for (int op : {SIMDRV_OP_OPEN, SIMDRV_OP_READ, SIMDRV_OP_WRITE})
        EXPECT_TRUE(made.count({op, 0u})) << callName({op, 0, false});
    const uint32_t requests[] = {
        CANIO_SET_CHIP_PARAM,       CANIO_GET_CHIP_PARAM,
        CANIO_SET_ACCEPTANCE,       CANIO_RESET_ACCEPTANCE_STD,
        CANIO_RESET_ACCEPTANCE_EXT, CANIO_REQUEST_STATISTIC,
        CANIO_REQUEST_CHIP_STATE,   CANIO_RESET_CLOCK,
        CANIO_GET_CLOCK_OFFSET,     CANIO_SET_CLOCK_OFFSET,
        CANIO_ACTIVATE_CHANNEL,     CANIO_DEACTIVATE_CHANNEL,
        CANIO_SET_TRANSCEIVER_MODE, CANIO_SET_TIMER_RATE,
        CANIO_MAP_RX_QUEUE,         CANIO_GET_RX_QUEUE,
        CANIO_REUSE_RX_QUEUE,       CANIO_SET_RX_QUEUE_SIZE,
        CANIO_FLUSH_RX_QUEUE,       CANIO_FLUSH_TX_QUEUE,
        CANIO_GET_RX_QUEUE_LEVEL,   CANIO_SET_NOTIFICATION_EVENT,
        CANIO_SET_CHANNEL_INDEX,    CANIO_SET_APP_NAME,
        CANIO_GET_CARD_INFO,        CANIO_GET_CHANNEL_INFO,
        CANIO_GET_TRANSCEIVER_INFO, CANIO_LOCK_QUEUE,
        CANIO_UNLOCK_QUEUE,         CANIO_SET_CHANNEL_MODE,
        CANIO_SET_OUTPUT_MODE,      CANIO_SET_RECEIVE_MODE,
        CANIO_REMOVE_FILTER_RANGE,  CANIO_ADD_FILTER_RANGE,
    };
    for (uint32_t code : requests)
        EXPECT_TRUE(made.count({SIMDRV_OP_REQUEST, code})) << callName({SIMDRV_OP_REQUEST, code, false});
}

} // namespace
