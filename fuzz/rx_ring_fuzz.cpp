// The receive ring as a broken or hostile kernel driver could leave it:
// header and slots from the input, indexes anything at all, then a sequence
// of pops, peeks, advances, level queries and producer steps, each checked
// against what a sound ring must do. The ring memory is exactly the mapping
// of slotCount slots, so a read or write outside it stops the run. (The
// library cannot know the real mapping size; it trusts slotCount, so the
// target keeps slotCount true to the memory and lets everything else vary.)
#include <cstdlib>
#include <cstring>

#include "fuzz_input.h"
#include "hwaccess/canio.h"

namespace {

// Enough slots for every index arithmetic case; larger counts only cost time.
constexpr uint32_t MAX_SLOTS = 4096;

enum Op : uint8_t { POP, PEEK, ADVANCE, LEVEL, PRODUCE, SET_WRITE, SET_READ, POP_AGAIN };

struct Model {
    RxRing *ring;
    uint32_t slotCount;

    uint32_t read() const { return ring->readIndex; }
    uint32_t write() const { return ring->writeIndex; }
    bool sound() const { return read() < slotCount && write() < slotCount; }
    bool waiting() const { return sound() && read() != write(); }
    uint32_t level() const { return sound() ? (write() + slotCount - read()) % slotCount : 0; }
    uint32_t nextRead() const { return (read() + 1) % slotCount; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in{data, size};
    const uint32_t writeIndex = in.u32();
    const uint32_t readIndex = in.u32();
    uint32_t slotCount = in.u32();
    if (slotCount > MAX_SLOTS)
        slotCount %= MAX_SLOTS + 1;
    const std::string ops = in.bytes(in.byte() & 0x3F);
    const std::string slotBytes = in.bytes(in.left());

    const size_t ringSize = rxRingBytes(slotCount);
    auto *memory = static_cast<uint8_t *>(std::malloc(ringSize));
    std::memset(memory, 0, ringSize);
    auto *ring = reinterpret_cast<RxRing *>(memory);
    ring->writeIndex = writeIndex;
    ring->readIndex = readIndex;
    ring->slotCount = slotCount;
    std::memcpy(memory + offsetof(RxRing, slots), slotBytes.data(),
                slotBytes.size() < ringSize - offsetof(RxRing, slots) ? slotBytes.size()
                                                                      : ringSize - offsetof(RxRing, slots));

    Model model{ring, slotCount};
    for (unsigned char opByte : ops) {
        const uint32_t arg = opByte >> 3;
        switch (static_cast<Op>(opByte & 7)) {
        case POP:
        case POP_AGAIN: {
            const bool waiting = model.waiting();
            const uint32_t from = model.read();
            const uint32_t next = waiting ? model.nextRead() : from;
            VcanEvent event;
            std::memset(&event, 0xA5, sizeof event);
            const int popped = rxRingPop(ring, &event);
            FUZZ_CHECK(popped == (waiting ? 1 : 0));
            if (popped)
                FUZZ_CHECK(std::memcmp(&event, &ring->slots[from], sizeof event) == 0);
            FUZZ_CHECK(model.read() == next);
            break;
        }
        case PEEK: {
            const uint32_t from = model.read();
            const VcanEvent *slot = rxRingPeek(ring);
            FUZZ_CHECK((slot != nullptr) == model.waiting());
            if (slot) {
                FUZZ_CHECK(slot == &ring->slots[from]);
                volatile uint8_t sum = 0; // the caller decodes every byte in place
                for (size_t i = 0; i < sizeof *slot; i++)
                    sum = static_cast<uint8_t>(sum + reinterpret_cast<const uint8_t *>(slot)[i]);
            }
            FUZZ_CHECK(model.read() == from);
            break;
        }
        case ADVANCE: {
            const uint32_t next = model.waiting() ? model.nextRead() : model.read();
            rxRingAdvance(ring);
            FUZZ_CHECK(model.read() == next);
            break;
        }
        case LEVEL: {
            const uint32_t level = rxRingLevel(ring);
            FUZZ_CHECK(level == model.level());
            FUZZ_CHECK(slotCount == 0 || level < slotCount);
            break;
        }
        case PRODUCE: // the driver publishes 1 to 32 more slots
            if (slotCount > 0)
                ring->writeIndex = (ring->writeIndex % slotCount + 1 + arg) % slotCount;
            break;
        case SET_WRITE: // a driver that writes an index near or past the end
            ring->writeIndex = slotCount + arg - 16;
            break;
        case SET_READ: ring->readIndex = slotCount + arg - 16; break;
        }
    }
    std::free(memory);
    return 0;
}
