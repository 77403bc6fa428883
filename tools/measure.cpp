// candrv measure: a whole measurement as a measurement host runs it, through
// the dv and dvext exports, on the default bench and its virtual clock.
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "dv_bus_parameters.h"
#include "dv.h"
#include "dv_host.h"
#include "measurement.h"
#include "printing.h"
#include "session.h"
#include "simdrv.h"

namespace candrv {

namespace {

// "Lyrax", the application that keeps its channel assignment in the registry.
const char APP_NAME[] = "Lyrax";
constexpr uint32_t APP_ID = 1;
// The default bench puts every channel on bus 0.
constexpr int BENCH_BUS = 0;
// Host timer rate 1000: a tick every 10 ms.
constexpr uint16_t TIMER_RATE = 1000;

// Only a result of exactly 1 passes, so 0 and negative results both throw. runMeasurement also
// hands in a literal 0 to raise the failure of a setup call that has already been named, so the
// number in the text comes from dvError() and not from the result.
void checkDv(int32_t result, const char *call)
{
    if (result != 1)
        throw Failure(std::string(call) + " failed: dv error " + std::to_string(dvError()));
}

// Achans 0 to count - 1 of Lyrax: the saved assignment, or achan i on the
// channel at index i for this run.
void assignAchans(const std::vector<Channel> &channels, uint32_t count)
{
    // Each achan is decided on its own, so a run can mix saved assignments with ones by table
    // index. The index stays in range because runMeasurement first refuses a bench with fewer than
    // count channels.
    for (uint32_t achan = 0; achan < count; achan++) {
        uint32_t hwType = 0, hwIndex = 0, hwChannel = 0;
        // Only the success of the lookup matters here: the three values it fills are dropped, and
        // the saved assignment is left as it stands.
        if (ncdGetApplConfig(APP_NAME, achan, &hwType, &hwIndex, &hwChannel) == VSUCCESS)
            continue;
        const Channel c = channelAt(channels, achan);
        check(ncdSetApplConfig(APP_NAME, achan, c.hwType, c.hwIndex, c.hwChannel), "ncdSetApplConfig");
    }
}

DvCommand command(uint32_t code, uint16_t channel = 0)
{
    DvCommand c;
    // Clears the whole payload, so that fields a command does not set go out as zero and not as
    // stack contents.
    std::memset(&c, 0, sizeof c);
    c.code = code;
    // The channel is written through the msg member for every code, also for error frame and
    // statistics commands, which carry no message. Statistics commands keep the default 0.
    c.payload.msg.channel = channel;
    return c;
}

// `extended` picks the command code, not the frame format: a caller wanting an extended identifier
// sets VCAN_EXT_ID in `id` itself. The extended interface therefore sends 0x7FF as a standard
// frame.
DvCommand message(bool extended, uint16_t channel, uint32_t id, uint8_t dlc, uint8_t tid)
{
    DvCommand c = command(extended ? DV_CMD_EXT_TRANSMIT : DV_CMD_TRANSMIT, channel);
    c.payload.msg.id = id;
    c.payload.msg.dlc = dlc;
    c.payload.msg.tid = tid;
    // All eight bytes are filled whatever the dlc: 11 22 33 up to 88 in hex, so the product never
    // exceeds a byte.
    for (uint8_t i = 0; i < 8; i++)
        c.payload.msg.data[i] = static_cast<uint8_t>(0x11 * (i + 1));
    return c;
}

// The width tells the formats apart: standard 0x123 gives 123, while 0x456 with the extended flag
// is padded to 00000456. The mask drops bit 31 before printing.
std::string hexId(uint32_t id)
{
    char text[16];
    std::snprintf(text, sizeof text, (id & VCAN_EXT_ID) ? "%08lX" : "%03lX",
                  static_cast<unsigned long>(id & 0x7FFFFFFFu));
    return text;
}

// Event times count units of 10 us, 100000 to the second. The fraction must keep its leading
// zeros: 2150 prints as 0.02150, where an unpadded one would read 0.2150.
std::string seconds(uint32_t time)
{
    char text[24];
    std::snprintf(text, sizeof text, "%lu.%05lu", static_cast<unsigned long>(time / 100000),
                  static_cast<unsigned long>(time % 100000));
    return text;
}

// Any state other than the three named, zero included, reads as error active.
const char *busStateText(uint32_t busState)
{
    switch (busState) {
    case DV_BUS_OFF: return "bus off";
    case DV_BUS_PASSIVE: return "error passive";
    case DV_BUS_WARNING: return "warning";
    default: return "error active";
    }
}

// One table row of an event: time, channel, direction, id, dlc, and the data
// or what the event reports.
std::vector<std::string> row(const DvEvent &e, MeasureSummary &summary)
{
    // Building a row also counts the event in the summary, so this must run exactly once per
    // event.
    const uint32_t code = e.code;
    const std::string channel = code == DV_EVENT_TIMER ? "" : std::to_string(e.channel);
    switch (code) {
    case DV_EVENT_MESSAGE:
    case DV_EVENT_EXT_MESSAGE: {
        const DvEventMessage m = e.payload.msg;
        // Indexed by the raw direction value, so the order must follow the DV_DIR constants. A
        // value past the end is shown as rx, which agrees with the count above, where anything
        // unrecognised is received.
        static const char *const dirs[] = {"rx", "tx", "txrq"};
        (m.dir == DV_DIR_TX_REQUEST    ? summary.requests
         : m.dir == DV_DIR_TRANSMITTED ? summary.transmitted
                                       : summary.received)++;
        std::string data;
        // A remote frame has a dlc but no data, so its bytes are not printed even when the dlc is
        // above zero.
        if (m.remote) {
            data = "remote";
        } else {
            // The dlc column shows the value as reported, but no more than the eight bytes a
            // message holds are read.
            for (uint8_t i = 0; i < m.dlc && i < 8; i++) {
                // Exactly enough for a space, two hex digits and the terminating null.
                char byte[4];
                std::snprintf(byte, sizeof byte, "%s%02X", i ? " " : "", m.data[i]);
                data += byte;
            }
        }
        if (code == DV_EVENT_EXT_MESSAGE && m.flags) {
            char flags[24];
            std::snprintf(flags, sizeof flags, "%sflags 0x%02lX", data.empty() ? "" : "  ",
                          static_cast<unsigned long>(m.flags));
            data += flags;
        }
        return {seconds(e.time), channel, dirs[m.dir < 3 ? m.dir : 0], hexId(m.id), std::to_string(m.dlc), data};
    }
    case DV_EVENT_ERROR_FRAME: summary.errorFrames++; return {seconds(e.time), channel, "", "", "", "error frame"};
    case DV_EVENT_CHIP_STATE: {
        summary.chipStates++;
        const DvEventChipState s = e.payload.chipState;
        return {seconds(e.time),
                channel,
                "",
                "",
                "",
                std::string("chip state: ") + busStateText(s.busState) + ", tx errors " + std::to_string(s.txErrCnt) +
                    ", rx errors " + std::to_string(s.rxErrCnt)};
    }
    case DV_EVENT_STATISTICS: {
        summary.statistics++;
        const DvEventStatistics s = e.payload.statistics;
        return {seconds(e.time),
                channel,
                "",
                "",
                "",
                "statistics: " + std::to_string(s.stdData) + " std, " + std::to_string(s.extData) + " ext, " +
                    std::to_string(s.stdRem) + " std remote, " + std::to_string(s.extRem) + " ext remote, " +
                    std::to_string(s.err) + " error frames, " + std::to_string(s.ovr) + " overruns, load " +
                    std::to_string(s.load)};
    }
    case DV_EVENT_TIMER: summary.ticks++; return {seconds(e.time), "", "", "", "", "timer tick"};
    // Such an event still gets a row and so counts in the printed total, though no counter of its
    // own goes up.
    default: return {seconds(e.time), channel, "", "", "", "event code " + std::to_string(code)};
    }
}

// Every event the host gets now, into the table.
void takeEvents(bool extended, std::vector<std::vector<std::string>> &table, MeasureSummary &summary)
{
    // Only an empty queue ends the loop normally. An overrun or an unknown event is noted and
    // reading goes on, since further events may be waiting behind it.
    for (;;) {
        DvEvent e;
        // Cleared for each call, so that nothing of the previous event shows through in fields the
        // next one leaves unset.
        std::memset(&e, 0, sizeof e);
        if ((extended ? dvextGetEvent(&e) : dvGetEvent(&e)) == 1) {
            table.push_back(row(e, summary));
            continue;
        }
        const int32_t error = dvError();
        if (error == DV_ERR_QUEUE_EMPTY)
            return;
        if (error == DV_ERR_RX_OVERRUN) {
            summary.overruns++;
            table.push_back({"", "", "", "", "", "receive overrun"});
        } else if (error == DV_ERR_UNKNOWN_EVENT) {
            // Counted without a table row, unlike an overrun; the total that measure() derives
            // from the table size relies on this difference.
            summary.unknown++;
        } else {
            throw Failure(std::string(extended ? "dvextGetEvent" : "dvGetEvent") + " failed: dv error " +
                          std::to_string(error));
        }
    }
}

} // namespace

Measurement runMeasurement(bool extended)
{
    const uint32_t achans = extended ? 4 : 2;
    const std::vector<Channel> channels = driverChannels();
    // Checked before assignAchans, so a bench that is too small fails with no assignment written.
    if (channels.size() < achans)
        throw Failure("the bench has " + std::to_string(channels.size()) + " channels, the measurement needs " +
                      std::to_string(achans));
    assignAchans(channels, achans);
    if (dvDriverType() != DV_DRIVER_TYPE)
        throw Failure("dvDriverType failed: dv error " + std::to_string(dvError()));
    // Every achan at 500 kbit/s, its transmit requests reported too.
    if (const char *failed = dvhost::setUp(extended, achans, APP_ID, dvBusParameters(1), TIMER_RATE))
        checkDv(0, failed);
    auto put = [extended](const DvCommand &c, const char *what) {
        checkDv(extended ? dvextPutCommand(&c) : dvPutCommand(&c), what);
    };
    const char *putName = extended ? "dvextPutCommand" : "dvPutCommand";

    Measurement run;
    run.table = {{"time", "chan", "dir", "id", "dlc", "data"}};
    // References into `run`, so what takeEvents appends and counts is already in the result
    // returned at the end.
    std::vector<std::vector<std::string>> &table = run.table;
    MeasureSummary &summary = run.summary;
    checkDv(dvMeasureStart(), "dvMeasureStart");
    takeEvents(extended, table, summary);

    // Another node, then this host on its first two achans; each frame
    // arrives when it has crossed the wire.
    simdrv_advance_us(1000);
    const uint8_t nodeData[2] = {0x0A, 0x0B};
    simdrv_inject_frame(BENCH_BUS, 0x123, 0, 2, nodeData);
    // A remote request for four bytes: the length is given, but there is no data to point to.
    simdrv_inject_frame(BENCH_BUS, VCAN_EXT_ID | 0x456u, VCAN_REMOTE_FRAME, 4, nullptr);
    takeEvents(extended, table, summary);
    // At 500 kbit/s a bit takes 2 us. With worst-case stuffing the two injected frames need about
    // 75 and 80 bits, some 310 us together, so the bus is free again before this host sends.
    simdrv_advance_us(500);
    // Commands number channels from 1 where achans start at 0, so channels 1 and 2 here are achans
    // 0 and 1, present in both interfaces.
    put(message(extended, 1, 0x7FF, 8, 1), putName);
    put(message(extended, 2, 0x18FF0001u | VCAN_EXT_ID, 3, 2), putName);
    takeEvents(extended, table, summary);

    // Error frames: a node's, and one of our own (its echo is not reported).
    simdrv_advance_us(500);
    simdrv_inject_error_frame(BENCH_BUS, 0);
    put(command(DV_CMD_ERROR_FRAME, 1), putName);
    simdrv_advance_us(100);
    takeEvents(extended, table, summary);

    // Chip states and a statistics report.
    simdrv_set_chip_state(0, 1, VCAN_WARNING | VCAN_ACTIVE, 96, 0, 0);
    // The chip state and the load are set before the two requests below, so that the reports they
    // ask for can show them.
    simdrv_set_bus_load(BENCH_BUS, 1200);
    checkDv(dvBoardStatus(), "dvBoardStatus");
    put(command(DV_CMD_STATISTICS), putName);
    takeEvents(extended, table, summary);

    // Timer ticks, more traffic, and a second report of what came since.
    simdrv_advance_us(17900);
    // The advances so far add up to 20 ms, two periods of the 10 ms timer. With length 1 only the
    // first byte of nodeData, 0A, is sent.
    simdrv_inject_frame(BENCH_BUS, 0x124, 0, 1, nodeData);
    simdrv_advance_us(200);
    takeEvents(extended, table, summary);
    put(command(DV_CMD_STATISTICS), putName);
    takeEvents(extended, table, summary);

    // The queue is drained just before this, as nothing reads events once the measurement has
    // stopped.
    checkDv(dvMeasureStop(), "dvMeasureStop");
    dvShutDown();
    return run;
}

namespace {

int measure(const Arguments &args, const Options &options)
{
    const bool extended = args.has("-x") || args.has("--extended");
    if (!args.operands().empty())
        throw UsageError("measure does not know '" + args.operands().front() + "'");
    // The bench has to be open before runMeasurement asks the driver for its channels.
    openBench(options.registry);
    // The last achan printed, 3 or 1, mirrors the 4 or 2 achans chosen in runMeasurement; change
    // them together.
    std::printf("%s measurement of %s, achans 0 to %d at 500 kbit/s, a timer tick every 10 ms\n",
                extended ? "extended" : "classic", APP_NAME, extended ? 3 : 1);
    const Measurement run = runMeasurement(extended);
    const std::vector<std::vector<std::string>> &table = run.table;
    const MeasureSummary &summary = run.summary;
    printTable(table);
    // The total leaves out the header row and the overrun rows: a table of 22 rows with one
    // overrun holds 20 events.
    std::printf("%lu events: %lu received, %lu transmitted, %lu transmit requests, %lu error frames, "
                "%lu chip states, %lu statistics, %lu timer ticks",
                static_cast<unsigned long>(table.size() - 1 - summary.overruns),
                static_cast<unsigned long>(summary.received), static_cast<unsigned long>(summary.transmitted),
                static_cast<unsigned long>(summary.requests), static_cast<unsigned long>(summary.errorFrames),
                static_cast<unsigned long>(summary.chipStates), static_cast<unsigned long>(summary.statistics),
                static_cast<unsigned long>(summary.ticks));
    if (summary.overruns || summary.unknown)
        std::printf("; %lu overruns, %lu unknown events", static_cast<unsigned long>(summary.overruns),
                    static_cast<unsigned long>(summary.unknown));
    std::printf("\n");
    return 0;
}

} // namespace

// The option names listed here must match those measure() looks up, since both spellings are
// tested there one by one.
const Command measureCommand = {{"measure",
                                 "",
                                 "a measurement as a measurement host runs it",
                                 "A whole measurement as a measurement host runs it, through the dv exports,\n"
                                 "on the bench's virtual clock (the same output on every run): Lyrax's achans\n"
                                 "0 and 1 (-x: the extended interface, dvext, over achans 0 to 3) at\n"
                                 "500 kbit/s with a 10 ms timer; another node's frames, own transmissions,\n"
                                 "error frames, chip states, statistics and timer ticks as the host's events,\n"
                                 "in a table with a summary. Achans without a saved assignment (candrv\n"
                                 "assign) go to the channel of the same table index for the run.\n",
                                 {{"-x", nullptr, "the extended interface (dvext), over four achans", false},
                                  {"--extended", nullptr, "the same as -x", false}},
                                 "",
                                 "candrv measure\ncandrv measure -x"},
                                measure};

} // namespace candrv
