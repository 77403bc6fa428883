// Every export with bad input, linked in: the cases of bad_input_cases.h on
// a fresh library and bench each, with the port table and the measurement
// state compared before and after.
#include <cstddef>
#include <cstring>
#include <vector>

#include "bad_input_cases.h"
#include "dll/vdll/dv_state.h"
#include "dll/vdll/entry_point.h"
#include "measurement_cycles.h"
#include "services/vcan.h"
#include "sim_fixture.h"

namespace {

const badinput::Exports LINKED = {
    ncdOpenDriver,
    ncdGetDriverConfig,
    ncdCloseDriver,
    ncdSetDebugLevel,
    ncdGetChannelIndex,
    ncdGetChannelMask,
    ncdSetApplConfig,
    ncdGetApplConfig,
    ncdOpenPort,
    ncdClosePort,
    ncdSetChannelMode,
    ncdSetChannelTransceiver,
    ncdSetChannelOutput,
    ncdSetChannelParams,
    ncdSetChannelParamsC200,
    ncdSetChannelBitrate,
    ncdSetChannelAcceptance,
    ncdAddAcceptanceRange,
    ncdRemoveAcceptanceRange,
    ncdResetAcceptance,
    ncdSetReceiveMode,
    ncdSetTimerRate,
    ncdResetClock,
    ncdSetNotification,
    ncdActivateChannel,
    ncdDeactivateChannel,
    ncdTransmit,
    ncdReceive1,
    ncdReceive,
    ncdRequestStatistic,
    ncdRequestChipState,
    ncdFlushTransmitQueue,
    ncdFlushReceiveQueue,
    ncdGetReceiveQueueLevel,
    ncdGetState,
    ncdGetPortInfo,
    ncdGetChannelStatus,
    ncdGetChannelVersion,
    ncdGetErrorString,
    ncdGetEventString,
    dvDriverType,
    dvBoardInit,
    dvDownload,
    dvGetVersion,
    dvextGetVersion,
    CANDRVGetModuleParameters,
    dvMeasureInit,
    dvextMeasureInit,
    dvMeasureStart,
    dvMeasureStop,
    dvBoardStatus,
    dvClearFifo,
    dvErrorChip,
    dvError,
    dvShutDown,
    dvSetTimeHandler,
    dvSetMsTimerHandler,
    dvPutCommand,
    dvextPutCommand,
    dvGetEvent,
    dvextGetEvent,
    dvGetBufferState,
    dvPassEventHandle,
};

struct GTestCheck : badinput::Check {
    const char *name;
    void expect(bool ok, const std::string &what) override { EXPECT_TRUE(ok) << name << ": " << what; }
};

// The open ports (their copies of the channels they were opened over) and
// the measurement state but for the dv error, as bytes. A slot not in use,
// and a port's copy of a channel outside it, hold nothing of the port.
std::vector<uint8_t> snapshot()
{
    std::vector<uint8_t> bytes;
    auto add = [&bytes](const void *p, size_t n) {
        bytes.insert(bytes.end(), static_cast<const uint8_t *>(p), static_cast<const uint8_t *>(p) + n);
    };
    for (int32_t port = 0; port < VCAN_MAX_PORTS; port++) {
        const VcanPort &p = vcanPorts[port];
        add(&port, sizeof port);
        if (!p.inUse)
            continue;
        add(&p, offsetof(VcanPort, channels));
        for (int i = 0; i < CANIO_MAX_CHANNELS; i++)
            if (p.chanMask & (1u << i))
                add(&p.channels[i], sizeof p.channels[i]);
    }
    DvState dv = dvState;
    dv.lastError = 0;
    add(&dv, sizeof dv);
    return bytes;
}

class BadInput : public SimTest {
protected:
    // The default bench: a port over channels 0 and 1 with events waiting,
    // a closed handle, and "Lyrax" measuring on channels 2 and 3.
    badinput::Env setUpEnv()
    {
        vdllResetState();
        simdrv_reset();
        simdrv_load_default_bench();
        EXPECT_EQ(ncdOpenDriver(), VSUCCESS);
        int32_t port = -1, closed = -1;
        uint32_t permission = 0x3;
        EXPECT_EQ(ncdOpenPort(&closed, "closed", 0x1, 0, &permission, 64), VSUCCESS);
        permission = 0x3;
        EXPECT_EQ(ncdOpenPort(&port, "bad", 0x3, 0x3, &permission, 64), VSUCCESS);
        EXPECT_EQ(ncdActivateChannel(port, 0x3), VSUCCESS);
        const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        for (uint32_t id = 1; id <= 3; id++)
            simdrv_inject_frame(0, id, 0, 8, data);

        ncdSetApplConfig("Lyrax", 0, 59, 1, 0);
        ncdSetApplConfig("Lyrax", 1, 59, 1, 1);
        EXPECT_EQ(dvDriverType(), DV_DRIVER_TYPE);
        DvVersion version;
        std::memset(&version, 0, sizeof version);
        version.appid = 1;
        EXPECT_EQ(dvGetVersion(&version), 1);
        const DvChipParams params = cycles::busParameters(0);
        const DvMeasureSetup setup = {0, 1000};
        EXPECT_EQ(dvMeasureInit(&params, &params, &setup), 1);
        EXPECT_EQ(dvMeasureStart(), 1);
        simdrv_advance_ms(30);
        // Closed last, so that no port of the set-up takes its slot.
        EXPECT_EQ(ncdClosePort(closed), VSUCCESS);
        return badinput::Env{LINKED, port, closed, 4};
    }
};

TEST_F(BadInput, EveryExport)
{
    for (const badinput::Case &c : badinput::CASES) {
        const badinput::Env env = setUpEnv();
        const std::vector<uint8_t> before = snapshot();
        GTestCheck check;
        check.name = c.name;
        c.run(env, check);
        if (c.keepsState) {
            EXPECT_TRUE(snapshot() == before) << c.name << ": the port table or the measurement state changed";
        }
        dvShutDown();
        vcanResetState();
        EXPECT_EQ(simdrv_open_handles(), 0) << c.name;
    }
}

} // namespace
