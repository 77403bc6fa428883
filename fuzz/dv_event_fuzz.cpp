// The measurement host's event path over a ring that a broken or hostile
// kernel driver filled: any tag, channel index, flags, time stamps and
// statistics, taken with dvGetEvent and dvextGetEvent in the order the input
// chooses. The host's record is exactly 38 bytes of its own allocation, so a
// write past it stops the run; every call must end in a delivered event of a
// known code, or in one of the interface's reasons.
#include <cstdlib>
#include <cstring>

#include "dll/dv_state.h"
#include "services/vcan.h"
#include "fuzz_input.h"

namespace {

constexpr uint32_t SLOTS = 64;

bool knownCode(uint32_t code)
{
    return code == DV_EVENT_MESSAGE || code == DV_EVENT_EXT_MESSAGE || code == DV_EVENT_ERROR_FRAME ||
           code == DV_EVENT_CHIP_STATE || code == DV_EVENT_STATISTICS || code == DV_EVENT_TIMER;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in{data, size};
    dvResetState();
    dvState.achans[0].physIndex = static_cast<int8_t>(in.byte());
    for (int c = 0; c < CANIO_MAX_CHANNELS; c++)
        dvState.appChannelOfPhys[c] = in.byte() & 0x3F;
    const uint32_t firstReports = in.u32();
    for (int c = 0; c < CANIO_MAX_CHANNELS; c++)
        dvState.physChannels[c].statReported.firstReport = (firstReports >> c) & 1;
    const uint32_t calls = in.byte();
    const uint32_t which = in.u32(); // bit i: call i is dvextGetEvent

    const size_t ringSize = rxRingBytes(SLOTS);
    auto *ring = static_cast<RxRing *>(std::malloc(ringSize));
    std::memset(ring, 0, ringSize);
    ring->slotCount = SLOTS;
    const std::string slots = in.bytes((SLOTS - 1) * sizeof(VcanEvent));
    std::memcpy(ring->slots, slots.data(), slots.size());
    ring->writeIndex = static_cast<uint32_t>(slots.size() / sizeof(VcanEvent));
    dvState.portHandle = 0; // no port behind it: the ring is all there is
    vcanSetPortRing(dvState.portHandle, ring);

    auto *record = static_cast<DvEvent *>(std::malloc(sizeof(DvEvent)));
    for (uint32_t i = 0; i < calls; i++) {
        const bool extended = (which >> (i % 32)) & 1;
        const uint32_t before = ring->readIndex;
        const int32_t result = extended ? dvextGetEvent(record) : dvGetEvent(record);
        if (result == 1) {
            FUZZ_CHECK(knownCode(record->code));
            FUZZ_CHECK(ring->readIndex != before);
        } else {
            const int32_t error = dvState.lastError;
            FUZZ_CHECK(error == DV_ERR_QUEUE_EMPTY || error == DV_ERR_RX_OVERRUN || error == DV_ERR_UNKNOWN_EVENT);
            if (error == DV_ERR_QUEUE_EMPTY)
                FUZZ_CHECK(ring->readIndex == ring->writeIndex);
            if (error == DV_ERR_RX_OVERRUN)
                FUZZ_CHECK(ring->readIndex == before);
        }
    }
    std::free(record);
    vcanDropPortRing(dvState.portHandle);
    std::free(ring);
    dvResetState();
    return 0;
}
