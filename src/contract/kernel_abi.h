// What the library and the Mirvak CAN kernel drivers agree on: request codes,
// the layouts of the information buffers, and the mapped receive ring. The
// simulated kernel driver implements the same contract from this header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "contract/event_names.h"

// Request codes: device type 0x8000, buffered, any access.
constexpr uint32_t canioRequestCode(uint32_t function) { return 0x80002000u + 4u * (function - 0x800u); }

enum CanioRequest : uint32_t {
    CANIO_SET_CHIP_PARAM = 0x80002010,
    CANIO_GET_CHIP_PARAM = 0x80002014,
    CANIO_SET_ACCEPTANCE = 0x80002018,
    CANIO_RESET_ACCEPTANCE_STD = 0x8000201c,
    CANIO_RESET_ACCEPTANCE_EXT = 0x80002020,
    CANIO_REQUEST_STATISTIC = 0x8000202c,
    CANIO_REQUEST_CHIP_STATE = 0x80002038,
    CANIO_RESET_CLOCK = 0x8000203c,
    CANIO_GET_CLOCK_OFFSET = 0x80002040,
    CANIO_SET_CLOCK_OFFSET = 0x80002044,
    CANIO_ACTIVATE_CHANNEL = 0x80002048,
    CANIO_DEACTIVATE_CHANNEL = 0x8000204c,
    CANIO_SET_TRANSCEIVER_MODE = 0x80002050,
    CANIO_SET_TIMER_RATE = 0x80002058,
    CANIO_MAP_RX_QUEUE = 0x80002060,
    CANIO_GET_RX_QUEUE = 0x80002068,
    CANIO_REUSE_RX_QUEUE = 0x8000206c,
    CANIO_SET_RX_QUEUE_SIZE = 0x80002070,
    CANIO_FLUSH_RX_QUEUE = 0x80002074,
    CANIO_FLUSH_TX_QUEUE = 0x80002078,
    CANIO_GET_RX_QUEUE_LEVEL = 0x8000207c,
    CANIO_SET_NOTIFICATION_EVENT = 0x80002084,
    CANIO_SET_CHANNEL_INDEX = 0x80002090,
    CANIO_SET_APP_NAME = 0x80002094,
    CANIO_GET_CARD_INFO = 0x8000209c,
    CANIO_GET_CHANNEL_INFO = 0x800020a0,
    CANIO_GET_TRANSCEIVER_INFO = 0x800020a4,
    CANIO_LOCK_QUEUE = 0x800020a8,
    CANIO_UNLOCK_QUEUE = 0x800020ac,
    CANIO_SET_CHANNEL_MODE = 0x800020b0,
    CANIO_SET_OUTPUT_MODE = 0x800020bc,
    CANIO_SET_RECEIVE_MODE = 0x800020c4,
    CANIO_REMOVE_FILTER_RANGE = 0x800020cc,
    CANIO_ADD_FILTER_RANGE = 0x800020d4,
};
static_assert(CANIO_SET_CHIP_PARAM == canioRequestCode(0x804), "first function");
static_assert(CANIO_ADD_FILTER_RANGE == canioRequestCode(0x835), "last function");

// get_card_info: 376 bytes, 32-bit fields at these offsets.
namespace cardinfo {
constexpr uint32_t SIZE = 376;
constexpr uint32_t HW_TYPE = 64;
constexpr uint32_t CHANNEL_COUNT = 68;
constexpr uint32_t FW_MAJOR = 84;
constexpr uint32_t FW_MINOR = 88;
constexpr uint32_t FW_BUILD = 92;
constexpr uint32_t VERSION2_HIGH = 96;
constexpr uint32_t VERSION2_LOW = 100;
constexpr uint32_t HW_INDEX = 112;
constexpr uint32_t VERSION3 = 116;
constexpr uint32_t EXTRA = 120;
} // namespace cardinfo

// get_channel_info: 320 bytes.
namespace channelinfo {
constexpr uint32_t SIZE = 320;
constexpr uint32_t NAME = 0; // 32 bytes, terminated
constexpr uint32_t NAME_SIZE = 32;
constexpr uint32_t HW_CHANNEL = 32;
constexpr uint32_t TRANSCEIVER_TYPE = 36;
constexpr uint32_t FLAGS = 56;
} // namespace channelinfo

// get_chip_param and set_chip_param: 24 bytes.
#pragma pack(push, 1)
struct CanioChipParamBuffer {
    uint32_t bitRate;
    uint32_t tseg1;
    uint32_t tseg2;
    uint32_t sjw;
    uint32_t sam;
    uint32_t reserved;
};
#pragma pack(pop)
static_assert(sizeof(CanioChipParamBuffer) == 24, "chip param buffer");

constexpr uint32_t CANIO_APP_NAME_SIZE = 65; // set_app_name: 64 characters and a zero
constexpr uint32_t CANIO_TRANSCEIVER_INFO_SIZE = 32;
constexpr uint32_t CANIO_CLOCK_OFFSET_SIZE = 8;
// The queue reference of get_rx_queue and reuse_rx_queue: 4 bytes under a
// 32-bit kernel, 8 under a 64-bit one.
constexpr uint32_t CANIO_QUEUE_REF_SIZE = 4;
constexpr uint32_t CANIO_QUEUE_REF64_SIZE = 8;

// The buffer of every request: the bytes the driver reads (in) and the bytes
// it writes back (out), 0 where it has none. The library passes one buffer
// as both. The queue reference takes its 32-bit kernel size here.
struct CanioRequestBuffer {
    uint32_t code;
    uint32_t in;
    uint32_t out;
};
constexpr CanioRequestBuffer CANIO_REQUEST_BUFFERS[] = {
    {CANIO_SET_CHIP_PARAM, sizeof(CanioChipParamBuffer), 0},
    {CANIO_GET_CHIP_PARAM, 0, sizeof(CanioChipParamBuffer)},
    {CANIO_SET_ACCEPTANCE, 8, 0}, // mask, code
    {CANIO_RESET_ACCEPTANCE_STD, 0, 0},
    {CANIO_RESET_ACCEPTANCE_EXT, 0, 0},
    {CANIO_REQUEST_STATISTIC, 0, 0},
    {CANIO_REQUEST_CHIP_STATE, 0, 0},
    {CANIO_RESET_CLOCK, 0, 0},
    {CANIO_GET_CLOCK_OFFSET, 0, CANIO_CLOCK_OFFSET_SIZE},
    {CANIO_SET_CLOCK_OFFSET, CANIO_CLOCK_OFFSET_SIZE, 0},
    {CANIO_ACTIVATE_CHANNEL, 0, 0},
    {CANIO_DEACTIVATE_CHANNEL, 0, 0},
    {CANIO_SET_TRANSCEIVER_MODE, 12, 0}, // 0, mode, parameter
    {CANIO_SET_TIMER_RATE, 4, 0},
    {CANIO_MAP_RX_QUEUE, 0, 4}, // the ring's address
    {CANIO_GET_RX_QUEUE, 0, CANIO_QUEUE_REF_SIZE},
    {CANIO_REUSE_RX_QUEUE, CANIO_QUEUE_REF_SIZE, 0},
    {CANIO_SET_RX_QUEUE_SIZE, 4, 0},
    {CANIO_FLUSH_RX_QUEUE, 0, 0},
    {CANIO_FLUSH_TX_QUEUE, 0, 0},
    {CANIO_GET_RX_QUEUE_LEVEL, 0, 4},
    {CANIO_SET_NOTIFICATION_EVENT, 8, 0}, // event handle, level
    {CANIO_SET_CHANNEL_INDEX, 4, 0},
    {CANIO_SET_APP_NAME, CANIO_APP_NAME_SIZE, 0},
    {CANIO_GET_CARD_INFO, 0, cardinfo::SIZE},
    {CANIO_GET_CHANNEL_INFO, 0, channelinfo::SIZE},
    {CANIO_GET_TRANSCEIVER_INFO, 0, CANIO_TRANSCEIVER_INFO_SIZE},
    {CANIO_LOCK_QUEUE, 0, 0},
    {CANIO_UNLOCK_QUEUE, 0, 0},
    {CANIO_SET_CHANNEL_MODE, 8, 0}, // tx, txrq
    {CANIO_SET_OUTPUT_MODE, 4, 0},
    {CANIO_SET_RECEIVE_MODE, 8, 0},
    {CANIO_REMOVE_FILTER_RANGE, 8, 0}, // first, last
    {CANIO_ADD_FILTER_RANGE, 8, 0},
};

// The buffer of a request code; null for a code the contract does not know.
constexpr const CanioRequestBuffer *canioRequestBuffer(uint32_t code)
{
    for (const CanioRequestBuffer &b : CANIO_REQUEST_BUFFERS)
        if (b.code == code)
            return &b;
    return nullptr;
}
// The size a request's buffer has, in whichever direction it carries one.
constexpr uint32_t canioBufferSize(uint32_t code)
{
    return canioRequestBuffer(code) ? canioRequestBuffer(code)->in + canioRequestBuffer(code)->out : 0;
}

// The receive queue as the kernel driver maps it into the process.
#pragma pack(push, 1)
struct RxRing {
    uint8_t driverPrivate[60];
    uint32_t writeIndex; // written by the driver only (release); read with acquire
    uint32_t readIndex;  // written by the library only (release)
    uint32_t slotCount;
    uint8_t unused[4];
    VcanEvent slots[1]; // slotCount records
};
#pragma pack(pop)
static_assert(offsetof(RxRing, writeIndex) == 60, "ring layout");
static_assert(offsetof(RxRing, readIndex) == 64, "ring layout");
static_assert(offsetof(RxRing, slotCount) == 68, "ring layout");
static_assert(offsetof(RxRing, slots) == 76, "ring layout");
constexpr uint32_t rxRingBytes(uint32_t slotCount)
{
    return static_cast<uint32_t>(offsetof(RxRing, slots) + sizeof(VcanEvent) * slotCount);
}

// The index words lie 4-aligned in every mapping (a ring starts on a page):
// reached as plain words, their atomic loads and stores stay single
// instructions, which a packed member would not promise every compiler.
inline uint32_t *rxRingWord(RxRing *ring, size_t offset)
{
    return reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(ring) + offset);
}
inline uint32_t *rxRingWriteIndex(RxRing *ring) { return rxRingWord(ring, offsetof(RxRing, writeIndex)); }
inline uint32_t *rxRingReadIndex(RxRing *ring) { return rxRingWord(ring, offsetof(RxRing, readIndex)); }
inline uint32_t *rxRingSlotCount(RxRing *ring) { return rxRingWord(ring, offsetof(RxRing, slotCount)); }
