// The channel control requests: one thin wrapper per kernel request, each in
// the common request frame (zero-filled buffer, one blocking call, one line,
// outputs handed back only on success).
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "hwaccess/canio.h"

namespace {

// Turns each channel operation into blocking device calls on a handle the caller has opened and
// still owns. Most wrappers fill a stack buffer and go through canio_request, which prints the
// line and yields 0 or -1; those that need their own line, or none, use canio_request_quiet and
// convert its 1 or 0 themselves. Nothing is remembered between calls, so the order of requests is
// up to the caller. Handles and addresses travel in 32-bit words, which is why handles are
// narrowed here.
uint32_t handleWord(PlatHandle handle) { return (uint32_t)(uintptr_t)handle; }

// A request's buffer of 32-bit words, of the size the kernel driver contract
// gives it.
template <uint32_t Code> using RequestWords = uint32_t[canioBufferSize(Code) / 4];

} // namespace

int canio_set_chip_param(PlatHandle h, uint32_t bitRate, uint32_t tseg1, uint32_t tseg2, uint32_t sjw, uint32_t sam)
{
    // Values are placed by position, so reordering the members of CanioChipParamBuffer would still
    // compile but send, say, sjw as a segment value.
    CanioChipParamBuffer chip = {bitRate, tseg1, tseg2, sjw, sam, 0};
    return canio_request(h, CANIO_SET_CHIP_PARAM, &chip, sizeof chip, "set_chip_param");
}

int canio_set_notification_event(PlatHandle h, PlatHandle eventHandle, uint32_t level)
{
    // The event goes first as a 32-bit word, then the level. The driver gets the handle's low 32
    // bits only.
    RequestWords<CANIO_SET_NOTIFICATION_EVENT> buffer = {handleWord(eventHandle), level};
    return canio_request(h, CANIO_SET_NOTIFICATION_EVENT, buffer, sizeof buffer, "set_notification_event");
}

int canio_set_timer_rate(PlatHandle h, uint32_t rate)
{
    // Words without an initialiser are zero, so the buffer has no stray stack contents whatever
    // size the contract gives.
    RequestWords<CANIO_SET_TIMER_RATE> buffer = {rate};
    return canio_request(h, CANIO_SET_TIMER_RATE, buffer, sizeof buffer, "set_timer_rate");
}

int canio_set_rx_queue_size(PlatHandle h, uint32_t size)
{
    RequestWords<CANIO_SET_RX_QUEUE_SIZE> buffer = {size};
    return canio_request(h, CANIO_SET_RX_QUEUE_SIZE, buffer, sizeof buffer, "set_rx_queue_size");
}

int canio_set_channel_index(PlatHandle h, uint32_t index)
{
    RequestWords<CANIO_SET_CHANNEL_INDEX> buffer = {index};
    return canio_request(h, CANIO_SET_CHANNEL_INDEX, buffer, sizeof buffer, "set_channel_index");
}

int canio_activate_channel(PlatHandle h)
{
    // With a null buffer and size 0 the request code and the handle carry the whole request; the
    // driver gets no input and has no room to answer.
    return canio_request(h, CANIO_ACTIVATE_CHANNEL, nullptr, 0, "activate_channel");
}

int canio_deactivate_channel(PlatHandle h)
{
    return canio_request(h, CANIO_DEACTIVATE_CHANNEL, nullptr, 0, "deactivate_channel");
}

int canio_request_statistic(PlatHandle h)
{
    return canio_request(h, CANIO_REQUEST_STATISTIC, nullptr, 0, "request_statistic");
}

int canio_request_chip_state(PlatHandle h)
{
    return canio_request(h, CANIO_REQUEST_CHIP_STATE, nullptr, 0, "request_chip_state");
}

int canio_reset_clock(PlatHandle h) { return canio_request(h, CANIO_RESET_CLOCK, nullptr, 0, "reset_clock"); }

// The result is the level itself, so a failure must be -1, never 0.
int canio_get_rx_queue_level(PlatHandle h)
{
    RequestWords<CANIO_GET_RX_QUEUE_LEVEL> level = {};
    uint32_t bytes = 0;
    // The quiet form is used because the line also shows the level. An empty queue gives 0 and
    // five waiting entries give 5, while a failed call gives -1 whatever the buffer holds.
    int result = canio_request_quiet(h, CANIO_GET_RX_QUEUE_LEVEL, level, sizeof level, &bytes);
    dbgPrint("get_rx_queue_level() -> %d, %d -> %d\n", result, (int)bytes, (int)level[0]);
    return result ? (int)level[0] : -1;
}

int canio_flush_rx_queue(PlatHandle h) { return canio_request(h, CANIO_FLUSH_RX_QUEUE, nullptr, 0, "flush_rx_queue"); }

int canio_flush_tx_queue(PlatHandle h) { return canio_request(h, CANIO_FLUSH_TX_QUEUE, nullptr, 0, "flush_tx_queue"); }

// Bit 31 is the extended marker of acceptance codes, not part of a range.
int canio_filter_range(PlatHandle h, uint32_t first, uint32_t last, uint32_t doSet)
{
    // One test covers both ends: first 0x100 with last 0x80000200 has bit 31 set in the OR and is
    // refused. That return comes before any device call, so it prints no line and leaves the
    // thread's last error as it was.
    if ((first | last) & VCAN_EXT_ID)
        return -1;
    RequestWords<CANIO_ADD_FILTER_RANGE> buffer = {first, last};
    // The buffer is sized by the add request but also sent with the remove request, so the build
    // must stop if the contract ever gives them different sizes.
    static_assert(sizeof buffer == canioBufferSize(CANIO_REMOVE_FILTER_RANGE), "one buffer for both");
    uint32_t bytes = 0;
    // Any nonzero doSet adds the range and 0 removes it.
    int result = canio_request_quiet(h, doSet ? CANIO_ADD_FILTER_RANGE : CANIO_REMOVE_FILTER_RANGE, buffer,
                                     sizeof buffer, &bytes);
    dbgPrint("ioctl_filter_range(0x%x,0x%x, doSet=%d) -> %d, %d\n", (unsigned)first, (unsigned)last, (int)doSet, result,
             (int)bytes);
    return result ? 0 : -1;
}

int canio_reset_acceptance(PlatHandle h, uint32_t extended)
{
    // Both requests print under the same name, so the trace does not tell which filter kind was
    // reset.
    return canio_request(h, extended ? CANIO_RESET_ACCEPTANCE_EXT : CANIO_RESET_ACCEPTANCE_STD, nullptr, 0,
                         "canio_reset_acceptance");
}

int canio_set_transceiver_mode(PlatHandle h, uint32_t mode, uint32_t modeParameter)
{
    // The mode belongs in the second word; the first is sent as 0.
    RequestWords<CANIO_SET_TRANSCEIVER_MODE> buffer = {0, mode, modeParameter};
    return canio_request(h, CANIO_SET_TRANSCEIVER_MODE, buffer, sizeof buffer, "set_transceiver_mode");
}

int canio_get_transceiver_info(PlatHandle h, uint32_t *type, uint32_t *status)
{
    // Zero-filled so that words the driver leaves unwritten read as 0. On failure the caller's
    // variables are not touched.
    uint32_t buffer[CANIO_TRANSCEIVER_INFO_SIZE / 4] = {};
    if (canio_request(h, CANIO_GET_TRANSCEIVER_INFO, buffer, sizeof buffer, "get_transceiver_info") != 0)
        return -1;
    // Either pointer may be null when the caller wants only the other value.
    if (type)
        *type = buffer[0];
    if (status)
        *status = buffer[1];
    return 0;
}

int canio_set_channel_mode(PlatHandle h, uint32_t tx, uint32_t txrq)
{
    RequestWords<CANIO_SET_CHANNEL_MODE> buffer = {tx, txrq};
    return canio_request(h, CANIO_SET_CHANNEL_MODE, buffer, sizeof buffer, "set_channel_mode");
}

int canio_set_receive_mode(PlatHandle h, uint8_t firstMode, uint8_t secondMode)
{
    // Each 8-bit mode is widened to a word of its own, so the upper 24 bits are zero.
    RequestWords<CANIO_SET_RECEIVE_MODE> buffer = {firstMode, secondMode};
    return canio_request(h, CANIO_SET_RECEIVE_MODE, buffer, sizeof buffer, "set_receive_mode");
}

int canio_set_output_mode(PlatHandle h, uint32_t mode)
{
    RequestWords<CANIO_SET_OUTPUT_MODE> buffer = {mode};
    return canio_request(h, CANIO_SET_OUTPUT_MODE, buffer, sizeof buffer, "set_output_mode");
}

// No record of the lock is kept here, so following it with canio_unlock_queue is up to the caller.
int canio_lock_queue(PlatHandle h) { return canio_request(h, CANIO_LOCK_QUEUE, nullptr, 0, "lock_queue"); }

int canio_unlock_queue(PlatHandle h) { return canio_request(h, CANIO_UNLOCK_QUEUE, nullptr, 0, "unlock_queue"); }

// The driver answers with the ring's address in this process.
RxRing *canio_map_rx_queue(PlatHandle h)
{
    RequestWords<CANIO_MAP_RX_QUEUE> address = {};
    uint32_t bytes = 0;
    int result = canio_request_quiet(h, CANIO_MAP_RX_QUEUE, address, sizeof address, &bytes);
    // The word is unsigned, so an address of 0x80000000 or above is widened without sign
    // extension. A successful call that answers 0 still yields null, which callers read as
    // failure.
    RxRing *ring = reinterpret_cast<RxRing *>((uintptr_t)address[0]);
    dbgPrint("map_rx_queue() -> %d, %d, %p\n", result, (int)bytes, (void *)ring);
    return result ? ring : nullptr;
}

// A refused name is the caller's cue to try another, so no line here.
int canio_set_app_name(PlatHandle h, const char *name)
{
    char buffer[CANIO_APP_NAME_SIZE] = {};
    // Copying one byte less than the zero-filled buffer keeps the last byte as terminator, so a
    // longer name is cut. The whole buffer is sent, not just the text.
    strncpy(buffer, name, CANIO_APP_NAME_SIZE - 1);
    uint32_t bytes = 0;
    return canio_request_quiet(h, CANIO_SET_APP_NAME, buffer, sizeof buffer, &bytes) ? 0 : -1;
}

// The reset picks the filter kind; its result does not decide anything.
int canio_set_acceptance(PlatHandle h, uint32_t code, uint32_t mask)
{
    // The marker in either value selects the extended kind: code 0x80000123 with mask 0 resets the
    // extended filter. The reset has to come before the new code and mask are sent, or it would
    // act on them.
    if ((code | mask) & VCAN_EXT_ID)
        canio_request(h, CANIO_RESET_ACCEPTANCE_EXT, nullptr, 0, "set_acceptance/resetext");
    else
        canio_request(h, CANIO_RESET_ACCEPTANCE_STD, nullptr, 0, "set_acceptance/resetstd");
    // The mask comes first in the buffer, the reverse of the parameter order; swapping them would
    // compile unnoticed.
    RequestWords<CANIO_SET_ACCEPTANCE> buffer = {mask, code};
    uint32_t bytes = 0;
    int result = canio_request_quiet(h, CANIO_SET_ACCEPTANCE, buffer, sizeof buffer, &bytes);
    dbgPrint("set_acceptance(c=0x%x m=0x%x) -> %d, %d\n", (unsigned)code, (unsigned)mask, result, (int)bytes);
    return result ? 0 : -1;
}

// A 64-bit kernel under a 32-bit process refuses the 4-byte queue reference;
// any failure of the 4-byte form falls back to the 8-byte one.
int canio_reuse_rx_queue(PlatHandle joiningDevice, PlatHandle queueDevice)
{
    uint32_t queue = 0;
    static_assert(sizeof queue == CANIO_QUEUE_REF_SIZE, "the 32-bit kernel's reference");
    uint32_t bytes = 0;
    // The reference is read from the device that has the queue and passed on unchanged to the
    // joining one; it is never dereferenced here.
    int result = canio_request_quiet(queueDevice, CANIO_GET_RX_QUEUE, &queue, sizeof queue, &bytes);
    dbgPrint("get_rx_queue() -> %d, %d: %p\n", result, (int)bytes, (void *)(uintptr_t)queue);
    // Only a failed read leads to the 8-byte form. Once the 4-byte read has worked, a refused
    // reuse is returned as it is.
    if (result)
        return canio_request(joiningDevice, CANIO_REUSE_RX_QUEUE, &queue, sizeof queue, "reuse_rx_queue");

    uint64_t queue64 = 0;
    static_assert(sizeof queue64 == CANIO_QUEUE_REF64_SIZE, "the 64-bit kernel's reference");
    // The request code is the same as before; the buffer size alone tells the driver which form is
    // meant.
    result = canio_request_quiet(queueDevice, CANIO_GET_RX_QUEUE, &queue64, sizeof queue64, &bytes);
    // Rendered here as %I64x renders it: the Windows runtime of old knows no
    // %llx, and %I64x means something else to other C libraries.
    char reference[20];
    // A 64-bit value needs at most 16 hex digits and a terminator, so 20 bytes always hold it.
    std::snprintf(reference, sizeof reference, "%" PRIx64, queue64);
    dbgPrint("WoW64 - get_rx_queue() -> %d, %d: %s\n", result, (int)bytes, reference);
    if (!result)
        return -1;
    return canio_request(joiningDevice, CANIO_REUSE_RX_QUEUE, &queue64, sizeof queue64, "WoW64 - reuse_rx_queue");
}

int canio_set_clock_offset(PlatHandle targetDevice, PlatHandle referenceDevice)
{
    uint8_t offset[CANIO_CLOCK_OFFSET_SIZE] = {};
    // The offset is carried over as raw bytes from reference to target. If it cannot be read, the
    // target is not touched, so the zero-filled buffer is never set as an offset.
    if (canio_request(referenceDevice, CANIO_GET_CLOCK_OFFSET, offset, sizeof offset, "get_clock_offset") != 0)
        return -1;
    return canio_request(targetDevice, CANIO_SET_CLOCK_OFFSET, offset, sizeof offset, "set_clock_offset");
}
