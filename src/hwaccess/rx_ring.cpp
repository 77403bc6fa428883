// The receive ring the kernel driver maps into the process. The driver is
// the ring's only producer (slots, then writeIndex with release); the
// library its only consumer (readIndex, with release).
#include <cstring>

#include "hwaccess/canio.h"

namespace {

// What one operation sees of the ring: every index read once, writeIndex
// with acquire so the slots it covers are complete.
struct RingState {
    uint32_t read;
    uint32_t write;
    uint32_t slotCount;
};

// False for a ring the driver broke (no slots, or an index outside the
// ring): it is treated as empty rather than divided by or read outside.
bool ringState(RxRing *ring, RingState *state)
{
    state->slotCount = __atomic_load_n(rxRingSlotCount(ring), __ATOMIC_RELAXED);
    state->read = __atomic_load_n(rxRingReadIndex(ring), __ATOMIC_RELAXED);
    state->write = __atomic_load_n(rxRingWriteIndex(ring), __ATOMIC_ACQUIRE);
    return state->read < state->slotCount && state->write < state->slotCount;
}

// The oldest waiting slot, or false when none waits.
bool oldestSlot(RxRing *ring, RingState *state)
{
    return ringState(ring, state) && state->read != state->write;
}

// Hands the slot back to the driver once the caller is done with it.
void consume(RxRing *ring, const RingState &state)
{
    uint32_t next = state.read + 1 == state.slotCount ? 0 : state.read + 1;
    __atomic_store_n(rxRingReadIndex(ring), next, __ATOMIC_RELEASE);
}

} // namespace

int rxRingPop(RxRing *ring, VcanEvent *out)
{
    RingState state;
    if (!oldestSlot(ring, &state))
        return 0;
    memcpy(out, &ring->slots[state.read], sizeof *out);
    consume(ring, state);
    return 1;
}

// The slot stays the caller's to decode in place until rxRingAdvance.
VcanEvent *rxRingPeek(RxRing *ring)
{
    RingState state;
    return oldestSlot(ring, &state) ? &ring->slots[state.read] : nullptr;
}

void rxRingAdvance(RxRing *ring)
{
    RingState state;
    if (oldestSlot(ring, &state))
        consume(ring, state);
}

uint32_t rxRingLevel(RxRing *ring)
{
    RingState state;
    if (!ringState(ring, &state))
        return 0;
    return state.write >= state.read ? state.write - state.read : state.slotCount - state.read + state.write;
}
