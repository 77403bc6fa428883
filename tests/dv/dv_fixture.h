// The measurement interface as a host meets it, on a bench with the
// hardware types the interface treats apart: driver "MVKD" with six cards,
// all channels on bus 0, every card index 0 (the first card of its type).
//
//   table index  device   card  hwType  hwChannel
//   0            MVKD0a   0     2       0          (firmware checked)
//   1            MVKD0b   0     2       1
//   2            MVKD1a   1     40      0
//   3            MVKD2a   2     42      0          (card type by version)
//   4            MVKD3a   3     48      0
//   5            MVKD4a   4     8       0
//   6            MVKD4b   4     8       1
//   7            MVKD5a   5     59      0          (a type of no table)
//
// Each test starts with a fresh interface state, no message box and the
// bench loaded; nothing is assigned and the driver is not loaded yet. The
// frames written to a device (writes, from the driver's log) show the
// transmit requests as the driver got them. The measurement port is closed
// when the test ends.
#pragma once

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "tools/dv_bus_parameters.h"
#include "dll/dv_state.h"
#include "dv.h"
#include "ncd.h"
#include "services/services_fixture.h"
#include "test_events.h"

// The frames that a device took, from the driver's log of device calls.
class DeviceWrites {
public:
    struct Write {
        std::string path;
        VcanEvent frame;
    };

    // Forgets the frames written so far.
    void clear() { from_ = simdrv_call_count(); }

    std::vector<Write> all() const
    {
        std::vector<Write> writes;
        for (int i = from_; i < simdrv_call_count(); i++) {
            SimdrvCall call;
            Write w{{}, {}};
            if (simdrv_call(i, &call, &w.frame, sizeof w.frame) == sizeof w.frame && call.op == SIMDRV_OP_WRITE &&
                call.done) {
                w.path = call.path;
                writes.push_back(w);
            }
        }
        return writes;
    }
    size_t size() const { return all().size(); }
    bool empty() const { return all().empty(); }

private:
    int from_ = 0;
};

class DvTest : public ServicesTest {
protected:
    enum BenchChannel { KORVIX_A, KORVIX_B, TYPE40, TYPE42, TYPE48, TYPE8_A, TYPE8_B, OTHER, BENCH_CHANNELS };

    struct BenchEntry {
        int card;
        int ch;
        uint32_t hwType;
        uint32_t hwChannel;
        const char *device;
    };
    static const BenchEntry &bench(int channel)
    {
        static const BenchEntry entries[BENCH_CHANNELS] = {
            {0, 0, 2, 0, "MVKD0a"},  {0, 1, 2, 1, "MVKD0b"}, {1, 0, 40, 0, "MVKD1a"}, {2, 0, 42, 0, "MVKD2a"},
            {3, 0, 48, 0, "MVKD3a"}, {4, 0, 8, 0, "MVKD4a"}, {4, 1, 8, 1, "MVKD4b"},  {5, 0, 59, 0, "MVKD5a"},
        };
        return entries[channel];
    }

    void SetUp() override
    {
        ServicesTest::SetUp();
        writes.clear();
        dvResetState();
        simdrv_clear_message_boxes();
        simdrv_set_message_box_answer(1);
        loadBench();
    }

    // The measurement port goes with the test, so that no device of the
    // bench is left open for the next test or the end of the process.
    void TearDown() override
    {
        dvClosePort();
        ServicesTest::TearDown();
    }

    virtual void loadBench()
    {
        simdrv_add_driver_entry("MVKD", "MVKD", 8, 1, -1);
        const int cards[][2] = {{2, 2}, {40, 1}, {42, 1}, {48, 1}, {8, 2}, {59, 1}}; // hwType, channels
        for (int card = 0; card < 6; card++)
            simdrv_add_card("MVKD", card, static_cast<uint32_t>(cards[card][0]), 0, cards[card][1]);
    }

    // The assignment of `achan` of `app` to a bench channel, written as a
    // configuration tool does.
    static void assign(const char *app, int achan, int channel)
    {
        const BenchEntry &b = bench(channel);
        assignIdentity(app, achan, b.hwType, 0, b.hwChannel);
    }
    static void assignIdentity(const char *app, int achan, uint32_t hwType, uint32_t hwIndex, uint32_t hwChannel)
    {
        ASSERT_EQ(ncdSetApplConfig(app, achan, hwType, hwIndex, hwChannel), VSUCCESS);
    }
    // "Lyrax" achans 0 and 1 (the classic channels).
    static void assignClassic(int channel0 = KORVIX_A, int channel1 = KORVIX_B)
    {
        assign("Lyrax", 0, channel0);
        assign("Lyrax", 1, channel1);
    }
    // "Lyrax" achan i on bench channel i, for every bench channel.
    static void assignAll()
    {
        for (int achan = 0; achan < BENCH_CHANNELS; achan++)
            assign("Lyrax", achan, achan);
    }

    // dvDriverType, then dvGetVersion for `appid` (1 = "Lyrax"); the result of
    // dvGetVersion.
    static int32_t queryVersion(uint32_t appid = 1, DvVersion *out = nullptr)
    {
        EXPECT_EQ(dvDriverType(), DV_DRIVER_TYPE);
        DvVersion v = {};
        v.appid = appid;
        int32_t ok = dvGetVersion(&v);
        if (out)
            *out = v;
        return ok;
    }

    // dvDriverType, then dvextGetVersion for `appid` describing the hardware
    // in `chips` (flags 0x01 | 0x08 | 0x10, nchan = its size).
    static int32_t queryExtVersion(std::vector<DvExtChip> &chips, uint32_t appid = 1, DvExtVersion *out = nullptr)
    {
        EXPECT_EQ(dvDriverType(), DV_DRIVER_TYPE);
        DvExtVersion v = {};
        v.flags = DV_EXTVER_APPID | DV_EXTVER_CHIP_TYPES | DV_EXTVER_NCHAN;
        v.appid = appid;
        v.extChipType = chips.empty() ? nullptr : chips.data();
        v.nchan = static_cast<int32_t>(chips.size());
        int32_t ok = dvextGetVersion(&v);
        if (out)
            *out = v;
        return ok;
    }

    // Bus parameters. The defaults: 500 kbit/s (btr0 0x00, btr1 0x1C), both
    // filters as given (acceptanceMode 2), open masks.
    static DvChipParams chip1000(uint8_t btr0 = 0x00, uint8_t btr1 = 0x1C, uint32_t acceptanceMode = DV_ACCEPT_BOTH)
    {
        return dvBusParameters(0, btr0, btr1, acceptanceMode);
    }
    static DvChipParams chip527(uint8_t btr0 = 0x00, uint8_t btr1 = 0x1C)
    {
        DvChipParams p = {};
        p.chipType = DV_CHIP_527;
        p.btr0 = btr0;
        p.btr1 = btr1;
        p.outputMode = 1; // normal
        return p;
    }
    // A record of the extended interface that asks for its set-up.
    static DvExtChip extChip(const DvChipParams &p = chip1000())
    {
        DvExtChip r = {};
        r.params = p;
        r.validFlags = DV_EXTCHIP_SETUP;
        r.channelUsed = 1;
        return r;
    }

    static int32_t measureInit(const DvChipParams &chan1, const DvChipParams &chan2, uint16_t timerRate = 0)
    {
        DvMeasureSetup setup = {};
        setup.timerRate = timerRate;
        return dvMeasureInit(&chan1, &chan2, &setup);
    }
    static int32_t extMeasureInit(std::vector<DvExtChip> &chips, int32_t nchan = -1, uint16_t timerRate = 0)
    {
        DvMeasureSetup setup = {};
        setup.timerRate = timerRate;
        return dvextMeasureInit(chips.data(), nchan < 0 ? static_cast<int32_t>(chips.size()) : nchan, &setup);
    }

    // A classic measurement set up on KORVIX_A and KORVIX_B ("Lyrax").
    static void classicMeasurement(const DvChipParams &chan1 = chip1000(), const DvChipParams &chan2 = chip1000())
    {
        assignClassic();
        ASSERT_EQ(queryVersion(), 1);
        ASSERT_EQ(measureInit(chan1, chan2), 1);
    }
    // An extended measurement over every bench channel ("Lyrax", achan i on
    // bench channel i), each record asking for its set-up with `p`.
    static std::vector<DvExtChip> extMeasurement(const DvChipParams &p = chip1000())
    {
        assignAll();
        std::vector<DvExtChip> chips(BENCH_CHANNELS, extChip(p));
        EXPECT_EQ(queryExtVersion(chips), 1);
        EXPECT_EQ(extMeasureInit(chips), 1);
        return chips;
    }

    // The dv error back to none, which no export does, so that the next
    // failure shows its own reason.
    static void clearError() { dvState.lastError = 0; }
    // Ports opened since the test began (or the trace was cleared).
    static int portOpens() { return tracePrefixCount("vcanOpenPort app="); }
    // Whether the measurement port is open: it holds the only devices open.
    static bool portOpen() { return simdrv_open_handles() > 0; }
    // Whether the port-to-ring table holds a ring of any port.
    static bool anyRing()
    {
        for (int32_t port = 0; port < MPX_MAX_PORTS; port++)
            if (portRxRing(port))
                return true;
        return false;
    }
    // The transceiver types the driver reports for the two classic channels
    // (with bus power), taken up by a start as a host's next run would.
    static void reportTransceivers(uint32_t type0, uint32_t type1)
    {
        simdrv_set_channel_info(bench(KORVIX_A).card, bench(KORVIX_A).ch, nullptr, type0, 0x20, 0);
        simdrv_set_channel_info(bench(KORVIX_B).card, bench(KORVIX_B).ch, nullptr, type1, 0x20, 0);
        ASSERT_EQ(dvMeasureStart(), 1);
    }

    // The mapping of the extended query as a port over it shows it: an
    // extended set-up of `nchan` achans asking for every channel, on the bus,
    // the start's own statistics gone.
    static void startExtended(int32_t nchan)
    {
        std::vector<DvExtChip> chips(static_cast<size_t>(nchan), extChip());
        ASSERT_EQ(extMeasureInit(chips), 1);
        ASSERT_EQ(dvMeasureStart(), 1);
        dvClearFifo();
    }
    // The bench channel whose device took a transmission of `achan`
    // (dvextPutCommand, or dvPutCommand for achans 0 and 1), -1 for none.
    // Its echoes are dropped.
    int transmitsTo(int achan, bool extended = true)
    {
        writes.clear();
        DvCommand cmd;
        std::memset(&cmd, 0, sizeof cmd);
        cmd.code = DV_CMD_TRANSMIT;
        cmd.payload.msg.channel = static_cast<uint16_t>(achan + 1);
        const int32_t sent = extended ? dvextPutCommand(&cmd) : dvPutCommand(&cmd);
        dvClearFifo();
        const std::vector<DeviceWrites::Write> taken = writes.all();
        if (sent != 1 || taken.size() != 1)
            return -1;
        for (int channel = 0; channel < BENCH_CHANNELS; channel++)
            if (taken[0].path.rfind("\\\\.\\" + std::string(bench(channel).device) + ".", 0) == 0)
                return channel;
        return -1;
    }
    // The host channel dvextGetEvent gives an event of bench channel
    // `channel`; 0xFFFF when none arrives.
    static uint16_t hostChannelOf(int channel)
    {
        inject(channel, event(CHIP_STATE, static_cast<uint8_t>(channel)));
        DvEvent e = {};
        return dvextGetEvent(&e) == 1 ? e.channel : 0xFFFF;
    }

    // Device path of a bench channel's instance (1 = the init device).
    static std::string device(int channel, int instance = 1)
    {
        return "\\\\.\\" + std::string(bench(channel).device) +
               (instance == 1 ? std::string(".init") : "." + std::to_string(instance));
    }
    // The driver-side client of the measurement port on a bench channel
    // (the one registered under the application's name): its init device,
    // else the lowest ordinary instance.
    static SimdrvClientState portClient(int channel, std::string *path = nullptr)
    {
        SimdrvClientState state = {};
        for (int instance = 1; instance <= 127; instance++) {
            if (simdrv_client_state(device(channel, instance).c_str(), &state) &&
                std::strcmp(state.appName, dvState.appName) == 0) {
                if (path)
                    *path = device(channel, instance);
                return state;
            }
        }
        ADD_FAILURE() << "no client of the measurement port on " << bench(channel).device;
        return state;
    }
    // Puts `event` unchanged into the queue of every client of a bench
    // channel (the measurement port's among them).
    static void inject(int channel, const VcanEvent &event)
    {
        simdrv_inject_raw_event(bench(channel).card, bench(channel).ch, &event);
    }
    static SimdrvChannelState channelState(int channel)
    {
        SimdrvChannelState state = {};
        EXPECT_EQ(simdrv_channel_state(bench(channel).card, bench(channel).ch, &state), 1);
        return state;
    }

    struct Box {
        std::string text;
        std::string title;
        uint32_t style;
    };
    // The message boxes shown, through the control API a host has.
    static std::vector<Box> boxes()
    {
        std::vector<Box> shown;
        for (int i = 0; i < simdrv_message_box_count(); i++) {
            char text[256];
            char title[64];
            Box box = {"", "", 0};
            EXPECT_EQ(simdrv_message_box(i, text, sizeof text, title, sizeof title, &box.style), 1);
            box.text = text;
            box.title = title;
            shown.push_back(box);
        }
        return shown;
    }

    // The codes of the requests a device received, in order, of those in
    // `codes`.
    static std::vector<uint32_t> requestsOf(const std::string &path, std::initializer_list<uint32_t> codes)
    {
        std::vector<uint32_t> seen;
        for (int i = 0, n = simdrv_request_count(path.c_str()); i < n; i++) {
            uint32_t code = simdrv_request_code(path.c_str(), i);
            for (uint32_t c : codes)
                if (c == code)
                    seen.push_back(code);
        }
        return seen;
    }

    // The frames written to `path` since the test began.
    std::vector<VcanEvent> written(const std::string &path) const
    {
        std::vector<VcanEvent> frames;
        for (const DeviceWrites::Write &w : writes.all())
            if (w.path == path)
                frames.push_back(w.frame);
        return frames;
    }

    static VcanEvent event(uint8_t tag, uint8_t chanIndex, uint32_t timeStamp = 0)
    {
        return testMessage({tag, chanIndex, 0, 0, 0, 0, timeStamp});
    }

    DeviceWrites writes;
};
