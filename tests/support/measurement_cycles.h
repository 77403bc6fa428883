// Whole measurements as a measurement host runs them, against the simulated
// driver: the classic and the extended interface from the driver's loading
// to shut-down, with traffic from another node, own transmissions and their
// echoes, error frames, chip states, two statistics reports and timer ticks.
// Every event is compared with the record the host must get, byte for byte.
//
// The same cycles run on Linux (the library linked in) and under Wine
// (through the DLL's exports by GetProcAddress), so the calls come through a
// table of function pointers and each outcome goes to the caller's check.
//
// The bench: the default one (driver MVKA, cards 0 and 1 of two channels,
// hardware type 59), with the second channel of each card moved to bus 1:
// table indexes 0 (MVKA0a) and 2 (MVKA1a) on bus 0, 1 (MVKA0b) and 3
// (MVKA1b) on bus 1. "Lyrax" (application id 1) assigns achan i to index i.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/dv_bus_parameters.h"
#include "dv.h"
#include "export_table.h"
#include "ncd.h"
#include "simdrv.h"

namespace cycles {

// The exports the cycles call.
#define CYCLES_EXPORTS(X)                                                                                              \
    X(ncdSetApplConfig)                                                                                                \
    X(dvDriverType)                                                                                                    \
    X(dvGetVersion)                                                                                                    \
    X(dvextGetVersion)                                                                                                 \
    X(dvMeasureInit)                                                                                                   \
    X(dvextMeasureInit)                                                                                                \
    X(dvMeasureStart)                                                                                                  \
    X(dvMeasureStop)                                                                                                   \
    X(dvBoardStatus)                                                                                                   \
    X(dvError)                                                                                                         \
    X(dvShutDown)                                                                                                      \
    X(dvPutCommand)                                                                                                    \
    X(dvextPutCommand)                                                                                                 \
    X(dvGetEvent)                                                                                                      \
    X(dvextGetEvent)                                                                                                   \
    X(dvGetBufferState)

struct Api {
    // The simulated driver's control API.
    decltype(&simdrv_reset) reset;
    decltype(&simdrv_load_default_bench) loadDefaultBench;
    decltype(&simdrv_set_channel_bus) setChannelBus;
    decltype(&simdrv_advance_us) advanceUs;
    decltype(&simdrv_inject_frame) injectFrame;
    decltype(&simdrv_inject_error_frame) injectErrorFrame;
    decltype(&simdrv_set_chip_state) setChipState;
    decltype(&simdrv_set_bus_load) setBusLoad;
    decltype(&simdrv_open_handles) openHandles;
    // The exports.
#define CYCLES_SLOT(name) decltype(&::name) name;
    CYCLES_EXPORTS(CYCLES_SLOT)
#undef CYCLES_SLOT
};

// The cycles' exports, taken from the table of every export.
inline void takeExports(const ExportTable &x, Api *api)
{
#define CYCLES_TAKE(name) api->name = x.name;
    CYCLES_EXPORTS(CYCLES_TAKE)
#undef CYCLES_TAKE
}

// Receives every outcome: ok, and what was checked (with what came).
using Check = void (*)(bool ok, const std::string &what);

// A record whose bytes show which ones the library wrote.
inline DvEvent blankEvent()
{
    DvEvent e;
    std::memset(&e, 0xAB, sizeof e);
    return e;
}

inline DvEvent messageEvent(uint32_t code, uint32_t time, uint16_t channel, uint32_t id, uint8_t dir, uint8_t dlc,
                            const uint8_t *data, uint8_t tid = 0, uint8_t remote = 0, uint8_t flags = 0)
{
    DvEvent e = blankEvent();
    e.code = code;
    e.time = time;
    e.channel = channel;
    e.payload.msg.id = id;
    e.payload.msg.dir = dir;
    e.payload.msg.remote = remote;
    e.payload.msg.dlc = dlc;
    e.payload.msg.tid = tid;
    std::memset(e.payload.msg.data, 0, sizeof e.payload.msg.data);
    if (data)
        std::memcpy(e.payload.msg.data, data, 8);
    if (code == DV_EVENT_EXT_MESSAGE)
        e.payload.msg.flags = flags;
    return e;
}

inline DvEvent errorFrameEvent(uint32_t time, uint16_t channel)
{
    DvEvent e = blankEvent();
    e.code = DV_EVENT_ERROR_FRAME;
    e.time = time;
    e.channel = channel;
    e.errorInfo = 0;
    return e;
}

inline DvEvent chipStateEvent(uint32_t time, uint16_t channel, uint32_t busState, uint8_t tx, uint8_t rx)
{
    DvEvent e = blankEvent();
    e.code = DV_EVENT_CHIP_STATE;
    e.time = time;
    e.channel = channel;
    e.payload.chipState.busState = busState;
    e.payload.chipState.txErrCnt = tx;
    e.payload.chipState.rxErrCnt = rx;
    return e;
}

// Counts: standard data, extended data, standard remote, extended remote,
// error frames, overruns.
inline DvEvent statisticsEvent(uint32_t time, uint16_t channel, const uint32_t (&counts)[6], uint16_t load)
{
    DvEvent e = blankEvent();
    e.code = DV_EVENT_STATISTICS;
    e.time = time;
    e.channel = channel;
    DvEventStatistics &s = e.payload.statistics;
    s.stdData = counts[0];
    s.extData = counts[1];
    s.stdRem = counts[2];
    s.extRem = counts[3];
    s.err = counts[4];
    s.ovr = counts[5];
    s.load = load;
    return e;
}

inline DvEvent timerEvent(uint32_t time)
{
    DvEvent e = blankEvent();
    e.code = DV_EVENT_TIMER;
    e.time = time;
    return e;
}

// The record as text, for the report of a mismatch.
inline std::string describe(const DvEvent &e)
{
    char text[200];
    const uint32_t code = e.code, time = e.time;
    const unsigned channel = e.channel;
    switch (code) {
    case DV_EVENT_MESSAGE:
    case DV_EVENT_EXT_MESSAGE: {
        const DvEventMessage &m = e.payload.msg;
        const uint32_t id = m.id, flags = m.flags;
        std::snprintf(text, sizeof text,
                      "code %u t=%u ch=%u id=%X dir=%u remote=%u dlc=%u tid=%u data=%02X%02X%02X%02X%02X%02X%02X%02X "
                      "flags=%X",
                      code, time, channel, id, m.dir, m.remote, m.dlc, m.tid, m.data[0], m.data[1], m.data[2],
                      m.data[3], m.data[4], m.data[5], m.data[6], m.data[7], flags);
        break;
    }
    case DV_EVENT_CHIP_STATE: {
        const uint32_t busState = e.payload.chipState.busState;
        std::snprintf(text, sizeof text, "code 10 t=%u ch=%u busState=%u tx=%u rx=%u", time, channel, busState,
                      e.payload.chipState.txErrCnt, e.payload.chipState.rxErrCnt);
        break;
    }
    case DV_EVENT_STATISTICS: {
        const DvEventStatistics &s = e.payload.statistics;
        const uint32_t c[6] = {s.stdData, s.extData, s.stdRem, s.extRem, s.err, s.ovr};
        const unsigned load = s.load;
        std::snprintf(text, sizeof text, "code 8 t=%u ch=%u counts %u %u %u %u %u %u load=%u", time, channel, c[0],
                      c[1], c[2], c[3], c[4], c[5], load);
        break;
    }
    default:
        std::snprintf(text, sizeof text, "code %u t=%u ch=%u errorInfo=%X", code, time, channel, unsigned(e.errorInfo));
    }
    return text;
}

// One host's measurement: the calls and the checks.
struct Host {
    const Api &api;
    Check check;
    bool extended;

    void expect(bool ok, const std::string &what) const { check(ok, what); }

    int32_t getEvent(DvEvent *e) const { return extended ? api.dvextGetEvent(e) : api.dvGetEvent(e); }
    int32_t put(const DvCommand &c) const { return extended ? api.dvextPutCommand(&c) : api.dvPutCommand(&c); }

    // The next event must be `want`, every byte of the record.
    void event(const DvEvent &want, const char *what) const
    {
        DvEvent got = blankEvent();
        const int32_t result = getEvent(&got);
        const std::string seen = result == 1 ? describe(got) : "no event, error " + std::to_string(api.dvError());
        expect(result == 1 && std::memcmp(&got, &want, sizeof got) == 0,
               std::string(what) + ": got " + seen + ", want " + describe(want));
    }

    // Nothing (more) to deliver.
    void empty(const char *what) const
    {
        DvEvent got = blankEvent();
        const int32_t result = getEvent(&got);
        const int32_t error = api.dvError();
        const std::string seen = result ? describe(got) : "error " + std::to_string(error);
        expect(result == 0 && error == DV_ERR_QUEUE_EMPTY, std::string(what) + ": nothing waits (got " + seen + ")");
    }

    void command(const DvCommand &c, const char *what) const
    {
        expect(put(c) == 1, std::string(what) + " (error " + std::to_string(api.dvError()) + ")");
    }
};

inline DvCommand transmitCommand(uint32_t code, uint16_t channel, uint32_t id, uint8_t dlc, const uint8_t *data,
                                 uint8_t tid, uint32_t flags = 0)
{
    DvCommand c;
    std::memset(&c, 0, sizeof c);
    c.code = code;
    c.payload.msg.channel = channel;
    c.payload.msg.id = id;
    c.payload.msg.dlc = dlc;
    c.payload.msg.tid = tid;
    std::memcpy(c.payload.msg.data, data, 8);
    c.payload.msg.flags = flags;
    return c;
}

inline DvCommand simpleCommand(uint32_t code, uint16_t channel = 0)
{
    DvCommand c;
    std::memset(&c, 0, sizeof c);
    c.code = code;
    c.payload.msg.channel = channel;
    return c;
}

// Host timer rate 1000: a tick every 10 ms.
constexpr uint16_t TIMER_RATE = 1000;

inline void loadBench(const Api &api)
{
    api.reset();
    api.loadDefaultBench();
    api.setChannelBus(0, 1, 1);
    api.setChannelBus(1, 1, 1);
    api.setBusLoad(0, 250);
    api.setBusLoad(1, 40);
    for (uint32_t achan = 0; achan < 4; achan++)
        api.ncdSetApplConfig("Lyrax", achan, 59, achan / 2, achan % 2);
}

const uint8_t NODE_DATA[8] = {0x0A, 0x0B, 0, 0, 0, 0, 0, 0};
const uint8_t OWN_DATA[8] = {1, 2, 3, 4, 5, 6, 7, 8};

// dvDriverType, dvGetVersion, dvMeasureInit over achans 0 (index 0, bus 0)
// and 1 (index 1, bus 1), then a run, a second run and shut-down. Time
// stamps count in 10 us from each start.
inline void runClassic(const Api &api, Check check)
{
    loadBench(api);
    const Host host{api, check, false};
    host.expect(api.dvDriverType() == DV_DRIVER_TYPE, "dvDriverType");
    DvVersion version;
    std::memset(&version, 0, sizeof version);
    version.appid = 1;
    host.expect(api.dvGetVersion(&version) == 1 && version.driverVersion == 464 && version.word2 == 130 &&
                    version.appid == 0,
                "dvGetVersion for Lyrax");
    const DvChipParams chan1 = dvBusParameters(1), chan2 = dvBusParameters();
    DvMeasureSetup setup = {0, TIMER_RATE};
    host.expect(api.dvMeasureInit(&chan1, &chan2, &setup) == 1, "dvMeasureInit");
    host.expect(api.dvMeasureStart() == 1, "dvMeasureStart");
    host.empty("the start's statistics fix the base");

    // Another node on each bus: on bus 0, a wire at 500 kbit/s, its frame
    // arrives when it has crossed it (132 us); bus 1 is an ideal wire.
    api.advanceUs(1000);
    api.injectFrame(0, 0x123, 0, 2, NODE_DATA);
    api.injectFrame(1, 0x18FEF100 | 0x80000000u, VCAN_REMOTE_FRAME, 8, nullptr);
    api.advanceUs(500);
    host.event(messageEvent(DV_EVENT_MESSAGE, 100, 2, 0x98FEF100, DV_DIR_RECEIVED, 8, nullptr, 0, 1),
               "remote frame of a node, bus 1");
    host.event(messageEvent(DV_EVENT_MESSAGE, 113, 1, 0x123, DV_DIR_RECEIVED, 2, NODE_DATA), "frame of a node, bus 0");

    // Own transmissions: achan 0 reports the request as its frame starts,
    // and each echo comes as its frame ends.
    host.command(transmitCommand(DV_CMD_TRANSMIT, 1, 0x7FF, 8, OWN_DATA, 5), "transmit on achan 0");
    host.command(transmitCommand(DV_CMD_TRANSMIT, 2, 0x100, 1, OWN_DATA, 6), "transmit on achan 1");
    api.advanceUs(300);
    host.event(messageEvent(DV_EVENT_MESSAGE, 150, 1, 0x7FF, DV_DIR_TX_REQUEST, 8, OWN_DATA, 5), "achan 0 request");
    host.event(messageEvent(DV_EVENT_MESSAGE, 150, 2, 0x100, DV_DIR_TRANSMITTED, 1, OWN_DATA, 6), "achan 1 echo");
    host.event(messageEvent(DV_EVENT_MESSAGE, 174, 1, 0x7FF, DV_DIR_TRANSMITTED, 8, OWN_DATA, 5), "achan 0 echo");

    // Error frames: a node's is delivered, the echo of our own is not.
    api.injectErrorFrame(0, 3);
    host.command(simpleCommand(DV_CMD_ERROR_FRAME), "error frame on achan 0");
    api.advanceUs(100);
    host.event(errorFrameEvent(183, 1), "error frame of a node");
    host.empty("own error frame's request and echo are skipped");

    // Chip states of both channels; the node's error frame counts in achan
    // 0's receive counter, and its next frame received takes it back.
    api.setChipState(0, 1, 0x04 | 0x08, 100, 5, 0);
    host.expect(api.dvBoardStatus() == 1, "dvBoardStatus");
    host.event(chipStateEvent(190, 1, DV_BUS_ACTIVE, 0, 1), "chip state of achan 0");
    host.event(chipStateEvent(190, 2, DV_BUS_WARNING, 100, 5), "chip state of achan 1");

    // First statistics report: achan 0's counts since the start, then the
    // chip states that command 8 asks for too.
    api.advanceUs(200);
    host.command(simpleCommand(DV_CMD_STATISTICS), "statistics request");
    host.event(statisticsEvent(210, 1, {2, 0, 0, 0, 2, 0}, 250), "first statistics report");
    host.event(chipStateEvent(210, 1, DV_BUS_ACTIVE, 0, 1), "chip state after the statistics");
    host.event(chipStateEvent(210, 2, DV_BUS_WARNING, 100, 5), "chip state of achan 1 after the statistics");

    // Timer ticks, then the second report counts only what came since.
    api.advanceUs(17900); // 20 ms after the start
    host.event(timerEvent(1000), "timer tick at 10 ms");
    host.event(timerEvent(2000), "timer tick at 20 ms");
    api.injectFrame(0, 0x80000001u, 0, 0, nullptr);
    api.injectFrame(0, 0x80000002u, VCAN_REMOTE_FRAME, 0, nullptr);
    api.advanceUs(500); // 74 bits each, one after the other
    host.event(messageEvent(DV_EVENT_MESSAGE, 2014, 1, 0x80000001u, DV_DIR_RECEIVED, 0, nullptr), "extended frame");
    host.event(messageEvent(DV_EVENT_MESSAGE, 2029, 1, 0x80000002u, DV_DIR_RECEIVED, 0, nullptr, 0, 1),
               "extended remote frame");
    host.command(simpleCommand(DV_CMD_STATISTICS), "second statistics request");
    host.event(statisticsEvent(2050, 1, {0, 1, 0, 1, 0, 0}, 250), "second statistics report");
    host.event(chipStateEvent(2050, 1, DV_BUS_ACTIVE, 0, 0), "chip state after the second statistics");
    host.event(chipStateEvent(2050, 2, DV_BUS_WARNING, 100, 5), "chip state of achan 1 after the second statistics");
    host.empty("the first run is read to the end");
    host.expect(api.dvMeasureStop() == 1, "dvMeasureStop");

    // Stopped: nothing arrives. A second start flushes the queue and starts
    // the clock and the statistics over.
    api.injectFrame(0, 0x200, 0, 0, nullptr);
    host.empty("stopped: off the bus");
    api.advanceUs(3000);
    host.expect(api.dvMeasureStart() == 1, "second dvMeasureStart");
    host.empty("the second start's statistics fix the base again");
    api.advanceUs(50);
    api.injectFrame(0, 0x201, 0, 2, NODE_DATA);
    api.advanceUs(200); // 134 us on the wire
    host.event(messageEvent(DV_EVENT_MESSAGE, 18, 1, 0x201, DV_DIR_RECEIVED, 2, NODE_DATA), "frame in the second run");
    host.command(simpleCommand(DV_CMD_STATISTICS), "statistics in the second run");
    host.event(statisticsEvent(25, 1, {1, 0, 0, 0, 0, 0}, 250), "statistics since the second start");
    host.event(chipStateEvent(25, 1, DV_BUS_ACTIVE, 0, 0), "chip state in the second run");
    host.event(chipStateEvent(25, 2, DV_BUS_WARNING, 100, 5), "chip state of achan 1 in the second run");
    host.expect(api.dvMeasureStop() == 1, "second dvMeasureStop");
    host.expect(api.dvShutDown() == 1, "dvShutDown");
    host.expect(api.openHandles() == 0, "shut-down closes every device");
}

// The extended version query of "Lyrax" (application id 1) that maps
// `nchan` achans into `chips` (cleared).
inline DvExtVersion extVersionQuery(DvExtChip *chips, uint32_t nchan)
{
    std::memset(chips, 0, nchan * sizeof *chips);
    DvExtVersion version;
    std::memset(&version, 0, sizeof version);
    version.flags = DV_EXTVER_APPID | DV_EXTVER_CHIP_TYPES | DV_EXTVER_NCHAN;
    version.appid = 1;
    version.extChipType = chips;
    version.nchan = nchan;
    return version;
}

// dvextGetVersion over four achans, dvextMeasureInit, a run with
// dvextPutCommand and dvextGetEvent, shut-down.
inline void runExtended(const Api &api, Check check)
{
    loadBench(api);
    const Host host{api, check, true};
    host.expect(api.dvDriverType() == DV_DRIVER_TYPE, "dvDriverType");
    DvExtChip chips[4];
    DvExtVersion version = extVersionQuery(chips, 4);
    host.expect(api.dvextGetVersion(&version) == 1 && version.nchan == 4 && chips[3].params.chipType == 1000 &&
                    chips[3].cardType == 511 && chips[3].statusRead == 1,
                "dvextGetVersion maps four achans");
    for (DvExtChip &chip : chips) {
        chip.params = dvBusParameters();
        chip.validFlags |= DV_EXTCHIP_SETUP;
        chip.channelUsed = 1;
    }
    DvMeasureSetup setup = {0, TIMER_RATE};
    host.expect(api.dvextMeasureInit(chips, 4, &setup) == 1 && chips[0].channelInitialised == 1 &&
                    chips[3].channelInitialised == 1,
                "dvextMeasureInit sets up the four achans");
    host.expect(api.dvMeasureStart() == 1, "dvMeasureStart");
    host.empty("the start's statistics fix the base");

    // A node on bus 1 reaches achans 1 and 3.
    api.advanceUs(1000);
    api.injectFrame(1, 0x321, 0, 2, NODE_DATA);
    host.event(messageEvent(DV_EVENT_EXT_MESSAGE, 100, 2, 0x321, DV_DIR_RECEIVED, 2, NODE_DATA), "node frame, achan 1");
    host.event(messageEvent(DV_EVENT_EXT_MESSAGE, 100, 4, 0x321, DV_DIR_RECEIVED, 2, NODE_DATA), "node frame, achan 3");

    // Achan 0 sends with the host's flags (wake-up taken, the rest not);
    // achan 2 receives the frame, achan 0 gets the echo, when it has crossed
    // bus 0's wire (242 us). Achan 3's frame crosses bus 1, an ideal wire,
    // at once; achan 2's error frame follows achan 0's frame and reaches
    // achan 0, and its own echo is skipped.
    host.command(transmitCommand(DV_CMD_EXT_TRANSMIT, 1, 0x55, 8, OWN_DATA, 9, 0xFFFFFFFFu), "transmit with flags");
    host.command(transmitCommand(DV_CMD_TRANSMIT, 4, 0x66, 0, OWN_DATA, 10), "transmit on achan 3");
    host.command(simpleCommand(DV_CMD_ERROR_FRAME, 3), "error frame on achan 2");
    api.advanceUs(500);
    host.event(messageEvent(DV_EVENT_EXT_MESSAGE, 100, 2, 0x66, DV_DIR_RECEIVED, 0, OWN_DATA), "received on achan 1");
    host.event(messageEvent(DV_EVENT_EXT_MESSAGE, 100, 4, 0x66, DV_DIR_TRANSMITTED, 0, OWN_DATA, 10, 0, VCAN_TX),
               "echo on achan 3");
    host.event(messageEvent(DV_EVENT_EXT_MESSAGE, 124, 3, 0x55, DV_DIR_RECEIVED, 8, OWN_DATA), "received on achan 2");
    host.event(messageEvent(DV_EVENT_EXT_MESSAGE, 124, 1, 0x55, DV_DIR_TRANSMITTED, 8, OWN_DATA, 9, 0, VCAN_TX),
               "echo on achan 0");
    host.event(errorFrameEvent(127, 1), "error frame on achan 0");
    host.empty("own error frame's echo is skipped");

    // Statistics and chip states of every channel of the port; achan 2 is
    // error passive, and its error frame counts in achan 0's receive counter.
    api.setChipState(1, 0, 0x02, 130, 0, 0);
    auto extChipStates = [&host](uint32_t time, uint8_t achan0Rx) {
        for (uint16_t channel = 1; channel <= 4; channel++)
            host.event(channel == 3 ? chipStateEvent(time, channel, DV_BUS_PASSIVE, 130, 0)
                                    : chipStateEvent(time, channel, DV_BUS_ACTIVE, 0, channel == 1 ? achan0Rx : 0),
                       ("chip state of achan " + std::to_string(channel - 1)).c_str());
    };
    api.advanceUs(8500); // 10 ms after the start
    host.event(timerEvent(1000), "timer tick at 10 ms");
    host.command(simpleCommand(DV_CMD_STATISTICS), "statistics request");
    host.event(statisticsEvent(1000, 1, {1, 0, 0, 0, 1, 0}, 250), "statistics of achan 0");
    host.event(statisticsEvent(1000, 2, {2, 0, 0, 0, 0, 0}, 40), "statistics of achan 1");
    host.event(statisticsEvent(1000, 3, {1, 0, 0, 0, 1, 0}, 250), "statistics of achan 2");
    host.event(statisticsEvent(1000, 4, {2, 0, 0, 0, 0, 0}, 40), "statistics of achan 3");
    extChipStates(1000, 1);

    // The second report counts what came since the first.
    api.advanceUs(10000);
    host.event(timerEvent(2000), "timer tick at 20 ms");
    api.injectFrame(0, 0x80000010u, VCAN_REMOTE_FRAME, 0, nullptr);
    api.advanceUs(500); // 144 us on the wire
    host.event(
        messageEvent(DV_EVENT_EXT_MESSAGE, 2014, 1, 0x80000010u, DV_DIR_RECEIVED, 0, nullptr, 0, 1, VCAN_REMOTE_FRAME),
        "extended remote frame on achan 0");
    host.event(
        messageEvent(DV_EVENT_EXT_MESSAGE, 2014, 3, 0x80000010u, DV_DIR_RECEIVED, 0, nullptr, 0, 1, VCAN_REMOTE_FRAME),
        "extended remote frame on achan 2");
    host.command(simpleCommand(DV_CMD_STATISTICS), "second statistics request");
    host.event(statisticsEvent(2050, 1, {0, 0, 0, 1, 0, 0}, 250), "second statistics of achan 0");
    host.event(statisticsEvent(2050, 2, {0, 0, 0, 0, 0, 0}, 40), "second statistics of achan 1");
    host.event(statisticsEvent(2050, 3, {0, 0, 0, 1, 0, 0}, 250), "second statistics of achan 2");
    host.event(statisticsEvent(2050, 4, {0, 0, 0, 0, 0, 0}, 40), "second statistics of achan 3");
    extChipStates(2050, 0); // a frame received since takes the counter back
    host.empty("the run is read to the end");
    host.expect(api.dvGetBufferState() == 0, "dvGetBufferState of an empty queue");

    host.expect(api.dvMeasureStop() == 1, "dvMeasureStop");
    host.expect(api.dvShutDown() == 1, "dvShutDown");
    host.expect(api.openHandles() == 0, "shut-down closes every device");
}

} // namespace cycles
