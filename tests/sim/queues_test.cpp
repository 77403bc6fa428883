// Receive queues: the mapped ring's layout, reads, joining (both sizes of
// queue reference), overrun, the queue lock and notification.
#include <cstddef>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "driver_fixture.h"

namespace {

// Drives the simulated driver through device requests and checks its receive queues from both
// sides: by device reads and, for some tests, directly in the mapped ring. A test opens clients on
// the card that SetUp adds, injects frames on bus 0 and compares what drain returns with what was
// injected. The ring is shared state, so a read index moved by either side changes the level the
// driver reports. Later tests cover two devices on one queue, overrun marks, the queue lock, and
// notification through simulated events and the host's own.
class Queues : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        simdrv_add_card("CAN", 0, 59, 0, 3);
    }

    // The request writes the ring's address back as 4 bytes, so the ring has to lie in the low 4
    // GB of the address space even in a 64-bit host. EXPECT is used because ASSERT cannot return
    // from a function with a result; if the request fails without writing an address, the caller
    // gets a null pointer.
    RxRing *map(PlatHandle h)
    {
        uint32_t address = 0;
        Result r = request(h, CANIO_MAP_RX_QUEUE, &address, sizeof address);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.bytes, 4u);
        return reinterpret_cast<RxRing *>(static_cast<uintptr_t>(address));
    }

    // The whole event is zeroed first, so that a later memcmp compares defined bytes only. The
    // marker goes into both `reserved` and the id.
    static VcanEvent raw(uint8_t marker)
    {
        VcanEvent ev;
        std::memset(&ev, 0, sizeof ev);
        ev.tag = RX_MSG;
        ev.reserved = marker;
        ev.payload.msg.id = marker;
        return ev;
    }
};

TEST_F(Queues, RingHasTheExactLayoutAndReadsShareIt)
{
    PlatHandle h = client("CAN0a", 7);
    ASSERT_TRUE(word(h, CANIO_SET_RX_QUEUE_SIZE, 4).ok);
    RxRing *ring = map(h);
    ASSERT_NE(ring, nullptr);
    const uint8_t *base = reinterpret_cast<const uint8_t *>(ring);
    // The fields are copied from fixed byte offsets, not read through RxRing, so a change to that
    // struct cannot hide a change of the layout: write index at 60, read index at 64, slot count
    // at 68, events from 76 on, 22 bytes each.
    uint32_t slots, w, r;
    std::memcpy(&slots, base + 68, 4);
    EXPECT_EQ(slots, 5u) << "a queue of 4 events has 5 slots";

    for (uint8_t i = 1; i <= 3; ++i)
        simdrv_inject_frame(0, i, 0, 0, nullptr);
    std::memcpy(&w, base + 60, 4);
    std::memcpy(&r, base + 64, 4);
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(r, 0u);
    VcanEvent second;
    // Slot 1, at byte 76 + 22 = 98, holds the second frame, id 2.
    std::memcpy(&second, base + 76 + 22 * 1, sizeof second);
    EXPECT_EQ(second.tag, RX_MSG);
    // The index given to client() above comes back in each event delivered to that client.
    EXPECT_EQ(second.chanIndex, 7);
    // The unary plus makes a copy, because the macro takes its arguments by reference and a field
    // of a packed struct cannot be bound to one.
    EXPECT_EQ(+second.payload.msg.id, 2u);

    uint32_t level = 0;
    ASSERT_TRUE(request(h, CANIO_GET_RX_QUEUE_LEVEL, &level, 4).ok);
    EXPECT_EQ(level, 3u);
    // A device read takes the oldest slot and moves the ring's read index.
    VcanEvent ev;
    uint32_t bytes = 0;
    ASSERT_TRUE(platReadFile(h, &ev, sizeof ev, &bytes));
    EXPECT_EQ(bytes, 22u);
    EXPECT_EQ(+ev.payload.msg.id, 1u);
    std::memcpy(&r, base + 64, 4);
    EXPECT_EQ(r, 1u);
    // The library taking a slot from the ring is seen by the driver.
    ring->readIndex = 2;
    ASSERT_TRUE(request(h, CANIO_GET_RX_QUEUE_LEVEL, &level, 4).ok);
    // Write index 3 less read index 2 leaves one event.
    EXPECT_EQ(level, 1u);
    ASSERT_TRUE(request(h, CANIO_FLUSH_RX_QUEUE).ok);
    EXPECT_TRUE(drain(h).empty());
    EXPECT_TRUE(platReadFile(h, &ev, sizeof ev, &bytes)) << "an empty queue reads 0 bytes at once";
    EXPECT_EQ(bytes, 0u);

    // Wrapping round the ring.
    for (uint8_t i = 10; i < 14; ++i)
        simdrv_inject_frame(0, i, 0, 0, nullptr);
    auto events = drain(h);
    // Four events fit in the five slots, which is the full size set above.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(+events[3].payload.msg.id, 13u);
}

TEST_F(Queues, QueueSizeLimits)
{
    PlatHandle h = client("CAN0a", 0);
    SimdrvClientState s;
    ASSERT_EQ(simdrv_client_state(path("CAN0a", "2").c_str(), &s), 1);
    // The size of a queue whose client has set none.
    EXPECT_EQ(s.queueSize, 256u);
    EXPECT_EQ(word(h, CANIO_SET_RX_QUEUE_SIZE, 0).error, 87u);
    // One more than 1048576 (2 to the power 20) is refused, with another error than size 0.
    EXPECT_EQ(word(h, CANIO_SET_RX_QUEUE_SIZE, 1048577).error, 8u);
    EXPECT_TRUE(word(h, CANIO_SET_RX_QUEUE_SIZE, 5000).ok);
    ASSERT_EQ(simdrv_client_state(path("CAN0a", "2").c_str(), &s), 1);
    EXPECT_EQ(s.queueSize, 5000u);
}

TEST_F(Queues, JoinedDevicesDeliverIntoOneQueue32And64BitReferences)
{
    for (int kernel64 : {0, 1}) {
        simdrv_set_64bit_kernel(kernel64);
        PlatHandle first = client("CAN0a", 0);
        PlatHandle second = client("CAN0c", 2);
        uint32_t ref4 = 0;
        uint64_t ref8 = 0;
        Result get4 = request(first, CANIO_GET_RX_QUEUE, &ref4, 4);
        Result get8 = request(first, CANIO_GET_RX_QUEUE, &ref8, 8);
        // The reference is as wide as the kernel's pointers, 4 or 8 bytes, and a request with the
        // other size fails with 87.
        EXPECT_EQ(get4.ok, !kernel64);
        EXPECT_EQ(get8.ok, kernel64 != 0);
        EXPECT_EQ(get4.error, kernel64 ? 87u : 0u);
        if (kernel64) {
            EXPECT_EQ(request(second, CANIO_REUSE_RX_QUEUE, &ref4, 4).error, 87u);
            ASSERT_TRUE(request(second, CANIO_REUSE_RX_QUEUE, &ref8, 8).ok);
        } else {
            EXPECT_EQ(request(second, CANIO_REUSE_RX_QUEUE, &ref8, 8).error, 87u);
            ASSERT_TRUE(request(second, CANIO_REUSE_RX_QUEUE, &ref4, 4).ok);
        }
        // The value sits in the low bytes, so on a little-endian host the same variable serves as
        // a 4-byte and as an 8-byte reference. Its refusal must leave the join made above in
        // place, as the next frame shows.
        uint64_t bogus = 0x1234;
        EXPECT_EQ(request(second, CANIO_REUSE_RX_QUEUE, &bogus, kernel64 ? 8 : 4).error, 87u);

        simdrv_inject_frame(0, 0x55, 0, 0, nullptr);
        auto events = drain(first);
        ASSERT_EQ(events.size(), 2u) << "both channels' frames in the first device's queue";
        EXPECT_EQ(events[0].chanIndex, 0);
        EXPECT_EQ(events[1].chanIndex, 2);
        EXPECT_TRUE(drain(second).empty());

        // The joined queue outlives the device that made it.
        RxRing *ring = map(first);
        close(first);
        simdrv_inject_frame(0, 0x56, 0, 0, nullptr);
        // The first frame put two events in the ring and this one adds one, since only the second
        // device is still open. Draining moved the read index, not this one.
        EXPECT_EQ(ring->writeIndex, 3u);
        // The framework runs TearDown again after the body but does not repeat SetUp, so the
        // second pass starts from what this call leaves behind.
        TearDown();
    }
}

TEST_F(Queues, FullQueueDropsAndMarksOverrunOnTheNextMessage)
{
    PlatHandle h = client("CAN0a", 0);
    ASSERT_TRUE(word(h, CANIO_SET_RX_QUEUE_SIZE, 2).ok);
    for (uint32_t id = 1; id <= 4; ++id)
        simdrv_inject_frame(0, id, 0, 0, nullptr);
    auto events = drain(h);
    // Frames 1 and 2 fill the queue and 3 and 4 are dropped: the newest go, and those already
    // waiting stay unmarked.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(+events[0].payload.msg.flags, 0);
    EXPECT_EQ(+events[1].payload.msg.id, 2u);

    ASSERT_TRUE(request(h, CANIO_REQUEST_CHIP_STATE).ok);
    simdrv_inject_frame(0, 5, 0, 0, nullptr);
    events = drain(h);
    ASSERT_EQ(events.size(), 2u);
    // The chip state event comes first but is no message, so the mark waits for frame 5.
    EXPECT_EQ(events[0].tag, CHIP_STATE);
    EXPECT_EQ(+events[1].payload.msg.id, 5u);
    EXPECT_EQ(+events[1].payload.msg.flags, OVERRUN) << "marked on the next message, once";
    simdrv_inject_frame(0, 6, 0, 0, nullptr);
    EXPECT_EQ(+drain(h)[0].payload.msg.flags, 0);

    SimdrvChannelState st;
    ASSERT_EQ(simdrv_channel_state(0, 0, &st), 1);
    // One for each dropped frame, 3 and 4.
    EXPECT_EQ(st.ovr, 2u);
    // Here the queue has room: an overrun reported by the channel itself marks the next message in
    // the same way.
    simdrv_inject_overrun(0, 0);
    simdrv_inject_frame(0, 7, 0, 0, nullptr);
    EXPECT_EQ(+drain(h)[0].payload.msg.flags, OVERRUN);
}

TEST_F(Queues, LockHoldsDeliveryUntilUnlockAndNotificationFollowsTheLevel)
{
    PlatHandle h = client("CAN0a", 0);
    PlatHandle event = simCreateEvent();
    // The two words are the event's handle, cut to 32 bits, and the level, 2 events.
    ASSERT_TRUE(pair(h, CANIO_SET_NOTIFICATION_EVENT, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(event)), 2).ok);
    EXPECT_FALSE(simEventSignalled(event));

    ASSERT_TRUE(request(h, CANIO_LOCK_QUEUE).ok);
    simdrv_inject_frame(0, 1, 0, 0, nullptr);
    simdrv_inject_frame(0, 2, 0, 0, nullptr);
    // Frames that arrive under the lock are kept out of the reader's sight and do not count
    // towards the level.
    EXPECT_TRUE(drain(h).empty());
    EXPECT_FALSE(simEventSignalled(event));
    ASSERT_TRUE(request(h, CANIO_UNLOCK_QUEUE).ok);
    EXPECT_TRUE(simEventSignalled(event)) << "two events wait: the level is reached";
    auto events = drain(h);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(+events[0].payload.msg.id, 1u);

    // The drain emptied the queue, so frame 3 makes one event and frame 4 the second.
    simdrv_inject_frame(0, 3, 0, 0, nullptr);
    EXPECT_FALSE(simEventSignalled(event)) << "one event is below the level";
    simdrv_inject_frame(0, 4, 0, 0, nullptr);
    EXPECT_TRUE(simEventSignalled(event));

    // Events held by the lock go with a flush.
    ASSERT_TRUE(request(h, CANIO_LOCK_QUEUE).ok);
    simdrv_inject_frame(0, 5, 0, 0, nullptr);
    // Frames 3 and 4 were not drained, so the flush has to remove them from the queue as well as
    // frame 5 held by the lock.
    ASSERT_TRUE(request(h, CANIO_FLUSH_RX_QUEUE).ok);
    ASSERT_TRUE(request(h, CANIO_UNLOCK_QUEUE).ok);
    EXPECT_TRUE(drain(h).empty());
}

// A host's own event: on Windows a real event, elsewhere an eventfd or a
// pipe, whose read end shows the signal.
struct HostEvent {
    const char *kind = "";
    PlatHandle handle = nullptr; // what the host hands the driver
    bool signalled();            // and resets it
    // Declaring the deleted copy constructor suppresses the implicit default one, which the
    // vectors below need.
    HostEvent() = default;
    // The destructor closes the handles, so a copy would close them twice. The events are
    // therefore created inside the vector and filled in place.
    HostEvent(const HostEvent &) = delete;
    HostEvent &operator=(const HostEvent &) = delete;
    ~HostEvent();
#ifndef _WIN32
    // Below zero means there is nothing to close. For an eventfd it is the same descriptor as
    // `handle`.
    int readEnd = -1;
#endif
};

#ifdef _WIN32
std::vector<HostEvent> hostEvents()
{
    std::vector<HostEvent> events(1);
    events[0].kind = "event";
    // An auto-reset event, not signalled at first: the successful wait in signalled() also resets
    // it.
    events[0].handle = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    return events;
}
// A timeout of 0 polls without waiting.
bool HostEvent::signalled() { return WaitForSingleObject(static_cast<HANDLE>(handle), 0) == WAIT_OBJECT_0; }
HostEvent::~HostEvent()
{
    if (handle)
        CloseHandle(static_cast<HANDLE>(handle));
}
#else
std::vector<HostEvent> hostEvents()
{
    std::vector<HostEvent> events(2);
    events[0].kind = "eventfd";
    // Non-blocking, as the pipe is too, because signalled() reads until nothing is left and would
    // otherwise hang.
    events[0].readEnd = eventfd(0, EFD_NONBLOCK);
    events[0].handle = reinterpret_cast<PlatHandle>(static_cast<intptr_t>(events[0].readEnd));
    int fds[2] = {-1, -1};
    EXPECT_EQ(pipe2(fds, O_NONBLOCK), 0);
    events[1].kind = "pipe";
    events[1].readEnd = fds[0];
    events[1].handle = reinterpret_cast<PlatHandle>(static_cast<intptr_t>(fds[1]));
    return events;
}
bool HostEvent::signalled()
{
    // An eventfd read needs room for at least 8 bytes.
    uint8_t bytes[64];
    bool any = false;
    // Reading is what resets the signal: one read sets an eventfd's counter back to zero, while a
    // pipe is read until it is empty.
    while (read(readEnd, bytes, sizeof bytes) > 0)
        any = true;
    return any;
}
HostEvent::~HostEvent()
{
    if (readEnd < 0)
        return;
    const int writeEnd = static_cast<int>(reinterpret_cast<intptr_t>(handle));
    close(readEnd);
    // An eventfd has one descriptor for both ends, and closing it again could hit an unrelated one
    // that has since taken its number.
    if (writeEnd != readEnd)
        close(writeEnd);
}
#endif

// A handle that names no event of the simulated platform is the host's own,
// and the driver signals it by the level as its own events.
TEST_F(Queues, NotificationSignalsAnEventOfTheHostsOwn)
{
    PlatHandle h = client("CAN0a", 0);
    for (HostEvent &event : hostEvents()) {
        SCOPED_TRACE(event.kind);
        drain(h);
        ASSERT_TRUE(
            pair(h, CANIO_SET_NOTIFICATION_EVENT, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(event.handle)), 2)
                .ok);
        EXPECT_FALSE(event.signalled());
        simdrv_inject_frame(0, 1, 0, 0, nullptr);
        EXPECT_FALSE(event.signalled()) << "one event is below the level";
        simdrv_inject_frame(0, 2, 0, 0, nullptr);
        EXPECT_TRUE(event.signalled());
        EXPECT_EQ(drain(h).size(), 2u);
    }
}

#ifndef _WIN32
// Nothing is written to a descriptor that is not a pipe or an eventfd: a
// file of the host's stays as it is.
TEST_F(Queues, NotificationWritesToNoFileOfTheHost)
{
    FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    PlatHandle h = client("CAN0a", 0);
    ASSERT_TRUE(pair(h, CANIO_SET_NOTIFICATION_EVENT, static_cast<uint32_t>(fileno(file)), 1).ok);
    simdrv_inject_frame(0, 1, 0, 0, nullptr);
    struct stat st;
    ASSERT_EQ(fstat(fileno(file), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    std::fclose(file);
}

// The events that one request delivers signal the host once; each later
// delivery signals again while the level holds, read or not.
TEST_F(Queues, NotificationSignalsOncePerDeliveryWhileTheLevelHolds)
{
    const int counter = eventfd(0, EFD_NONBLOCK);
    ASSERT_GE(counter, 0);
    const auto signals = [counter] {
        uint64_t count = 0;
        return read(counter, &count, sizeof count) == sizeof count ? count : 0;
    };
    PlatHandle h = client("CAN0a", 0);
    ASSERT_TRUE(pair(h, CANIO_SET_NOTIFICATION_EVENT, static_cast<uint32_t>(counter), 1).ok);
    ASSERT_TRUE(request(h, CANIO_LOCK_QUEUE).ok);
    for (uint32_t id = 1; id <= 3; id++)
        simdrv_inject_frame(0, id, 0, 0, nullptr);
    ASSERT_TRUE(request(h, CANIO_UNLOCK_QUEUE).ok);
    EXPECT_EQ(signals(), 1u) << "three events of one unlock";
    simdrv_inject_frame(0, 4, 0, 0, nullptr);
    simdrv_inject_frame(0, 5, 0, 0, nullptr);
    EXPECT_EQ(signals(), 2u) << "two deliveries, nothing read between them";
    EXPECT_EQ(drain(h).size(), 5u);
    ::close(counter);
}
#endif

TEST_F(Queues, RawEventsArriveUnchanged)
{
    PlatHandle h = client("CAN0b", 9, false);
    VcanEvent ev = raw(0x5A);
    ev.tag = 6;
    // Unlike an injected frame, a raw event keeps its own channel index: 30 must arrive, not the
    // client's 9.
    ev.chanIndex = 30;
    ev.timeStamp = 77;
    simdrv_inject_raw_event(0, 1, &ev);
    auto events = drain(h);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::memcmp(&events[0], &ev, sizeof ev), 0);
}

} // namespace
