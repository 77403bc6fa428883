// The measurement interface on the default bench (driver MVKA, cards 0 and
// 1 of two channels each, all on bus 0; channel-table indexes 0 to 3 =
// MVKA0a, MVKA0b, MVKA1a, MVKA1b) with the port and the state that set-up
// leaves: achans 0 and 1 on indexes 0 and 1 with init access. Every frame
// written to a device is kept, so a test sees the transmit requests as the
// driver got them.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dll/vdll/dv_state.h"
#include "contract/kernel_abi.h"
#include "services/services_fixture.h"
#include "test_events.h"

// Wraps the driver's device namespace and keeps a copy of every frame that a
// device took.
class WriteTap : public SimDeviceNamespace {
public:
    struct Write {
        std::string path;
        VcanEvent frame;
    };

    void install()
    {
        inner_ = simGetDeviceNamespace();
        simSetDeviceNamespace(this);
    }
    ~WriteTap() override
    {
        if (simGetDeviceNamespace() == this)
            simSetDeviceNamespace(inner_);
    }

    SimDeviceFile *open(const char *path, uint32_t *error) override
    {
        SimDeviceFile *file = inner_->open(path, error);
        return file ? new TapFile(file, path, &writes) : nullptr;
    }

    std::vector<Write> writes;

private:
    class TapFile : public SimDeviceFile {
    public:
        TapFile(SimDeviceFile *inner, std::string path, std::vector<Write> *writes)
            : inner_(inner), path_(std::move(path)), writes_(writes)
        {
        }
        bool ioctl(uint32_t code, void *in, uint32_t inSize, void *out, uint32_t outSize, uint32_t *bytes,
                   uint32_t *error) override
        {
            return inner_->ioctl(code, in, inSize, out, outSize, bytes, error);
        }
        bool read(void *buffer, uint32_t size, uint32_t *bytesRead, uint32_t *error) override
        {
            return inner_->read(buffer, size, bytesRead, error);
        }
        bool write(const void *buffer, uint32_t size, uint32_t *bytesWritten, uint32_t *error) override
        {
            bool ok = inner_->write(buffer, size, bytesWritten, error);
            if (ok && *bytesWritten == sizeof(VcanEvent)) {
                Write w{path_, {}};
                std::memcpy(&w.frame, buffer, sizeof w.frame);
                writes_->push_back(w);
            }
            return ok;
        }

    private:
        std::unique_ptr<SimDeviceFile> inner_;
        std::string path_;
        std::vector<Write> *writes_;
    };

    SimDeviceNamespace *inner_ = nullptr;
};

class DvRunTest : public ServicesTest {
protected:
    void SetUp() override
    {
        ServicesTest::SetUp();
        dvResetState();
        simdrv_load_default_bench();
        tap.install();
        ASSERT_EQ(LoadDriver(), 1);
    }

    void TearDown() override
    {
        if (dvState.portHandle != -1)
            vcanClosePort(dvState.portHandle);
        if (peer != -1)
            vcanClosePort(peer);
        EXPECT_EQ(simdrv_open_handles(), 0);
        ServicesTest::TearDown();
    }

    // The measurement port over `mask` with init access asked on `initMask`,
    // as set-up leaves it; the achans are mapped by mapAchan.
    static void openMeasurementPort(uint32_t mask, uint32_t initMask)
    {
        uint32_t permission = initMask;
        ASSERT_EQ(vcanOpenPort(&dvState.portHandle, "dvtest", mask, &permission, dvState.rxQueueSize,
                               &dvState.rxRing),
                  1);
        dvState.initMask = permission;
    }

    // Achan `achan` on channel-table index `index` of the default bench.
    static void mapAchan(int achan, int index)
    {
        dvState.hwMask[achan] = 1u << index;
        dvState.physIndex[achan] = index;
        dvState.hwType[achan] = 59;
        dvState.hwIndex[achan] = static_cast<uint32_t>(index / 2);
        dvState.hwChannel[achan] = static_cast<uint32_t>(index % 2);
        dvState.appChannelOfPhys[index] = static_cast<uint32_t>(achan + 1);
    }

    // The classic set-up: achans 0 and 1 on MVKA0a and MVKA0b.
    static void classicSetUp()
    {
        mapAchan(0, 0);
        mapAchan(1, 1);
        openMeasurementPort(0x3, 0x3);
    }

    // Another node on the bus: a port on MVKA1b, on the bus.
    void openPeer()
    {
        ASSERT_EQ(vcanOpenPort(&peer, "peer", 0x8, nullptr, 256, &peerRing), 1);
        ASSERT_EQ(vcanActivate(peer, 0x8), 1);
    }

    // Device path of a default-bench channel: its init device, or instance 2.
    static std::string device(int index, bool init = true)
    {
        static const char *const names[] = {"MVKA0a", "MVKA0b", "MVKA1a", "MVKA1b"};
        return ServicesTest::device(names[index], init ? 1 : 2);
    }

    static SimdrvClientState client(int index, bool init = true)
    {
        SimdrvClientState state;
        std::memset(&state, 0, sizeof state);
        simdrv_client_state(device(index, init).c_str(), &state);
        return state;
    }

    static SimdrvChannelState channel(int index)
    {
        SimdrvChannelState state;
        std::memset(&state, 0, sizeof state);
        simdrv_channel_state(index / 2, index % 2, &state);
        return state;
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

    // Puts an event into the queues of a default-bench channel's clients.
    static void inject(int index, const VcanEvent &event) { simdrv_inject_raw_event(index / 2, index % 2, &event); }

    static VcanEvent event(uint8_t tag, uint8_t chanIndex, uint32_t timeStamp = 0)
    {
        return testMessage({tag, chanIndex, 0, 0, 0, 0, timeStamp});
    }

    static VcanEvent statisticStd(uint8_t chanIndex, uint32_t t, uint32_t stdData, uint32_t stdRem, uint32_t err,
                                  uint16_t load)
    {
        VcanEvent e = event(STATISTIC_STD, chanIndex, t);
        e.payload.statisticStd.stdData = stdData;
        e.payload.statisticStd.stdRem = stdRem;
        e.payload.statisticStd.err = err;
        e.payload.statisticStd.load = load;
        return e;
    }

    static VcanEvent statisticExt(uint8_t chanIndex, uint32_t t, uint32_t extData, uint32_t extRem, uint32_t ovr)
    {
        VcanEvent e = event(STATISTIC_EXT, chanIndex, t);
        e.payload.statisticExt.extData = extData;
        e.payload.statisticExt.extRem = extRem;
        e.payload.statisticExt.ovr = ovr;
        return e;
    }

    // The frames written to `path` since the test began.
    std::vector<VcanEvent> written(const std::string &path) const
    {
        std::vector<VcanEvent> frames;
        for (const WriteTap::Write &w : tap.writes)
            if (w.path == path)
                frames.push_back(w.frame);
        return frames;
    }

    WriteTap tap;
    int32_t peer = -1;
    RxRing *peerRing = nullptr;
};
