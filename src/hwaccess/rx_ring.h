// The receive ring the kernel driver maps into the process. The driver is
// the ring's only producer (slots, then writeIndex with release); the
// library its only consumer (readIndex, with release). Each operation is a
// few loads, a copy and a store, so all are inline: the receive functions
// pay no call for them.
#pragma once

#include <cstdint>
#include <cstring>

#include "contract/kernel_abi.h"

namespace rxring {

// What one operation sees of the ring.
struct RingState {
    uint32_t read;
    uint32_t write;
    uint32_t slotCount;
};

// Every index read once, writeIndex with acquire so the slots it covers are
// complete.
inline void loadState(RxRing *ring, RingState *state)
{
    state->slotCount = __atomic_load_n(rxRingSlotCount(ring), __ATOMIC_RELAXED);
    state->read = __atomic_load_n(rxRingReadIndex(ring), __ATOMIC_RELAXED);
    state->write = __atomic_load_n(rxRingWriteIndex(ring), __ATOMIC_ACQUIRE);
}

// False for a ring the driver broke (no slots, or an index outside the
// ring): it is treated as empty rather than divided by or read outside.
// Each index is bounded by a branch of its own, marked as one that a
// working driver never takes: left to itself, the compiler bounds the
// larger of the two in a register of its own, which the receive functions
// do not have to spare (their values then go to the stack).
inline bool indexesInRing(const RingState &state)
{
    if (__builtin_expect(state.read >= state.slotCount, 0))
        return false;
    return __builtin_expect(state.write < state.slotCount, 1);
}

inline bool ringState(RxRing *ring, RingState *state)
{
    loadState(ring, state);
    return indexesInRing(*state);
}

// The oldest waiting slot, or false when none waits.
inline bool oldestSlot(RxRing *ring, RingState *state)
{
    loadState(ring, state);
    return state->read != state->write && indexesInRing(*state);
}

// The read index once `taken` slots are consumed.
inline uint32_t readAfter(const RingState &state, uint32_t taken)
{
    const uint32_t next = state.read + taken;
    return next == state.slotCount ? 0 : next;
}

// Hands the slots before `read` back to the driver once the caller is done
// with them.
inline void consumeTo(RxRing *ring, uint32_t read) { __atomic_store_n(rxRingReadIndex(ring), read, __ATOMIC_RELEASE); }

inline void consume(RxRing *ring, const RingState &state, uint32_t taken) { consumeTo(ring, readAfter(state, taken)); }

// `n` slots copied at once; a single one inline, at its fixed size.
inline void copySlots(VcanEvent *out, const VcanEvent *slots, uint32_t n)
{
    if (n == 1)
        std::memcpy(out, slots, sizeof *out);
    else
        std::memcpy(out, slots, n * sizeof *out);
}

} // namespace rxring

// 1 when one event was copied into *out and consumed; 0 when the ring is
// empty (*out is left as it was).
inline int rxRingPop(RxRing *ring, VcanEvent *out)
{
    rxring::RingState state;
    if (!rxring::oldestSlot(ring, &state))
        return 0;
    std::memcpy(out, &ring->slots[state.read], sizeof *out);
    rxring::consume(ring, state, 1);
    return 1;
}

// The slot stays the caller's to decode in place until rxRingAdvance.
inline VcanEvent *rxRingPeek(RxRing *ring)
{
    rxring::RingState state;
    return rxring::oldestSlot(ring, &state) ? &ring->slots[state.read] : nullptr;
}

inline void rxRingAdvance(RxRing *ring)
{
    rxring::RingState state;
    if (rxring::oldestSlot(ring, &state))
        rxring::consume(ring, state, 1);
}

// Up to `room` events at once, oldest first; the number taken. The waiting
// slots lie in at most two contiguous runs (before and after the ring's
// end); the indexes are read once, each run is copied at once, and the
// read index moves once. Inline even where the compiler would not: it is
// all of ncdReceive's work.
inline __attribute__((always_inline)) uint32_t rxRingPopRun(RxRing *ring, VcanEvent *out, uint32_t room)
{
    rxring::RingState state;
    if (!rxring::oldestSlot(ring, &state))
        return 0;
    const bool wrapped = state.write < state.read;
    const uint32_t toEnd = (wrapped ? state.slotCount : state.write) - state.read;
    const uint32_t first = toEnd < room ? toEnd : room;
    rxring::copySlots(out, &ring->slots[state.read], first);
    const uint32_t fromStart = wrapped && state.write < room - first ? state.write : wrapped ? room - first : 0;
    if (fromStart)
        std::memcpy(out + first, ring->slots, fromStart * sizeof *out);
    rxring::consumeTo(ring, fromStart ? fromStart : rxring::readAfter(state, first));
    return first + fromStart;
}

// The number of waiting events.
inline uint32_t rxRingLevel(RxRing *ring)
{
    rxring::RingState state;
    if (!rxring::ringState(ring, &state))
        return 0;
    return state.write >= state.read ? state.write - state.read : state.slotCount - state.read + state.write;
}
