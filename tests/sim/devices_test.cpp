// The driver's devices: the instance rule of each platform kind, the one
// holder of the init device, the information requests, unplugging, faults.
#include "contract/registry.h"
#include "driver_fixture.h"

namespace {

// Opens device paths of one simulated card and checks the Win32 error codes, bytes and logs that
// come back. Calls go in through the fixture's helpers, while the simdrv_ functions change the
// bench behind the driver's back: they unplug cards, inject faults or reset. SetUp adds a card
// with two channels, CAN0a and CAN0b, before each test. Handles opened through the fixture stay
// open until close or TearDown, and several tests depend on that to keep an instance taken.
class Devices : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        // The card information test reads these back: hardware type 59, hardware index 3 and two
        // channels, numbered 0 and 1.
        card_ = simdrv_add_card("CAN", 0, 59, 3, 2);
    }
    // The card's number in simdrv_ calls, -1 until SetUp has added the card. A reset removes the
    // card, so the number must not be relied on after one.
    int card_ = -1;
};

TEST_F(Devices, TakenInstanceFailsByPlatformKindAndMissingDeviceIsNotFound)
{
    struct Case {
        SimPlatform kind;
        // The Win32 code for opening an instance that is already held: 5 is access denied, 2 is
        // file not found, so on Win9x a taken device looks like a missing one.
        uint32_t takenError;
    } cases[] = {{SimPlatform::NT, 5},
                 {SimPlatform::Win9x, 2},
                 {SimPlatform::Win32s, 5},
                 {SimPlatform::Other, 5},
                 {SimPlatform::Unreadable, 5}};
    for (const Case &c : cases) {
        simSetPlatform(c.kind);
        PlatHandle first = open(path("CAN0a", "2"));
        ASSERT_NE(first, PLAT_INVALID_HANDLE);
        uint32_t error = 0;
        // The first handle is still open in the fixture's list, so the same path collides with it.
        EXPECT_EQ(open(path("CAN0a", "2"), &error), PLAT_INVALID_HANDLE);
        EXPECT_EQ(error, c.takenError);
        EXPECT_NE(open(path("CAN0a", "3")), PLAT_INVALID_HANDLE) << "another instance is free";
        EXPECT_NE(open(path("CAN0b", "2")), PLAT_INVALID_HANDLE) << "instances count per channel";
        for (const char *missing : {"\\\\.\\CAN0c.2", "\\\\.\\CAN0a.1", "\\\\.\\CAN0a.128", "\\\\.\\CAN0a.02",
                                    "\\\\.\\CAN1a.2", "\\\\.\\CAN0a", "CAN0a.2", "\\\\.\\CAN1.info"}) {
            EXPECT_EQ(open(missing, &error), PLAT_INVALID_HANDLE) << missing;
            EXPECT_EQ(error, 2u) << missing;
        }
        // Called in mid-test because the next open needs instance 2 free. The card outlives it, or
        // that open would fail.
        TearDown(); // closes everything
        EXPECT_NE(open(path("CAN0a", "2")), PLAT_INVALID_HANDLE) << "a closed instance is free again";
        // Frees instance 2 once more, since the next platform kind starts by opening it.
        TearDown();
    }
}

TEST_F(Devices, InitDeviceHasOneHolderOnEveryPlatform)
{
    // These two kinds differ in the error for a taken ordinary instance, 5 against 2, so a rule
    // that ignores the platform shows up here.
    for (SimPlatform kind : {SimPlatform::NT, SimPlatform::Win9x}) {
        simSetPlatform(kind);
        PlatHandle holder = open(path("CAN0a", "init"));
        ASSERT_NE(holder, PLAT_INVALID_HANDLE);
        uint32_t error = 0;
        // The changed case must still find the device: error 5 means found but held, where a
        // case-sensitive lookup would give 2.
        EXPECT_EQ(open(path("can0A", "INIT"), &error), PLAT_INVALID_HANDLE);
        EXPECT_EQ(error, 5u);
        EXPECT_NE(open(path("CAN0a", "2")), PLAT_INVALID_HANDLE) << "ordinary instances are not held";
        SimdrvClientState state;
        ASSERT_EQ(simdrv_client_state(path("CAN0a", "init").c_str(), &state), 1);
        // The init device counts as instance 1, which is why the path CAN0a.1 is not found as an
        // ordinary device.
        EXPECT_EQ(state.instance, 1);
        EXPECT_EQ(state.initAccess, 1u);
        // The fixture's close also drops the handle from its list, so TearDown does not close it a
        // second time.
        close(holder);
        EXPECT_NE(open(path("CAN0a", "init")), PLAT_INVALID_HANDLE);
        TearDown();
    }
}

TEST_F(Devices, InformationRequestsFillTheirOffsets)
{
    // The values differ from one another, so two swapped fields would fail the comparisons: 2, 5,
    // 7 are the firmware version, 3 and 4 the second version, 99 the third and 0xABCD the extra
    // word.
    simdrv_set_card_versions(card_, 2, 5, 7, 3, 4, 99, 0xABCD);
    simdrv_set_channel_info(card_, 1, "Left side", 5, 0x21, 0x7);
    PlatHandle info = open("\\\\.\\CAN0.info");
    PlatHandle ch = open(path("CAN0b", "2"));
    ASSERT_NE(info, PLAT_INVALID_HANDLE);

    // Card information is answered the same way on the information device and on an ordinary
    // channel device.
    for (PlatHandle h : {info, ch}) {
        // Filled with 0xEE so that a byte the driver leaves unwritten differs from the zero
        // checked below.
        std::vector<uint8_t> card(cardinfo::SIZE, 0xEE);
        Result r = request(h, CANIO_GET_CARD_INFO, card.data(), cardinfo::SIZE);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.bytes, cardinfo::SIZE);
        auto at = [&](uint32_t off) {
            uint32_t v;
            // Copied out bytewise because an offset into a byte vector gives no promise of
            // alignment for a 32-bit read.
            std::memcpy(&v, &card[off], 4);
            return v;
        };
        EXPECT_EQ(at(cardinfo::HW_TYPE), 59u);
        EXPECT_EQ(at(cardinfo::CHANNEL_COUNT), 2u);
        EXPECT_EQ(at(cardinfo::FW_MAJOR), 2u);
        EXPECT_EQ(at(cardinfo::FW_MINOR), 5u);
        EXPECT_EQ(at(cardinfo::FW_BUILD), 7u);
        EXPECT_EQ(at(cardinfo::VERSION2_HIGH), 3u);
        EXPECT_EQ(at(cardinfo::VERSION2_LOW), 4u);
        EXPECT_EQ(at(cardinfo::HW_INDEX), 3u);
        EXPECT_EQ(at(cardinfo::VERSION3), 99u);
        EXPECT_EQ(at(cardinfo::EXTRA), 0xABCDu);
        EXPECT_EQ(card[0], 0) << "bytes not listed are zero";
    }

    uint8_t chan[channelinfo::SIZE];
    ASSERT_TRUE(request(ch, CANIO_GET_CHANNEL_INFO, chan, sizeof chan).ok);
    EXPECT_STREQ(reinterpret_cast<char *>(chan), "Left side");
    uint32_t v[3];
    std::memcpy(&v[0], chan + channelinfo::HW_CHANNEL, 4);
    std::memcpy(&v[1], chan + channelinfo::TRANSCEIVER_TYPE, 4);
    std::memcpy(&v[2], chan + channelinfo::FLAGS, 4);
    // CAN0b is the second channel, so its index on the card is 1.
    EXPECT_EQ(v[0], 1u);
    EXPECT_EQ(v[1], 5u);
    EXPECT_EQ(v[2], 7u);

    CanioChipParamBuffer chip{};
    ASSERT_TRUE(request(ch, CANIO_GET_CHIP_PARAM, &chip, sizeof chip).ok);
    // No timing has been set in this test, so these are a channel's starting values. One sync
    // quantum plus 4 plus 3 gives 8 time quanta per bit at 500000 bit/s.
    EXPECT_EQ(chip.bitRate, 500000u);
    EXPECT_EQ(chip.tseg1, 4u);
    EXPECT_EQ(chip.tseg2, 3u);
    EXPECT_EQ(chip.sjw, 1u);
    EXPECT_EQ(chip.sam, 1u);

    uint8_t small[375];
    // A buffer of the wrong size is refused with 87, invalid parameter.
    EXPECT_EQ(request(ch, CANIO_GET_CARD_INFO, small, sizeof small).error, 87u);
    // Error 1 is invalid function: the request is known, but this device does not serve it.
    EXPECT_EQ(request(info, CANIO_GET_CHANNEL_INFO, chan, sizeof chan).error, 1u)
        << "the information device answers get_card_info only";
    EXPECT_EQ(request(ch, 0x80002024).error, 1u) << "unknown request";
}

TEST_F(Devices, DefaultBenchRegistersItsDrivers)
{
    // Removes the card from SetUp first. Otherwise the count below would be 3 and the card numbers
    // would shift.
    simdrv_reset();
    simdrv_load_default_bench();
    uint32_t v = 0;
    EXPECT_TRUE(simRegistryGetDword(MPX_REGISTRY_DRIVERS "\\MVKA", "MaxCards", &v));
    EXPECT_EQ(v, 2u);
    EXPECT_TRUE(simRegistryGetDword(MPX_REGISTRY_DRIVERS "\\MVKOLD", "ignore", &v));
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(simdrv_card_count(), 2);
    // Card 1 and channel 1 count from zero, so they name the second card's second channel.
    EXPECT_STREQ(simdrv_channel_name(1, 1), "MVKA1b");
    for (const char *p : {"\\\\.\\MVKA0.info", "\\\\.\\MVKA1.info", "\\\\.\\MVKA1b.2"})
        EXPECT_NE(open(p), PLAT_INVALID_HANDLE) << p;
}

TEST_F(Devices, UnpluggedCardAnswersNothingAndItsHandlesDie)
{
    PlatHandle h = open(path("CAN0a", "2"));
    // The handle is opened before this, as the test follows one that outlives its card.
    simdrv_unplug_card(card_);
    uint32_t error = 0;
    EXPECT_EQ(open(path("CAN0a", "3"), &error), PLAT_INVALID_HANDLE);
    EXPECT_EQ(error, 2u);
    EXPECT_EQ(open("\\\\.\\CAN0.info", &error), PLAT_INVALID_HANDLE);
    // 1167 is the Win32 code for a device that is not connected. An open handle reports that,
    // while a new open reports 2, as if the device had never existed.
    EXPECT_EQ(request(h, CANIO_ACTIVATE_CHANNEL).error, 1167u);
    EXPECT_EQ(write(h, txMsg(1)).error, 1167u);
    EXPECT_EQ(simdrv_open_handles(), 1) << "a dead handle is open until it is closed";

    simdrv_replug_card(card_);
    EXPECT_EQ(request(h, CANIO_ACTIVATE_CHANNEL).error, 1167u) << "stays dead after a replug";
    // The dead handle on the same path is still open here. A live one would make this open fail
    // with 5.
    EXPECT_NE(open(path("CAN0a", "2")), PLAT_INVALID_HANDLE) << "the dead handle holds no instance";
}

TEST_F(Devices, FaultsFireOnceOrAlwaysByPathAndCode)
{
    const std::string a = path("CAN0a", "2");
    // The arguments are the operation, the path, the request code, the error to report and whether
    // to fire once. An open has no request code, so it is 0.
    simdrv_inject_fault(SIMDRV_OP_OPEN, a.c_str(), 0, 170, 1);
    uint32_t error = 0;
    EXPECT_EQ(open(a, &error), PLAT_INVALID_HANDLE);
    EXPECT_EQ(error, 170u);
    PlatHandle h = open(a);
    ASSERT_NE(h, PLAT_INVALID_HANDLE) << "a once fault is gone";

    // The last argument 0 keeps the fault in place, so both activations below fail with 31.
    simdrv_inject_fault(SIMDRV_OP_REQUEST, a.c_str(), CANIO_ACTIVATE_CHANNEL, 31, 0);
    EXPECT_EQ(request(h, CANIO_ACTIVATE_CHANNEL).error, 31u);
    EXPECT_EQ(request(h, CANIO_ACTIVATE_CHANNEL).error, 31u);
    EXPECT_TRUE(request(h, CANIO_DEACTIVATE_CHANNEL).ok) << "other codes pass";

    // A null path matches any device, so these two need not name the one under test.
    simdrv_inject_fault(SIMDRV_OP_READ, nullptr, 0, 21, 1);
    simdrv_inject_fault(SIMDRV_OP_WRITE, nullptr, 0, 8, 1);
    VcanEvent ev;
    uint32_t bytes;
    EXPECT_FALSE(platReadFile(h, &ev, sizeof ev, &bytes));
    EXPECT_EQ(platGetLastError(), 21u);
    EXPECT_EQ(write(h, txMsg(1)).error, 8u);
    // The activation fault never expires by itself. Without this the next request would fail with
    // 31 again.
    simdrv_clear_faults();
    EXPECT_TRUE(request(h, CANIO_ACTIVATE_CHANNEL).ok);

    // Every request is logged with its input bytes, the faulted ones too.
    ASSERT_EQ(simdrv_request_count(a.c_str()), 4);
    EXPECT_EQ(simdrv_request_code(a.c_str(), 0), static_cast<uint32_t>(CANIO_ACTIVATE_CHANNEL));
    // Index 2 follows the two failed activations, so a request that a fault stopped still takes a
    // place in the log.
    EXPECT_EQ(simdrv_request_code(a.c_str(), 2), static_cast<uint32_t>(CANIO_DEACTIVATE_CHANNEL));
    ASSERT_TRUE(word(h, CANIO_SET_TIMER_RATE, 0x01020304).ok);
    uint8_t buffer[8] = {};
    // The timer request is the fifth one, hence index 4. Its word 0x01020304 is stored low byte
    // first, so the bytes read 04 03 02 01.
    EXPECT_EQ(simdrv_request_bytes(a.c_str(), 4, buffer, sizeof buffer), 4u);
    EXPECT_EQ(buffer[0], 0x04);
    EXPECT_EQ(buffer[3], 0x01);
    // The faulted open and the one that succeeded both count as attempts.
    ASSERT_EQ(simdrv_open_attempts(), 2);
    EXPECT_EQ(simdrv_open_attempt(0), a);
    EXPECT_EQ(simdrv_open_attempt(2), nullptr);
}

TEST_F(Devices, CountdownFaultsFireAtTheNthMatchingCall)
{
    PlatHandle h = open(path("CAN0a", "2"));
    ASSERT_NE(h, PLAT_INVALID_HANDLE);
    // The third activation fails once; deactivations do not count.
    simdrv_inject_fault_nth(SIMDRV_OP_REQUEST, nullptr, CANIO_ACTIVATE_CHANNEL, 31, 3, 1);
    EXPECT_TRUE(request(h, CANIO_ACTIVATE_CHANNEL).ok);
    EXPECT_TRUE(request(h, CANIO_DEACTIVATE_CHANNEL).ok);
    EXPECT_TRUE(request(h, CANIO_ACTIVATE_CHANNEL).ok);
    // This is the third activation: those before it were counted and passed, and the deactivation
    // between them was not counted.
    EXPECT_EQ(request(h, CANIO_ACTIVATE_CHANNEL).error, 31u);
    EXPECT_TRUE(request(h, CANIO_ACTIVATE_CHANNEL).ok) << "a once fault is gone after it fired";

    // From the second write on, always; a counting fault lets a call reach
    // the faults behind it.
    simdrv_inject_fault_nth(SIMDRV_OP_WRITE, nullptr, 0, 8, 2, 0);
    simdrv_inject_fault(SIMDRV_OP_WRITE, nullptr, 0, 170, 1);
    // The counting fault sees write 1 of 2 and lets it by, so the once fault behind it answers
    // with 170 and is used up. From write 2 on the first fault answers with 8.
    EXPECT_EQ(write(h, txMsg(1)).error, 170u);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(write(h, txMsg(1)).error, 8u) << "write " << i;
    simdrv_clear_faults();
    // A write is refused on a channel that is not activated. The last activation above succeeded,
    // so clearing the faults is enough here.
    EXPECT_TRUE(write(h, txMsg(1)).ok);
}

} // namespace

// Every request that carries a buffer refuses one of another size, in
// either direction, before it looks at the client's access.
TEST_F(Devices, EveryRequestChecksItsBufferSize)
{
    PlatHandle h = open(path("CAN0a", "init"));
    for (const CanioRequestBuffer &b : CANIO_REQUEST_BUFFERS) {
        // The request helper passes one buffer and one size for both directions, so the test needs
        // a single size per request.
        const uint32_t size = b.in + b.out;
        // A request without a buffer has no wrong size to try, and size - 1 would wrap to
        // 4294967295.
        if (size == 0)
            continue;
        // One byte larger than the right size, so the longest wrong size still lies inside the
        // buffer.
        std::vector<uint8_t> buffer(size + 1, 0);
        for (uint32_t wrong : {size - 1, size + 1})
            EXPECT_EQ(request(h, b.code, buffer.data(), wrong).error, PLAT_ERROR_INVALID_PARAMETER)
                << std::hex << b.code << " with " << std::dec << wrong << " bytes";
        // The size is right here, so it is the null pointer alone that gets refused.
        EXPECT_EQ(request(h, b.code, nullptr, size).error, PLAT_ERROR_INVALID_PARAMETER) << std::hex << b.code;
    }
}

// The ids a bench hands out start again after a reset, as on a fresh load.
TEST_F(Devices, ResetStartsTheIdsAfresh)
{
    const uint8_t data[1] = {1};
    SimdrvClientState before, after;
    const std::string p = path("CAN0a", "2");
    const int node = simdrv_add_periodic_frame(0, 0x100, 0, 1, data, 1000);
    // Opens another client first, so the id compared below belongs to the second client of the
    // bench. The same steps must run again after the reset for the ids to match.
    close(open(path("CAN0b", "2")));
    PlatHandle h = open(p);
    ASSERT_TRUE(simdrv_client_state(p.c_str(), &before));
    close(h);

    simdrv_reset();
    // The reset took the card away, and without one the paths could not be opened.
    simdrv_add_card("CAN", 0, 59, 3, 2);
    EXPECT_EQ(simdrv_add_periodic_frame(0, 0x100, 0, 1, data, 1000), node);
    close(open(path("CAN0b", "2")));
    h = open(p);
    ASSERT_TRUE(simdrv_client_state(p.c_str(), &after));
    EXPECT_EQ(after.queueId, before.queueId);
}

TEST_F(Devices, SettersAnswerWhetherTheirCardChannelNodeOrHoldExists)
{
    const uint8_t data[1] = {1};
    const int node = simdrv_add_periodic_frame(0, 0x100, 0, 1, data, 1000);
    uint32_t error = 0;
    // The hold counts as an open handle, so it must be gone before TearDown checks for zero. The
    // last entry of the table releases it.
    const int hold = simdrv_hold_device(path("CAN0a", "2").c_str(), &error);
    // The ids a setter is given: card and channel, periodic node, hold.
    struct Ids {
        int card, ch, node, hold;
    };
    struct Case {
        const char *name;
        // True for setters that take a channel, which get an extra call with a channel the card
        // lacks.
        bool byChannel;
        int (*call)(const Ids &);
    };
    // Static because a lambda without captures may use it. A capture would stop the lambda from
    // converting to the plain function pointer in Case.
    static const VcanEvent event = txMsg(1);
    const Case cases[] = {
        {"set_card_versions", false,
         [](const Ids &i) { return simdrv_set_card_versions(i.card, 1, 2, 3, 4, 5, 6, 7); }},
        {"unplug_card", false, [](const Ids &i) { return simdrv_unplug_card(i.card); }},
        {"replug_card", false, [](const Ids &i) { return simdrv_replug_card(i.card); }},
        {"set_channel_info", true, [](const Ids &i) { return simdrv_set_channel_info(i.card, i.ch, "x", 1, 2, 3); }},
        {"set_channel_bus", true, [](const Ids &i) { return simdrv_set_channel_bus(i.card, i.ch, 1); }},
        {"set_chip_state", true, [](const Ids &i) { return simdrv_set_chip_state(i.card, i.ch, ACTIVE, 0, 0, 1); }},
        {"inject_bus_off", true, [](const Ids &i) { return simdrv_inject_bus_off(i.card, i.ch); }},
        {"inject_overrun", true, [](const Ids &i) { return simdrv_inject_overrun(i.card, i.ch); }},
        {"inject_raw_event", true, [](const Ids &i) { return simdrv_inject_raw_event(i.card, i.ch, &event); }},
        {"remove_periodic_frame", false, [](const Ids &i) { return simdrv_remove_periodic_frame(i.node); }},
        {"release_device", false, [](const Ids &i) { return simdrv_release_device(i.hold); }},
    };
    // The order of the table matters: unplug comes before replug, so the card is back for the
    // channel setters, and the periodic node and the hold go last.
    for (const Case &c : cases) {
        // Channel 0 is valid, so a setter that takes a channel fails here because of the card.
        EXPECT_EQ(c.call({card_ + 1, 0, node + 1, hold + 1}), 0) << c.name << " of no card, node or hold";
        if (c.byChannel) {
            // The card has channels 0 and 1, so 2 is the first number out of range.
            EXPECT_EQ(c.call({card_, 2, node, hold}), 0) << c.name << " of no channel";
        }
        EXPECT_EQ(c.call({card_, 1, node, hold}), 1) << c.name;
    }
    // A null event is refused although the card and channel exist.
    EXPECT_EQ(simdrv_inject_raw_event(card_, 0, nullptr), 0);
    EXPECT_EQ(simdrv_add_driver_entry(nullptr, "X", 1, 1, 1), 0);
    EXPECT_EQ(simdrv_add_driver_entry("X", "X", 1, 1, 1), 1);
}

// One log of every call the devices received, in order, with whether it
// succeeded: what a test sees of opens, requests, reads and writes.
TEST_F(Devices, OneLogHoldsEveryDeviceCallInOrder)
{
    const std::string p = path("CAN0a", "2");
    // Drops what was logged earlier, so entry 0 is the open of CAN9a.
    simdrv_clear_logs();
    open(path("CAN9a", "2"));
    PlatHandle h = open(p);
    word(h, CANIO_SET_TIMER_RATE, 7);
    const VcanEvent frame = txMsg(0x123);
    write(h, frame); // not activated: refused
    request(h, CANIO_ACTIVATE_CHANNEL);
    write(h, frame);
    // The accepted write comes back as an echo, so drain reads twice: one event, then 0 bytes.
    // Both reads are logged as done.
    drain(h);

    struct Expected {
        int op;
        uint32_t code;
        bool done;
        const char *path;
    };
    const Expected expected[] = {
        {SIMDRV_OP_OPEN, 0, false, "\\\\.\\CAN9a.2"},
        {SIMDRV_OP_OPEN, 0, true, p.c_str()},
        {SIMDRV_OP_REQUEST, CANIO_SET_TIMER_RATE, true, p.c_str()},
        {SIMDRV_OP_WRITE, 0, false, p.c_str()},
        {SIMDRV_OP_REQUEST, CANIO_ACTIVATE_CHANNEL, true, p.c_str()},
        {SIMDRV_OP_WRITE, 0, true, p.c_str()},
        {SIMDRV_OP_READ, 0, true, p.c_str()}, // the echo
        {SIMDRV_OP_READ, 0, true, p.c_str()}, // 0 bytes: empty
    };
    ASSERT_EQ(simdrv_call_count(), static_cast<int>(sizeof expected / sizeof expected[0]));
    for (int i = 0; i < simdrv_call_count(); i++) {
        SimdrvCall call;
        VcanEvent bytes;
        const int32_t size = simdrv_call(i, &call, &bytes, sizeof bytes);
        EXPECT_EQ(call.op, expected[i].op) << i;
        EXPECT_EQ(call.code, expected[i].code) << i;
        EXPECT_EQ(call.done != 0, expected[i].done) << i;
        EXPECT_STREQ(call.path, expected[i].path) << i;
        if (call.op == SIMDRV_OP_WRITE) {
            // The size returned is that of the bytes the call carried, here one whole event. The
            // refused write keeps its bytes as well.
            EXPECT_EQ(size, 22) << i;
            EXPECT_EQ(std::memcmp(&bytes, &frame, sizeof frame), 0) << i;
        }
    }
    SimdrvCall call;
    // The count is one past the last index, and the answer is -1 instead of a size.
    EXPECT_EQ(simdrv_call(simdrv_call_count(), &call, nullptr, 0), -1);
    // The shared log holds eight calls, while this count takes in the timer and activation
    // requests alone.
    EXPECT_EQ(simdrv_request_count(p.c_str()), 2);
    EXPECT_EQ(simdrv_open_attempts(), 2);
}
