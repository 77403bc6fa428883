// The port-level ncd exports: their result rules, the null pointers they
// refuse, the bit-timing exports as they reach the driver, and the
// port-to-ring table that ncdOpenPort and ncdClosePort keep.
#include <functional>

#include "services/vcan.h"
#include "ncd_fixture.h"

namespace {

class NcdPorts : public NcdTest {};

// Device path of the first channel's init access; its request count shows whether a bit timing was
// sent to the driver.
const std::string INIT0 = "\\\\.\\MVKA0a.init";

TEST_F(NcdPorts, ResultRulesOnABadPortHandle)
{
    const int32_t bad = 7; // never opened
    const VcanChipParams bt = {500000, 1, 4, 3, 1};
    const VcanAcceptance filter = {0x123, 0x7FF};
    const VcanEvent frame = message(TX_MSG, 0, 0x123, 2);
    void *event = nullptr;
    VcanEvent buffer[4];
    int32_t level = 5;

    // status-or-state and pass-through give VERR_INVALID_PORT, flag gives
    // VERROR, always-VSUCCESS gives VSUCCESS; the state is 118 after each.
    const struct {
        const char *call;
        std::function<int()> run;
        int result;
    } cases[] = {
        {"ncdSetChannelMode", [&] { return ncdSetChannelMode(bad, 1, 1, 0); }, VERR_INVALID_PORT},
        {"ncdSetChannelTransceiver", [&] { return ncdSetChannelTransceiver(bad, 1, 0, 1, 0); }, VERR_INVALID_PORT},
        {"ncdSetChannelOutput", [&] { return ncdSetChannelOutput(bad, 1, 0); }, VERR_INVALID_PORT},
        {"ncdSetChannelParams", [&] { return ncdSetChannelParams(bad, 1, &bt); }, VERR_INVALID_PORT},
        {"ncdSetChannelParamsC200", [&] { return ncdSetChannelParamsC200(bad, 1, 0x00, 0x14); }, VERR_INVALID_PORT},
        {"ncdSetChannelBitrate", [&] { return ncdSetChannelBitrate(bad, 1, 500000); }, VERR_INVALID_PORT},
        {"ncdSetChannelAcceptance", [&] { return ncdSetChannelAcceptance(bad, 1, &filter); }, VERR_INVALID_PORT},
        {"ncdAddAcceptanceRange", [&] { return ncdAddAcceptanceRange(bad, 1, 0x100, 0x1FF); }, VERR_INVALID_PORT},
        {"ncdRemoveAcceptanceRange", [&] { return ncdRemoveAcceptanceRange(bad, 1, 0x100, 0x1FF); }, VERR_INVALID_PORT},
        {"ncdResetAcceptance", [&] { return ncdResetAcceptance(bad, 1, 0); }, VERR_INVALID_PORT},
        {"ncdSetTimerRate", [&] { return ncdSetTimerRate(bad, 1000); }, VERR_INVALID_PORT},
        {"ncdResetClock", [&] { return ncdResetClock(bad); }, VERR_INVALID_PORT},
        {"ncdSetNotification", [&] { return ncdSetNotification(bad, &event, 1); }, VERR_INVALID_PORT},
        {"ncdActivateChannel", [&] { return ncdActivateChannel(bad, 1); }, VERR_INVALID_PORT},
        {"ncdDeactivateChannel", [&] { return ncdDeactivateChannel(bad, 1); }, VERR_INVALID_PORT},
        {"ncdTransmit", [&] { return ncdTransmit(bad, 1, &frame); }, VERR_INVALID_PORT},
        {"ncdRequestStatistic", [&] { return ncdRequestStatistic(bad, 1); }, VERR_INVALID_PORT},
        {"ncdRequestChipState", [&] { return ncdRequestChipState(bad, 1); }, VERR_INVALID_PORT},
        {"ncdClosePort", [&] { return ncdClosePort(bad); }, VERROR},
        {"ncdSetReceiveMode", [&] { return ncdSetReceiveMode(bad, 1, 2); }, VERROR},
        {"ncdGetPortInfo", [&] { return ncdGetPortInfo(bad, nullptr); }, VERROR},
        {"ncdFlushTransmitQueue", [&] { return ncdFlushTransmitQueue(bad, 1); }, VSUCCESS},
        {"ncdFlushReceiveQueue", [&] { return ncdFlushReceiveQueue(bad); }, VSUCCESS},
        {"ncdGetReceiveQueueLevel", [&] { return ncdGetReceiveQueueLevel(bad, &level); }, VSUCCESS},
    };
    // This port takes no part in the cases; it exists so that a successful call can set the state
    // back to 0.
    const int32_t good = openPort(0x1);
    for (const auto &c : cases) {
        // Without this reset the 118 left by one case would satisfy the state check of the next,
        // even if that call had set nothing.
        ASSERT_EQ(ncdResetClock(good), VSUCCESS); // the state is 0 before each call
        EXPECT_EQ(c.run(), c.result) << c.call;
        EXPECT_EQ(ncdGetState(0), VERR_INVALID_PORT) << c.call;
    }
    // The level started as 5: the export overwrites it with -1 although it returns VSUCCESS, so -1
    // is the caller's only sign in the output that the handle was bad.
    EXPECT_EQ(level, -1);

    // The receive functions answer from the port-to-ring table alone.
    VcanEvent *out = &buffer[0];
    int32_t count = 4;
    EXPECT_EQ(ncdReceive1(bad, &out), VERROR);
    EXPECT_EQ(out, &buffer[0]) << "not written";
    EXPECT_EQ(ncdReceive(bad, 0, 0, &count, buffer), VERR_NOT_IMPLEMENTED);
}

TEST_F(NcdPorts, NullPointersAreRefused)
{
    // The port holds init access on channel 0, so a refusal below comes from the null pointer and
    // not from a missing permission.
    const int32_t port = openPort(0x1, 0x1);
    const struct {
        const char *call;
        std::function<int()> run;
        int result;
        int state; // -1: not looked at
    } cases[] = {
        // the export itself would dereference these
        {"ncdSetChannelParams", [&] { return ncdSetChannelParams(port, 1, nullptr); }, VERR_WRONG_PARAMETER, -1},
        {"ncdGetReceiveQueueLevel", [&] { return ncdGetReceiveQueueLevel(port, nullptr); }, VERR_WRONG_PARAMETER, -1},
        {"ncdReceive1", [&] { return ncdReceive1(port, nullptr); }, VERR_WRONG_PARAMETER, -1},
        {"ncdOpenPort",
         [&] {
             // Port and masks are valid here; only the pointer for the permission mask is null.
             int32_t p = -1;
             return ncdOpenPort(&p, "x", 0x2, 0, nullptr, 64);
         },
         VERR_WRONG_PARAMETER, -1},
        // the service refuses them: status-or-state shows the reason...
        {"ncdTransmit", [&] { return ncdTransmit(port, 1, nullptr); }, VERR_WRONG_PARAMETER, VERR_WRONG_PARAMETER},
        {"ncdSetChannelAcceptance", [&] { return ncdSetChannelAcceptance(port, 1, nullptr); }, VERR_WRONG_PARAMETER,
         VERR_WRONG_PARAMETER},
        {"ncdSetNotification", [&] { return ncdSetNotification(port, nullptr, 1); }, VERR_WRONG_PARAMETER,
         VERR_WRONG_PARAMETER},
        // ...and the flag exports leave it in the state
        {"ncdGetChannelVersion",
         [&] {
             uint32_t a = 0, b = 0;
             return ncdGetChannelVersion(0, &a, &b, nullptr);
         },
         VERROR, VERR_WRONG_PARAMETER},
        {"ncdGetDriverConfig", [&] { return ncdGetDriverConfig(nullptr, nullptr); }, VERROR, -1},
        {"ncdSetApplConfig", [&] { return ncdSetApplConfig(nullptr, 0, 59, 0, 0); }, VERROR, -1},
        {"ncdGetApplConfig", [&] { return ncdGetApplConfig(nullptr, 0, nullptr, nullptr, nullptr); }, VERROR, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.run(), c.result) << c.call;
        // Exports that check the pointer themselves are listed with -1, and the state is then not
        // compared.
        if (c.state >= 0) {
            EXPECT_EQ(ncdGetState(0), c.state) << c.call;
        }
    }

    // a null status record is refused without a status of its own: the
    // reason of the call before stays readable
    EXPECT_EQ(ncdClosePort(9), VERROR);
    EXPECT_EQ(ncdGetChannelStatus(0, nullptr), VERROR);
    EXPECT_EQ(ncdGetState(0), VERR_INVALID_PORT);
}

TEST_F(NcdPorts, BitTimingReachesTheDriverOnlyWhenTheClockFits)
{
    const int32_t port = openPort(0x1, 0x1);
    SimdrvChannelState s;

    // An accepted timing needs a whole prescaler: 8000000 = bit rate * (1 + tseg1 + tseg2) *
    // prescaler. For 100000 with 12 and 7 that is 20 quanta and a prescaler of 4; for 10000 it is
    // 40; for 125000 with 4 and 3 it is 8 quanta and a prescaler of 8.
    const struct {
        const char *what;
        std::function<int()> run;
        // The register pair 41/9C decodes as follows. 0x41 holds sjw - 1 = 1 in its top two bits
        // and prescaler - 1 = 1 below, so both are 2. 0x9C has the top bit set for three samples,
        // then tseg2 - 1 = 1 and tseg1 - 1 = 12. That makes 1 + 13 + 2 = 16 quanta, and 8000000 /
        // (2 * 16) = 250000.
        uint32_t bitRate, sjw, tseg1, tseg2, sam;
    } accepted[] = {
        {"bit rate 1000000", [&] { return ncdSetChannelBitrate(port, 1, 1000000); }, 1000000, 1, 4, 3, 1},
        {"bit rate 100000", [&] { return ncdSetChannelBitrate(port, 1, 100000); }, 100000, 1, 12, 7, 1},
        {"bit rate 10000", [&] { return ncdSetChannelBitrate(port, 1, 10000); }, 10000, 1, 12, 7, 1},
        {"C200 41/9C", [&] { return ncdSetChannelParamsC200(port, 1, 0x41, 0x9C); }, 250000, 2, 13, 2, 3},
        {"params 125000",
         [&] {
             const VcanChipParams bt = {125000, 2, 4, 3, 3};
             return ncdSetChannelParams(port, 1, &bt);
         },
         125000, 2, 4, 3, 3},
    };
    for (const auto &c : accepted) {
        EXPECT_EQ(c.run(), VSUCCESS) << c.what;
        // The values are read back from the simulated channel, not from the library, so they show
        // what arrived at the driver.
        ASSERT_EQ(simdrv_channel_state(0, 0, &s), 1);
        EXPECT_EQ(s.bitRate, c.bitRate) << c.what;
        EXPECT_EQ(s.sjw, c.sjw) << c.what;
        EXPECT_EQ(s.tseg1, c.tseg1) << c.what;
        EXPECT_EQ(s.tseg2, c.tseg2) << c.what;
        EXPECT_EQ(s.sam, c.sam) << c.what;
    }

    // The accepted timings above went through the same init device; clearing the log makes the
    // count below cover the refused ones alone.
    simdrv_clear_logs();
    const struct {
        const char *what;
        std::function<int()> run;
    } refused[] = {
        {"bit rate 5000 (prescaler 80)", [&] { return ncdSetChannelBitrate(port, 1, 5000); }},
        {"bit rate 4999", [&] { return ncdSetChannelBitrate(port, 1, 4999); }},
        {"bit rate 1000001", [&] { return ncdSetChannelBitrate(port, 1, 1000001); }},
        {"bit rate 300000", [&] { return ncdSetChannelBitrate(port, 1, 300000); }},
        {"params 300000 4/3",
         [&] {
             // Eight quanta at 300000 need 2400000 per second, and 8000000 / 2400000 is no whole
             // number.
             const VcanChipParams bt = {300000, 1, 4, 3, 1};
             return ncdSetChannelParams(port, 1, &bt);
         }},
        {"params bit rate 0",
         [&] {
             // A bit rate of 0 must be turned away before it can become a divisor.
             const VcanChipParams bt = {0, 1, 4, 3, 1};
             return ncdSetChannelParams(port, 1, &bt);
         }},
        // 537870912 * 8 wraps to 8000000 in 32 bits
        {"params 537870912 4/3",
         [&] {
             // The true product is 4302967296. After a 32-bit wrap it would look like an exact fit
             // with prescaler 1, so the check has to reject the value before or without wrapping.
             const VcanChipParams bt = {537870912u, 1, 4, 3, 1};
             return ncdSetChannelParams(port, 1, &bt);
         }},
    };
    for (const auto &c : refused)
        EXPECT_EQ(c.run(), VERR_WRONG_PARAMETER) << c.what;
    EXPECT_EQ(simdrv_request_count(INIT0.c_str()), 0) << "no request for a refused timing";
    ASSERT_EQ(simdrv_channel_state(0, 0, &s), 1);
    // 125000 is the last accepted entry, still in force because no refused call changed it. A new
    // entry at the end of the accepted table changes this number too.
    EXPECT_EQ(s.bitRate, 125000u);
}

// A driver whose channels may not carry the timer: its ports have none.
class NcdWithoutTimer : public NcdTest {
    void loadBench() override
    {
        simdrv_add_driver_entry("NOTIMER", "NOTIMER", 1, 0, 0);
        simdrv_add_card("NOTIMER", 0, 59, 0, 1);
    }
};

TEST_F(NcdWithoutTimer, StatusOrStateWithoutAStatusIsVERROR)
{
    const int32_t port = openPort(0x1);
    // The request fails without any status being recorded. Status-or-state exports return the
    // state when there is one, and fall back to VERROR when the state is still VSUCCESS, as the
    // next line confirms.
    EXPECT_EQ(ncdSetTimerRate(port, 1000), VERROR);
    EXPECT_EQ(ncdGetState(port), VSUCCESS);
}

TEST_F(NcdPorts, OpenAndCloseKeepThePortToRingTable)
{
    clearTrace();
    uint32_t granted = 0;
    // The port covers channels 0 and 1 but asks for init access on channel 0 only, so the granted
    // mask is 0x1 and not 0x3.
    const int32_t a = openPort(0x3, 0x1, &granted);
    EXPECT_EQ(granted, 0x1u);
    EXPECT_EQ(traceCount("ncdOpenPort\n"), 1);
    ASSERT_GE(a, 0);
    EXPECT_NE(portRxRing(a), nullptr);

    // the init device of channel 0 is held by port a: port b gets channel 0
    // through an ordinary instance, and the open still succeeds
    const int32_t b = openPort(0x1, 0x1, &granted);
    EXPECT_EQ(granted, 0u);
    // Both ports include channel 0, yet each has a receive ring of its own.
    EXPECT_NE(portRxRing(b), portRxRing(a));

    EXPECT_EQ(ncdClosePort(a), VSUCCESS);
    EXPECT_EQ(portRxRing(a), nullptr);
    // Closing one port clears only its own table entry; the other port keeps its ring.
    EXPECT_NE(portRxRing(b), nullptr);
    EXPECT_EQ(ncdClosePort(b), VSUCCESS);
    EXPECT_EQ(simdrv_open_handles(), 0);
    // The two handles lie just outside the table, whose valid indexes run from 0 to MPX_MAX_PORTS
    // - 1; the look-up answers null instead of reading past either end.
    EXPECT_EQ(portRxRing(-1), nullptr);
    EXPECT_EQ(portRxRing(MPX_MAX_PORTS), nullptr);
}

// A port that exists keeps its ring, also when a channel of its mask failed
// to open: what its open channels receive reaches the application.
TEST_F(NcdPorts, APartlyOpenedPortKeepsItsRingAndReceives)
{
    simdrv_unplug_card(1); // channel 2's card is gone
    int32_t port = -1;
    uint32_t permission = 0xF0;
    EXPECT_EQ(ncdOpenPort(&port, "x", 0x5, 0x5, &permission, 64), VERROR);
    EXPECT_EQ(ncdGetState(port), VERR_HW_NOT_PRESENT);
    EXPECT_EQ(permission, 0x1u) << "written in every case: channel 0, opened with init access";
    ASSERT_GE(port, 0);
    ASSERT_NE(portRxRing(port), nullptr);
    ASSERT_EQ(ncdActivateChannel(port, 0x1), VSUCCESS);

    const int32_t sender = openPort(0x2);
    ASSERT_EQ(ncdActivateChannel(sender, 0x2), VSUCCESS);
    const VcanEvent frame = message(TX_MSG, 0, 0x321, 1);
    ASSERT_EQ(ncdTransmit(sender, 0x2, &frame), VSUCCESS);
    simdrv_advance_us(1000); // it crosses the wire
    VcanEvent *out = nullptr;
    ASSERT_EQ(ncdReceive1(port, &out), VSUCCESS);
    EXPECT_EQ(out->tag, RX_MSG);
    EXPECT_EQ(field(out->payload.msg.id), 0x321u);

    EXPECT_EQ(ncdClosePort(port), VSUCCESS);
    EXPECT_EQ(portRxRing(port), nullptr);
    EXPECT_EQ(ncdClosePort(sender), VSUCCESS);
    EXPECT_EQ(simdrv_open_handles(), 0);
}

// The permission mask handed back names exactly the channels opened with
// init access: none outside the port's mask, none whose init open failed.
TEST_F(NcdPorts, PermissionMaskNamesExactlyTheChannelsGrantedInitAccess)
{
    // The expected grant is the overlap of both masks as long as no other port holds the init
    // device: 0x3 and 0x2 give 0x2, and 0xFFFFFFFF on a port over 0x1 gives 0x1.
    const struct {
        uint32_t mask, initMask, granted;
    } cases[] = {
        {0x1, 0xFFFFFFFFu, 0x1},
        {0x3, 0x2, 0x2},
        {0x3, 0x0, 0x0},
        {0xF, 0x5, 0x5},
    };
    for (const auto &c : cases) {
        uint32_t granted = 0xDEAD;
        const int32_t port = openPort(c.mask, c.initMask, &granted);
        EXPECT_EQ(granted, c.granted) << std::hex << c.mask << " " << c.initMask;
        // Closing inside the loop releases the init device. If the first port stayed open, the
        // last case could not be granted channel 0 and would report 0x4 instead of 0x5.
        EXPECT_EQ(ncdClosePort(port), VSUCCESS);
    }
}

// A queue set-up step that the driver refuses fails the open, since the
// port cannot receive what was asked; the port stays, as after a channel
// that failed to open, and the caller closes it.
TEST_F(NcdPorts, RefusedQueueSetUpFailsTheOpenButLeavesThePort)
{
    // The ring column tells whether the port has a receive ring after the failed open. A refused
    // join on MVKA0b leaves the ring already mapped through MVKA0a, whereas a refused mapping on
    // MVKA0a leaves none. The first case needs no injected fault, since its queue size alone is
    // refused.
    const struct {
        const char *what;
        const char *path;
        uint32_t code;
        int32_t queueSize;
        int status;
        bool ring;
    } cases[] = {
        {"queue size beyond the driver's", nullptr, 0, 2000000, VERR_NO_MEMORY, true},
        {"queue join", "\\\\.\\MVKA0b.2", CANIO_REUSE_RX_QUEUE, 64, VERR_DEVICE_FAILURE, true},
        {"ring mapping", "\\\\.\\MVKA0a.2", CANIO_MAP_RX_QUEUE, 64, VERR_DEVICE_FAILURE, false},
    };
    for (const auto &c : cases) {
        // A fault armed for one case must not reach the next, where it could fail the open for the
        // wrong reason.
        simdrv_clear_faults();
        if (c.path)
            simdrv_inject_fault(SIMDRV_OP_REQUEST, c.path, c.code, PLAT_ERROR_GEN_FAILURE, 0);
        int32_t port = -1;
        uint32_t permission = 0;
        EXPECT_EQ(ncdOpenPort(&port, "x", 0x3, 0, &permission, c.queueSize), VERROR) << c.what;
        // The state is read straight after the open because the calls that follow set it again.
        EXPECT_EQ(ncdGetState(0), c.status) << c.what;
        ASSERT_GE(port, 0) << c.what;
        EXPECT_EQ(portRxRing(port) != nullptr, c.ring) << c.what;
        EXPECT_EQ(ncdActivateChannel(port, 0x3), VSUCCESS) << c.what << ": the port works";
        EXPECT_EQ(ncdClosePort(port), VSUCCESS) << c.what;
    }
    // Counted once after the loop, this shows that closing gave back the handles of each failed
    // open, including the port without a ring.
    EXPECT_EQ(simdrv_open_handles(), 0);
}

} // namespace
