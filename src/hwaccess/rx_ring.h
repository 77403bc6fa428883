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

// What one operation sees of the ring: every index read once, writeIndex
// with acquire so the slots it covers are complete.
struct RingState {
    uint32_t read;
    uint32_t write;
    uint32_t slotCount;
};

// False for a ring the driver broke (no slots, or an index outside the
// ring): it is treated as empty rather than divided by or read outside.
inline bool ringState(RxRing *ring, RingState *state)
{
    state->slotCount = __atomic_load_n(rxRingSlotCount(ring), __ATOMIC_RELAXED);
    state->read = __atomic_load_n(rxRingReadIndex(ring), __ATOMIC_RELAXED);
    state->write = __atomic_load_n(rxRingWriteIndex(ring), __ATOMIC_ACQUIRE);
    return state->read < state->slotCount && state->write < state->slotCount;
}

// The oldest waiting slot, or false when none waits.
inline bool oldestSlot(RxRing *ring, RingState *state)
{
    return ringState(ring, state) && state->read != state->write;
}

// Hands `taken` slots back to the driver once the caller is done with them.
inline void consume(RxRing *ring, const RingState &state, uint32_t taken)
{
    const uint32_t next = state.read + taken;
    __atomic_store_n(rxRingReadIndex(ring), next == state.slotCount ? 0 : next, __ATOMIC_RELEASE);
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
// end); each is copied at once and the read index moves once a run.
inline uint32_t rxRingPopRun(RxRing *ring, VcanEvent *out, uint32_t room)
{
    uint32_t taken = 0;
    rxring::RingState state;
    while (taken < room && rxring::oldestSlot(ring, &state)) {
        const uint32_t end = state.write > state.read ? state.write : state.slotCount;
        const uint32_t run = end - state.read < room - taken ? end - state.read : room - taken;
        if (run == 1)
            std::memcpy(out + taken, &ring->slots[state.read], sizeof *out); // a fixed size is copied inline
        else
            std::memcpy(out + taken, &ring->slots[state.read], run * sizeof *out);
        rxring::consume(ring, state, run);
        taken += run;
    }
    return taken;
}

// The number of waiting events.
inline uint32_t rxRingLevel(RxRing *ring)
{
    rxring::RingState state;
    if (!rxring::ringState(ring, &state))
        return 0;
    return state.write >= state.read ? state.write - state.read : state.slotCount - state.read + state.write;
}
