// The receive ring against hand-built rings: index arithmetic, broken rings
// from a faulty driver, and a producer running at the same time as the reader.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "hwaccess/canio.h"

namespace {

// A ring in local memory, slot i marked with i so a copy shows its origin.
struct LocalRing {
    explicit LocalRing(uint32_t slots) : memory(rxRingBytes(slots ? slots : 1) / 4 + 1, 0)
    {
        ring()->slotCount = slots;
        for (uint32_t i = 0; i < slots; ++i) {
            VcanEvent &e = ring()->slots[i];
            e.tag = RX_MSG;
            e.chanIndex = (uint8_t)i;
            e.timeStamp = 1000 + i;
            memset(e.payload.raw, 0xA0 + i, sizeof e.payload.raw);
        }
    }
    RxRing *ring() { return reinterpret_cast<RxRing *>(memory.data()); }
    std::vector<uint32_t> memory; // 4-aligned, as the driver maps it
};

struct RingCase {
    const char *what;
    uint32_t slotCount, read, write;
    uint32_t level;
    bool takes;         // an event waits at `read`
    uint32_t readAfter; // readIndex after one pop
};

const RingCase ringCases[] = {
    {"empty at 5/5", 8, 5, 5, 0, false, 5},
    {"one waiting, wraps 7 to 0", 8, 7, 0, 1, true, 0},
    {"write behind read", 8, 5, 3, 6, true, 6},
    {"nearly full", 8, 0, 7, 7, true, 1},
    {"no slots", 0, 0, 0, 0, false, 0},
    {"read index outside", 8, 9, 3, 0, false, 9},
    {"write index outside", 8, 3, 8, 0, false, 3},
    {"both outside", 8, 0xFFFFFFF0u, 0x7FFFFFFFu, 0, false, 0xFFFFFFF0u},
};

} // namespace

TEST(RxRing, ArithmeticAndBrokenRings)
{
    for (const RingCase &c : ringCases) {
        SCOPED_TRACE(c.what);
        LocalRing local(c.slotCount);
        RxRing *ring = local.ring();
        ring->readIndex = c.read;
        ring->writeIndex = c.write;

        EXPECT_EQ(rxRingLevel(ring), c.level);
        VcanEvent *peeked = rxRingPeek(ring);
        if (c.takes)
            EXPECT_EQ(peeked, &ring->slots[c.read]);
        else
            EXPECT_EQ(peeked, nullptr);
        EXPECT_EQ(ring->readIndex, c.read) << "peek consumes nothing";

        VcanEvent out;
        memset(&out, 0x5C, sizeof out);
        VcanEvent untouched = out;
        EXPECT_EQ(rxRingPop(ring, &out), c.takes ? 1 : 0);
        if (c.takes)
            EXPECT_EQ(memcmp(&out, &ring->slots[c.read], sizeof out), 0);
        else
            EXPECT_EQ(memcmp(&out, &untouched, sizeof out), 0) << "out record left as it was";
        EXPECT_EQ(ring->readIndex, c.readAfter);
        EXPECT_EQ(ring->writeIndex, c.write) << "the library never moves writeIndex";

        ring->readIndex = c.read;
        rxRingAdvance(ring);
        EXPECT_EQ(ring->readIndex, c.readAfter);

        // A run of up to 4 events, in two pieces where the ring wraps.
        ring->readIndex = c.read;
        VcanEvent run[5];
        memset(run, 0x5C, sizeof run);
        const uint32_t taken = c.level < 4 ? c.level : 4;
        EXPECT_EQ(rxRingPopRun(ring, run, 4), taken);
        for (uint32_t i = 0; i < taken; i++)
            EXPECT_EQ(memcmp(&run[i], &ring->slots[(c.read + i) % c.slotCount], sizeof run[i]), 0) << i;
        EXPECT_EQ(run[taken].tag, 0x5C) << "nothing written past the events taken";
        EXPECT_EQ(ring->readIndex, taken ? (c.read + taken) % c.slotCount : c.read);
    }
}

// A producer thread fills a small ring as a driver does (slot first, then
// writeIndex with release; never the slot at readIndex) while the reader
// takes events by pop, by peek/advance and in runs. Every event must arrive
// once, in order, and whole.
TEST(RxRing, ConcurrentProducerLosesAndTearsNothing)
{
    constexpr uint32_t slots = 16;
    constexpr uint32_t events = 200000;
    LocalRing local(slots);
    RxRing *ring = local.ring();
    ring->readIndex = 0;
    ring->writeIndex = 0;

    std::thread producer([ring] {
        for (uint32_t seq = 0; seq < events; ++seq) {
            uint32_t w = __atomic_load_n(&ring->writeIndex, __ATOMIC_RELAXED);
            uint32_t next = (w + 1) % slots;
            while (next == __atomic_load_n(&ring->readIndex, __ATOMIC_ACQUIRE))
                std::this_thread::yield();
            VcanEvent &e = ring->slots[w];
            e.tag = RX_MSG;
            e.timeStamp = seq;
            memset(e.payload.raw, (int)(seq & 0xFF), sizeof e.payload.raw);
            __atomic_store_n(&ring->writeIndex, next, __ATOMIC_RELEASE);
        }
    });

    uint32_t expected = 0;
    uint32_t faults = 0;
    auto check = [&](const VcanEvent &e) {
        bool whole = true;
        for (uint8_t b : e.payload.raw)
            whole = whole && b == (uint8_t)(e.timeStamp & 0xFF);
        if (e.timeStamp != expected || !whole)
            ++faults;
        ++expected;
    };
    while (expected < events) {
        EXPECT_LT(rxRingLevel(ring), slots);
        if (expected % 3 == 1) {
            VcanEvent out;
            if (rxRingPop(ring, &out))
                check(out);
        } else if (expected % 3 == 2) {
            VcanEvent run[5];
            const uint32_t taken = rxRingPopRun(ring, run, 5);
            for (uint32_t i = 0; i < taken; i++)
                check(run[i]);
        } else if (VcanEvent *slot = rxRingPeek(ring)) {
            check(*slot);
            rxRingAdvance(ring);
        }
    }
    producer.join();
    EXPECT_EQ(faults, 0u);
    EXPECT_EQ(expected, events);
    EXPECT_EQ(rxRingLevel(ring), 0u);
}
