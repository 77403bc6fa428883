// The request wrappers against the simulated driver: the code and buffer
// each sends (as the driver's request log recorded them), the line each
// prints, and what a failing request leaves behind.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hwaccess/canio.h"
#include "sim_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Splits each value into four bytes, lowest first, by shifting, so the result doesn't depend on
// the host's byte order: words({0x100, 0x1FF}) gives 00 01 00 00 FF 01 00 00.
Bytes words(std::initializer_list<uint32_t> values)
{
    Bytes bytes;
    for (uint32_t v : values)
        for (int i = 0; i < 4; ++i)
            bytes.push_back((uint8_t)(v >> (8 * i)));
    return bytes;
}

const char PATH_A[] = "\\\\.\\CAN0a.init";
const char PATH_B[] = "\\\\.\\CAN0b.2";

class Requests : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        simdrv_add_card("CAN", 0, 59, 0, 2);
        a = platCreateFile(PATH_A);
        b = platCreateFile(PATH_B);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on an
        // invalid handle.
        ASSERT_NE(a, PLAT_INVALID_HANDLE);
        ASSERT_NE(b, PLAT_INVALID_HANDLE);
        // Cleared after the opens, so that index 0 of a log or trace is the first thing the test
        // itself caused.
        simdrv_clear_logs();
        clearTrace();
    }
    void TearDown() override
    {
        // The handles go before the base class tears down, in the reverse order of SetUp.
        platCloseHandle(a);
        platCloseHandle(b);
        SimTest::TearDown();
    }
    static int requests(const char *path) { return simdrv_request_count(path); }
    static uint32_t code(const char *path, int i) { return simdrv_request_code(path, i); }
    // Asks for the size with a null buffer first, then fetches the bytes. A request without input
    // gives an empty vector and skips the second call, as data() of an empty vector may be null.
    static Bytes bytes(const char *path, int i)
    {
        Bytes buffer(simdrv_request_bytes(path, i, nullptr, 0));
        if (!buffer.empty())
            simdrv_request_bytes(path, i, buffer.data(), (uint32_t)buffer.size());
        return buffer;
    }
    // TearDown closes whatever a and b hold, so a test that closes one of them itself has to open
    // it again.
    PlatHandle a = PLAT_INVALID_HANDLE;
    PlatHandle b = PLAT_INVALID_HANDLE;
};

// One row serves both table tests: the first compares code, input, result and line, the second
// refuses `code` and compares failLine. `call` takes just the handle, so a wrapper without further
// arguments fits directly and the others are bound in a lambda.
struct RequestCase {
    const char *what;
    std::function<int(PlatHandle)> call;
    // Also selects the request to refuse, so in a row that sends several only this one fails.
    uint32_t code;
    Bytes input;
    int result;           // on success
    const char *line;     // on success (null: no line)
    // Null for a wrapper that prints nothing on refusal either; the test then checks only the
    // return value and the error.
    const char *failLine; // when the driver refuses
};

// The expected buffer has its full fixed size: 64 letters, then zeros. Letter i is 'A' + i % 26,
// so index 26 is 'A' again and index 63 is 'L'. CANIO_APP_NAME_SIZE must be at least 64 for the
// loop to stay inside.
Bytes appNameBytes()
{
    Bytes name(CANIO_APP_NAME_SIZE, 0);
    for (int i = 0; i < 64; ++i)
        name[i] = (uint8_t)('A' + i % 26);
    return name;
}

// Six letters longer than the cut, by the same formula as appNameBytes, so the first 64 agree. It
// lives at namespace scope because the row's lambda captures nothing and uses its c_str() when
// called.
const std::string longAppName = [] {
    std::string s;
    for (int i = 0; i < 70; ++i)
        s += (char)('A' + i % 26);
    return s;
}();

const std::vector<RequestCase> &requestCases()
{
    // Built once, on the first call, and shared by both tests. The buffers aren't always the plain
    // argument list: set_chip_param sends a sixth word of 0 after its five arguments, and
    // set_transceiver_mode puts a 0 ahead of its two.
    static const std::vector<RequestCase> cases = {
        {"set_chip_param", [](PlatHandle h) { return canio_set_chip_param(h, 250000, 13, 2, 1, 3); },
         CANIO_SET_CHIP_PARAM, words({250000, 13, 2, 1, 3, 0}), 0, "set_chip_param() -> 1, 0\n",
         "set_chip_param() -> 0, 0\n"},
        {"set_timer_rate", [](PlatHandle h) { return canio_set_timer_rate(h, 100); }, CANIO_SET_TIMER_RATE,
         words({100}), 0, "set_timer_rate() -> 1, 0\n", "set_timer_rate() -> 0, 0\n"},
        {"set_rx_queue_size", [](PlatHandle h) { return canio_set_rx_queue_size(h, 512); }, CANIO_SET_RX_QUEUE_SIZE,
         words({512}), 0, "set_rx_queue_size() -> 1, 0\n", "set_rx_queue_size() -> 0, 0\n"},
        {"set_channel_index", [](PlatHandle h) { return canio_set_channel_index(h, 7); }, CANIO_SET_CHANNEL_INDEX,
         words({7}), 0, "set_channel_index() -> 1, 0\n", "set_channel_index() -> 0, 0\n"},
        {"activate_channel",
         canio_activate_channel,
         CANIO_ACTIVATE_CHANNEL,
         {},
         0,
         "activate_channel() -> 1, 0\n",
         "activate_channel() -> 0, 0\n"},
        {"deactivate_channel",
         canio_deactivate_channel,
         CANIO_DEACTIVATE_CHANNEL,
         {},
         0,
         "deactivate_channel() -> 1, 0\n",
         "deactivate_channel() -> 0, 0\n"},
        {"request_statistic",
         canio_request_statistic,
         CANIO_REQUEST_STATISTIC,
         {},
         0,
         "request_statistic() -> 1, 0\n",
         "request_statistic() -> 0, 0\n"},
        {"request_chip_state",
         canio_request_chip_state,
         CANIO_REQUEST_CHIP_STATE,
         {},
         0,
         "request_chip_state() -> 1, 0\n",
         "request_chip_state() -> 0, 0\n"},
        {"reset_clock",
         canio_reset_clock,
         CANIO_RESET_CLOCK,
         {},
         0,
         "reset_clock() -> 1, 0\n",
         "reset_clock() -> 0, 0\n"},
        {"flush_rx_queue",
         canio_flush_rx_queue,
         CANIO_FLUSH_RX_QUEUE,
         {},
         0,
         "flush_rx_queue() -> 1, 0\n",
         "flush_rx_queue() -> 0, 0\n"},
        {"flush_tx_queue",
         canio_flush_tx_queue,
         CANIO_FLUSH_TX_QUEUE,
         {},
         0,
         "flush_tx_queue() -> 1, 0\n",
         "flush_tx_queue() -> 0, 0\n"},
        {"lock_queue", canio_lock_queue, CANIO_LOCK_QUEUE, {}, 0, "lock_queue() -> 1, 0\n", "lock_queue() -> 0, 0\n"},
        {"unlock_queue",
         canio_unlock_queue,
         CANIO_UNLOCK_QUEUE,
         {},
         0,
         "unlock_queue() -> 1, 0\n",
         "unlock_queue() -> 0, 0\n"},
        {"add filter range", [](PlatHandle h) { return canio_filter_range(h, 0x100, 0x1FF, 1); },
         CANIO_ADD_FILTER_RANGE, words({0x100, 0x1FF}), 0, "ioctl_filter_range(0x100,0x1ff, doSet=1) -> 1, 0\n",
         "ioctl_filter_range(0x100,0x1ff, doSet=1) -> 0, 0\n"},
        {"remove filter range", [](PlatHandle h) { return canio_filter_range(h, 0x10, 0x20, 0); },
         CANIO_REMOVE_FILTER_RANGE, words({0x10, 0x20}), 0, "ioctl_filter_range(0x10,0x20, doSet=0) -> 1, 0\n",
         "ioctl_filter_range(0x10,0x20, doSet=0) -> 0, 0\n"},
        {"reset standard acceptance",
         [](PlatHandle h) { return canio_reset_acceptance(h, 0); },
         CANIO_RESET_ACCEPTANCE_STD,
         {},
         0,
         "canio_reset_acceptance() -> 1, 0\n",
         "canio_reset_acceptance() -> 0, 0\n"},
        {"reset extended acceptance",
         [](PlatHandle h) { return canio_reset_acceptance(h, 1); },
         CANIO_RESET_ACCEPTANCE_EXT,
         {},
         0,
         "canio_reset_acceptance() -> 1, 0\n",
         "canio_reset_acceptance() -> 0, 0\n"},
        {"set_transceiver_mode", [](PlatHandle h) { return canio_set_transceiver_mode(h, 2, 9); },
         CANIO_SET_TRANSCEIVER_MODE, words({0, 2, 9}), 0, "set_transceiver_mode() -> 1, 0\n",
         "set_transceiver_mode() -> 0, 0\n"},
        {"set_channel_mode", [](PlatHandle h) { return canio_set_channel_mode(h, 1, 0); }, CANIO_SET_CHANNEL_MODE,
         words({1, 0}), 0, "set_channel_mode() -> 1, 0\n", "set_channel_mode() -> 0, 0\n"},
        {"set_receive_mode", [](PlatHandle h) { return canio_set_receive_mode(h, 0x12, 0xFF); }, CANIO_SET_RECEIVE_MODE,
         words({0x12, 0xFF}), 0, "set_receive_mode() -> 1, 0\n", "set_receive_mode() -> 0, 0\n"},
        {"set_output_mode", [](PlatHandle h) { return canio_set_output_mode(h, 0); }, CANIO_SET_OUTPUT_MODE, words({0}),
         0, "set_output_mode() -> 1, 0\n", "set_output_mode() -> 0, 0\n"},
        {"set_app_name cut to 64", [](PlatHandle h) { return canio_set_app_name(h, longAppName.c_str()); },
         CANIO_SET_APP_NAME, appNameBytes(), 0, nullptr, nullptr},
        {"get_rx_queue_level is the level",
         [](PlatHandle h) {
             // Makes the expected level 1, which can't be mistaken for the zeroed word the request
             // sends.
             canio_request_chip_state(h); // one event waiting
             // Drops the line of the helper request, so that the level's own line is the only one
             // in the trace.
             simClearDebugLines();
             return canio_get_rx_queue_level(h);
         },
         CANIO_GET_RX_QUEUE_LEVEL, words({0}), 1, "get_rx_queue_level() -> 1, 4 -> 1\n",
         "get_rx_queue_level() -> 0, 0 -> 0\n"},
    };
    return cases;
}

} // namespace

TEST_F(Requests, EachWrapperSendsItsCodeAndBuffer)
{
    // The rows share handle a, so its queue carries over from one to the next. The last row counts
    // on exactly one waiting event; a row that leaves an event behind therefore belongs before the
    // flush_rx_queue row.
    for (const RequestCase &c : requestCases()) {
        SCOPED_TRACE(c.what);
        simdrv_clear_logs();
        clearTrace();
        EXPECT_EQ(c.call(a), c.result);
        // The level row sends a chip state request first, so the request under test is the last
        // one, not the first. The ASSERT keeps n - 1 from becoming -1.
        int n = requests(PATH_A);
        ASSERT_GE(n, 1);
        EXPECT_EQ(code(PATH_A, n - 1), c.code);
        EXPECT_EQ(bytes(PATH_A, n - 1), c.input);
        // The whole trace is compared, so an extra line fails as well as a wrong one.
        if (c.line)
            EXPECT_EQ(trace(), std::vector<std::string>{c.line});
        else
            EXPECT_TRUE(trace().empty());
    }
}

// A refused request returns -1 (the level too, never 0), prints the call's
// 0, and leaves the refusal as the last error for canio_map_error.
TEST_F(Requests, RefusedRequestLeavesItsErrorForTheCaller)
{
    for (const RequestCase &c : requestCases()) {
        SCOPED_TRACE(c.what);
        // Removes the previous row's fault, which a count of 0 leaves in force.
        simdrv_clear_faults();
        // The fault is tied to path and code: in the level row the chip state request still passes
        // and only the level request is refused.
        simdrv_inject_fault(SIMDRV_OP_REQUEST, PATH_A, c.code, PLAT_ERROR_NOT_READY, 0);
        clearTrace();
        EXPECT_EQ(c.call(a), -1);
        // Asked straight after the call, before anything else can replace the last error.
        EXPECT_EQ(canio_map_error(), VERR_PORT_IS_OFFLINE);
        if (c.failLine) {
            ASSERT_FALSE(trace().empty());
            EXPECT_EQ(trace().front(), c.failLine);
        }
    }
}

TEST_F(Requests, OutputsOnlyOnSuccess)
{
    // Marker values that differ from the 251 and 0x20 expected later, so a write during the
    // refused call would show.
    uint32_t type = 0xAAAA, status = 0xBBBB;
    // With a count of 1 only the next such request is refused; the same call repeated below
    // succeeds without clearing the fault.
    simdrv_inject_fault(SIMDRV_OP_REQUEST, PATH_A, CANIO_GET_TRANSCEIVER_INFO, PLAT_ERROR_GEN_FAILURE, 1);
    EXPECT_EQ(canio_get_transceiver_info(a, &type, &status), -1);
    EXPECT_EQ(type, 0xAAAAu);
    EXPECT_EQ(status, 0xBBBBu);
    EXPECT_EQ(canio_get_transceiver_info(a, &type, &status), 0);
    EXPECT_EQ(type, 251u);
    EXPECT_EQ(status, 0x20u);
    // Both output pointers may be null; the call still succeeds.
    EXPECT_EQ(canio_get_transceiver_info(a, nullptr, nullptr), 0);
    // The buffer goes out at full size and zeroed, although the request only brings data back.
    EXPECT_EQ(bytes(PATH_A, 0), Bytes(CANIO_TRANSCEIVER_INFO_SIZE, 0));

    simdrv_inject_fault(SIMDRV_OP_REQUEST, PATH_A, CANIO_MAP_RX_QUEUE, PLAT_ERROR_GEN_FAILURE, 1);
    clearTrace();
    EXPECT_EQ(canio_map_rx_queue(a), nullptr);
    RxRing *ring = canio_map_rx_queue(a);
    ASSERT_NE(ring, nullptr);
    // Reads through the returned pointer, so the ring must really be mapped and have slots.
    EXPECT_GT(ring->slotCount, 0u);
    // The address as the Windows C runtime writes %p: eight upper-case digits.
    char address[16];
    // Built without %p, whose format differs between C runtimes: 0x1A2B3C becomes 001A2B3C.
    std::snprintf(address, sizeof address, "%08lX", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(ring)));
    ASSERT_EQ(trace().size(), 2u);
    EXPECT_EQ(trace()[0], "map_rx_queue() -> 0, 0, 00000000\n");
    EXPECT_EQ(trace()[1], "map_rx_queue() -> 1, 4, " + std::string(address) + "\n");

    platCloseHandle(b);
    // The result must be -1, since 0 would read as an empty queue.
    EXPECT_EQ(canio_get_rx_queue_level(b), -1) << "a closed handle";
    // Opened again so that TearDown has a live handle to close.
    b = platCreateFile(PATH_B);
}

// The notification request carries the caller's event handle as a 32-bit word.
TEST_F(Requests, NotificationEventHandle)
{
    PlatHandle event = simCreateEvent();
    EXPECT_EQ(canio_set_notification_event(a, event, 3), 0);
    EXPECT_EQ(code(PATH_A, 0), (uint32_t)CANIO_SET_NOTIFICATION_EVENT);
    EXPECT_EQ(bytes(PATH_A, 0), words({(uint32_t)(uintptr_t)event, 3}));
    EXPECT_TRUE(traced("set_notification_event() -> 1, 0\n"));
    // The event belongs to the test; TearDown closes only a and b.
    platCloseHandle(event);
}

// canio_set_acceptance sends two requests, a reset and then the set. The marker bit in either the
// code or the mask selects the extended reset; the third case has it in the mask alone.
TEST_F(Requests, SetAcceptanceResetsByIdentifierKind)
{
    const struct {
        uint32_t code, mask, reset;
        const char *resetLine, *line;
    } cases[] = {
        {0x123, 0x7FF, CANIO_RESET_ACCEPTANCE_STD, "set_acceptance/resetstd() -> 1, 0\n",
         "set_acceptance(c=0x123 m=0x7ff) -> 1, 0\n"},
        {VCAN_EXT_ID, 0x5, CANIO_RESET_ACCEPTANCE_EXT, "set_acceptance/resetext() -> 1, 0\n",
         "set_acceptance(c=0x80000000 m=0x5) -> 1, 0\n"},
        {0x1, VCAN_EXT_ID, CANIO_RESET_ACCEPTANCE_EXT, "set_acceptance/resetext() -> 1, 0\n",
         "set_acceptance(c=0x1 m=0x80000000) -> 1, 0\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        simdrv_clear_logs();
        clearTrace();
        EXPECT_EQ(canio_set_acceptance(a, c.code, c.mask), 0);
        ASSERT_EQ(requests(PATH_A), 2);
        EXPECT_EQ(code(PATH_A, 0), c.reset);
        EXPECT_EQ(bytes(PATH_A, 0), Bytes{});
        EXPECT_EQ(code(PATH_A, 1), (uint32_t)CANIO_SET_ACCEPTANCE);
        // The reverse of the argument order: code 0x123 with mask 0x7FF is sent as FF 07 00 00 23
        // 01 00 00.
        EXPECT_EQ(bytes(PATH_A, 1), words({c.mask, c.code})) << "mask first, then code";
        EXPECT_EQ(trace(), (std::vector<std::string>{c.resetLine, c.line}));
    }

    // The reset's result decides nothing; the set's does.
    simdrv_inject_fault(SIMDRV_OP_REQUEST, PATH_A, CANIO_RESET_ACCEPTANCE_STD, PLAT_ERROR_GEN_FAILURE, 1);
    // Code and mask 1 carry no marker, so this call sends the standard reset and meets the fault.
    EXPECT_EQ(canio_set_acceptance(a, 1, 1), 0);
    simdrv_inject_fault(SIMDRV_OP_REQUEST, PATH_A, CANIO_SET_ACCEPTANCE, PLAT_ERROR_GEN_FAILURE, 1);
    EXPECT_EQ(canio_set_acceptance(a, 1, 1), -1);
    EXPECT_EQ(canio_map_error(), VERR_DEVICE_FAILURE);
}

// The marker is refused in either bound, for adding as for removing, before a request is sent or a
// line printed.
TEST_F(Requests, FilterRangeRefusesTheExtendedMarker)
{
    EXPECT_EQ(canio_filter_range(a, VCAN_EXT_ID, 0x10, 1), -1);
    EXPECT_EQ(canio_filter_range(a, 0x10, 0x80000010u, 0), -1);
    EXPECT_EQ(requests(PATH_A), 0);
    EXPECT_TRUE(trace().empty());
}

// Joining b's queue to a's: b's events then arrive in a's queue.
TEST_F(Requests, ReuseRxQueueJoinsTheQueues)
{
    // The first handle joins the queue of the second: the reference is fetched through a and
    // handed to b.
    EXPECT_EQ(canio_reuse_rx_queue(b, a), 0);
    ASSERT_EQ(requests(PATH_A), 1);
    EXPECT_EQ(code(PATH_A, 0), (uint32_t)CANIO_GET_RX_QUEUE);
    ASSERT_EQ(requests(PATH_B), 1);
    EXPECT_EQ(code(PATH_B, 0), (uint32_t)CANIO_REUSE_RX_QUEUE);
    EXPECT_EQ(bytes(PATH_B, 0).size(), 4u);
    ASSERT_EQ(trace().size(), 2u);
    // Only the prefix is compared, as the reference after it varies; rfind with position 0 returns
    // 0 just when the line starts with it.
    EXPECT_EQ(trace()[0].rfind("get_rx_queue() -> 1, 4: ", 0), 0u) << trace()[0];
    EXPECT_EQ(trace()[1], "reuse_rx_queue() -> 1, 0\n");

    canio_request_chip_state(b);
    EXPECT_EQ(canio_get_rx_queue_level(a), 1);

    // A 4-byte reference that is refused on joining is not retried in the 8-byte form.
    simdrv_inject_fault(SIMDRV_OP_REQUEST, PATH_B, CANIO_REUSE_RX_QUEUE, PLAT_ERROR_GEN_FAILURE, 1);
    simdrv_clear_logs();
    EXPECT_EQ(canio_reuse_rx_queue(b, a), -1);
    // One request on a means that only one reference was fetched.
    EXPECT_EQ(requests(PATH_A), 1);
}

// Under a 64-bit kernel the 4-byte reference fails and the 8-byte one is used.
TEST_F(Requests, ReuseRxQueueFallsBackToTheWow64Reference)
{
    simdrv_set_64bit_kernel(1);
    EXPECT_EQ(canio_reuse_rx_queue(b, a), 0);
    ASSERT_EQ(requests(PATH_A), 2);
    EXPECT_EQ(bytes(PATH_A, 0).size(), 4u);
    EXPECT_EQ(bytes(PATH_A, 1).size(), 8u);
    ASSERT_EQ(requests(PATH_B), 1);
    Bytes joined = bytes(PATH_B, 0);
    ASSERT_EQ(joined.size(), 8u);
    uint64_t reference;
    memcpy(&reference, joined.data(), 8);
    // The expected line is made from the bytes b received, so the printed reference must be the
    // one handed over.
    char line[80];
    snprintf(line, sizeof line, "WoW64 - get_rx_queue() -> 1, 8: %" PRIx64 "\n", reference);

    ASSERT_EQ(trace().size(), 3u);
    EXPECT_EQ(trace()[0].rfind("get_rx_queue() -> 0, 0: ", 0), 0u) << trace()[0];
    EXPECT_EQ(trace()[1], line);
    EXPECT_EQ(trace()[2], "WoW64 - reuse_rx_queue() -> 1, 0\n");
    canio_request_chip_state(b);
    EXPECT_EQ(canio_get_rx_queue_level(a), 1);

    // A count of 0 refuses both the 4-byte and the 8-byte attempt, leaving no reference.
    simdrv_inject_fault(SIMDRV_OP_REQUEST, PATH_A, CANIO_GET_RX_QUEUE, PLAT_ERROR_GEN_FAILURE, 0);
    simdrv_clear_logs();
    clearTrace();
    EXPECT_EQ(canio_reuse_rx_queue(b, a), -1);
    EXPECT_EQ(requests(PATH_B), 0) << "nothing to join with";
    EXPECT_TRUE(traced("WoW64 - get_rx_queue() -> 0, 0: 0\n"));
    EXPECT_EQ(canio_map_error(), VERR_DEVICE_FAILURE);
}

// The target comes first and the reference second: the offset is read from b and written to a.
TEST_F(Requests, ClockOffsetGoesFromReferenceToTarget)
{
    EXPECT_EQ(canio_set_clock_offset(a, b), 0);
    ASSERT_EQ(requests(PATH_B), 1);
    EXPECT_EQ(code(PATH_B, 0), (uint32_t)CANIO_GET_CLOCK_OFFSET);
    ASSERT_EQ(requests(PATH_A), 1);
    EXPECT_EQ(code(PATH_A, 0), (uint32_t)CANIO_SET_CLOCK_OFFSET);
    Bytes offset = bytes(PATH_A, 0);
    ASSERT_EQ(offset.size(), (size_t)CANIO_CLOCK_OFFSET_SIZE);
    EXPECT_NE(offset, Bytes(CANIO_CLOCK_OFFSET_SIZE, 0)) << "the reference's offset, not the zeroed buffer";
    EXPECT_EQ(trace(), (std::vector<std::string>{"get_clock_offset() -> 1, 8\n", "set_clock_offset() -> 1, 0\n"}));

    simdrv_inject_fault(SIMDRV_OP_REQUEST, PATH_B, CANIO_GET_CLOCK_OFFSET, PLAT_ERROR_GEN_FAILURE, 1);
    simdrv_clear_logs();
    EXPECT_EQ(canio_set_clock_offset(a, b), -1);
    // A failed read ends the call before the target is touched.
    EXPECT_EQ(requests(PATH_A), 0);
}
