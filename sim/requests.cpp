// The device I/O control requests of a channel device and of a card's
// information device.
#include <cstring>

#include "driver.h"

namespace simdrv {

namespace {

// Copies through memcpy, so the offset needs no alignment and the value has the host's byte order.
// Nothing here checks the length: callers must first have checked that the buffer holds offset + 4
// bytes.
uint32_t word(const void *buffer, uint32_t offset)
{
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t *>(buffer) + offset, sizeof v);
    return v;
}

void putWord(void *buffer, uint32_t offset, uint32_t v)
{
    std::memcpy(static_cast<uint8_t *>(buffer) + offset, &v, sizeof v);
}

// Needs room for cardinfo::SIZE bytes. Clearing the block first matters because the same buffer
// may have carried the request's input: bytes that no field below covers then read as 0 and not as
// leftovers.
void cardInfo(const Card &card, void *out)
{
    std::memset(out, 0, cardinfo::SIZE);
    putWord(out, cardinfo::HW_TYPE, card.hwType);
    putWord(out, cardinfo::CHANNEL_COUNT, static_cast<uint32_t>(card.channels.size()));
    putWord(out, cardinfo::FW_MAJOR, card.fwMajor);
    putWord(out, cardinfo::FW_MINOR, card.fwMinor);
    putWord(out, cardinfo::FW_BUILD, card.fwBuild);
    putWord(out, cardinfo::VERSION2_HIGH, card.version2High);
    putWord(out, cardinfo::VERSION2_LOW, card.version2Low);
    putWord(out, cardinfo::HW_INDEX, card.hwIndex);
    putWord(out, cardinfo::VERSION3, card.version3);
    putWord(out, cardinfo::EXTRA, card.extra);
}

void channelInfo(const Channel &ch, void *out)
{
    std::memset(out, 0, channelinfo::SIZE);
    // Copies at most NAME_SIZE - 1 characters into the cleared block, so a longer name is cut and
    // the last byte of the field stays 0 as its terminator.
    std::strncpy(static_cast<char *>(out) + channelinfo::NAME, ch.name.c_str(), channelinfo::NAME_SIZE - 1);
    putWord(out, channelinfo::HW_CHANNEL, static_cast<uint32_t>(ch.number));
    putWord(out, channelinfo::TRANSCEIVER_TYPE, ch.transceiverType);
    putWord(out, channelinfo::FLAGS, ch.flags);
}

// Shared by the information device and the channel devices, so both demand exactly the same size.
// The returned count is written on success only; on failure just the error is set.
bool answerCardInfo(const Card &card, void *out, uint32_t outSize, uint32_t *bytesReturned, uint32_t *error)
{
    if (!out || outSize != cardinfo::SIZE) {
        *error = PLAT_ERROR_INVALID_PARAMETER;
        return false;
    }
    cardInfo(card, out);
    *bytesReturned = cardinfo::SIZE;
    return true;
}

// A name is refused by a test's switch or because another client of the same channel holds it,
// compared exactly. The client itself is skipped, so it may register its own name again.
bool nameRefused(const Client &c, const std::string &name)
{
    const Driver &d = driver();
    if (d.refuseAllNames || d.refusedNames.count(name))
        return true;
    for (const Client *other : c.channel->clients)
        if (other != &c && other->appName == name)
            return true;
    return false;
}

// One request on a channel device. `in` and `out` are the caller's buffers
// (the library passes one buffer as both).
bool channelRequest(Client &c, uint32_t code, const void *in, uint32_t inSize, void *out, uint32_t outSize,
                    uint32_t *bytesReturned, uint32_t *error)
{
    Driver &d = driver();
    Channel &ch = *c.channel;
    // Bound once, at entry. A request that replaces c.queue leaves this reference on the former
    // queue.
    Queue &q = *c.queue;
    auto fail = [error](uint32_t e) {
        *error = e;
        return false;
    };
    // The size must match exactly; a longer buffer is refused just like a shorter one. Cases call
    // this before word(), which relies on it.
    auto input = [&](uint32_t size) { return in && inSize == size; };
    // Besides checking, this sets the returned byte count, so a case calls it only when nothing
    // after it can fail.
    auto output = [&](uint32_t size) {
        if (!out || outSize != size)
            return false;
        *bytesReturned = size;
        return true;
    };

    switch (code) {
    case CANIO_GET_CARD_INFO:
        return answerCardInfo(*ch.card, out, outSize, bytesReturned, error);
    case CANIO_GET_CHANNEL_INFO:
        if (!output(channelinfo::SIZE))
            return fail(PLAT_ERROR_INVALID_PARAMETER);
        channelInfo(ch, out);
        return true;
    case CANIO_GET_CHIP_PARAM:
        if (!output(sizeof(CanioChipParamBuffer)))
            return fail(PLAT_ERROR_INVALID_PARAMETER);
        std::memcpy(out, &ch.chip, sizeof ch.chip);
        return true;
    case CANIO_SET_CHIP_PARAM:
        if (!input(sizeof(CanioChipParamBuffer)))
            return fail(PLAT_ERROR_INVALID_PARAMETER);
        // Instance 1 is the init device. Bit timing belongs to the channel and so affects every
        // client, which is why other instances are turned away. The size is checked first, so a
        // wrong size gives the parameter error even without init access.
        if (c.instance != 1)
            return fail(PLAT_ERROR_ACCESS_DENIED);
        std::memcpy(&ch.chip, in, sizeof ch.chip);
        // Whatever the caller put in this field, a later read of the parameters returns 0 there.
        ch.chip.reserved = 0;
        return true;
    case CANIO_SET_OUTPUT_MODE:
        if (!input(4))
            return fail(PLAT_ERROR_INVALID_PARAMETER);
        if (c.instance != 1)
            return fail(PLAT_ERROR_ACCESS_DENIED);
        ch.outputMode = word(in, 0);
        return true;
    case CANIO_SET_ACCEPTANCE: {
        if (!input(8))
            return fail(PLAT_ERROR_INVALID_PARAMETER);
        uint32_t mask = word(in, 0), acode = word(in, 4);
        // The extended bit in either word selects the extended filter: mask 0x7FF with code
        // 0x80000123 goes there, while mask 0x7FF with code 0x123 sets the standard one. Both
        // words are stored as they came, with that bit still in them.
        if ((mask | acode) & VCAN_EXT_ID) {
            c.extCode = acode;
            c.extMask = mask;
        } else {
            c.stdCode = acode;
            c.stdMask = mask;
        }
        return true;
    }
    case CANIO_RESET_ACCEPTANCE_STD:
        // A mask of 0 compares no bits, so the filter lets every standard frame through. The
        // ranges go too, as they apply to standard identifiers only.
        c.stdCode = c.stdMask = 0;
        c.ranges.reset();
        return true;
    case CANIO_RESET_ACCEPTANCE_EXT:
        c.extCode = c.extMask = 0;
        return true;
    case CANIO_ADD_FILTER_RANGE:
    case CANIO_REMOVE_FILTER_RANGE: {
        if (!input(8))
            return fail(PLAT_ERROR_INVALID_PARAMETER);
        uint32_t first = word(in, 0), last = word(in, 4);
        // With first <= last, checking last alone keeps both ends inside the set, and the loop
        // below cannot wrap.
        if (first > last || last >= c.ranges.size())
            return fail(PLAT_ERROR_INVALID_PARAMETER);
        // Both ends are included: 0x100 to 0x10F changes 16 identifiers. Adding stores true and
        // removing stores false, so repeating a request or overlapping ranges does no harm.
        for (uint32_t id = first; id <= last; ++id)
            c.ranges[id] = code == CANIO_ADD_FILTER_RANGE;
        return true;
    }
    case CANIO_REQUEST_STATISTIC:
        // The answer arrives as events in the client's receive queue, not in the output buffer, so
        // the returned byte count is not touched.
        answerStatistic(c);
        return true;
    case CANIO_REQUEST_CHIP_STATE:
        deliverTo(c, chipStateEvent(ch));
        return true;
    case CANIO_RESET_CLOCK:
        // The origin belongs to the channel, so the time stamps of all its clients restart from
        // this moment.
        ch.clockOrigin = d.now;
        return true;
    case CANIO_GET_CLOCK_OFFSET:
        if (!output(CANIO_CLOCK_OFFSET_SIZE))
            return fail(PLAT_ERROR_INVALID_PARAMETER);
        std::memcpy(out, &ch.clockOrigin, sizeof ch.clockOrigin);
        return true;
    case CANIO_SET_CLOCK_OFFSET:
        if (!input(CANIO_CLOCK_OFFSET_SIZE))
            return fail(PLAT_ERROR_INVALID_PARAMETER);
        std::memcpy(&ch.clockOrigin, in, sizeof ch.clockOrigin);
        return true;
    case CANIO_ACTIVATE_CHANNEL:
        // Only a channel in bus-off has its state and counters reset, and no event is delivered
        // for it here. In any other state the counters survive an activation.
        if (ch.busStatus & BUSOFF) {
            ch.busStatus = ACTIVE;
            ch.txErrCnt = ch.rxErrCnt = 0;
        }
        c.activated = true;
        return true;
    case CANIO_DEACTIVATE_CHANNEL:
        c.activated = false;
        if (d.busOffOnDeactivate) {
            VcanEvent ev = chipStateEvent(ch);
            // Only this copy of the event says bus-off; the channel's own state stays as it is for
            // its other clients.
            ev.payload.chipState.busStatus = BUSOFF;
            deliverTo(c, ev);
        }
        return true;
    case CANIO_SET_TRANSCEIVER_MODE:
        if (!input(12))
            return fail(PLAT_ERROR_INVALID_PARAMETER);
        // The first of the three words is accepted but not used.
        ch.transceiverMode = word(in, 4);
        ch.transceiverParam = word(in, 8);
        return true;
    case CANIO_GET_TRANSCEIVER_INFO:
        if (!output(CANIO_TRANSCEIVER_INFO_SIZE))
            return fail(PLAT_ERROR_INVALID_PARAMETER);
        std::memset(out, 0, CANIO_TRANSCEIVER_INFO_SIZE);
        putWord(out, 0, ch.transceiverType);
        putWord(out, 4, ch.transceiverStatus);
        return true;
    case CANIO_SET_TIMER_RATE:
        if (!input(4))
            return fail(PLAT_ERROR_INVALID_PARAMETER);
        startTimer(c, word(in, 0));
        return true;
    case CANIO_SET_CHANNEL_MODE:
        if (!input(8))
            return fail(PLAT_ERROR_INVALID_PARAMETER);
        c.modeTx = word(in, 0);
        c.modeTxrq = word(in, 4);
        return true;
    case CANIO_SET_RECEIVE_MODE:
        if (!input(8))
            return fail(PLAT_ERROR_INVALID_PARAMETER);
        c.receiveMode1 = word(in, 0);
        c.receiveMode2 = word(in, 4);
        return true;
    case CANIO_SET_CHANNEL_INDEX: {
        // The size test must come first, as it keeps word() from reading a missing or short
        // buffer. Values above 0xFF are refused because the cast below would cut them: 0x100 would
        // become 0.
        if (!input(4) || word(in, 0) > 0xFF)
            return fail(PLAT_ERROR_INVALID_PARAMETER);
        c.channelIndex = static_cast<uint8_t>(word(in, 0));
        return true;
    }
    case CANIO_SET_APP_NAME: {
        if (!input(CANIO_APP_NAME_SIZE))
            return fail(PLAT_ERROR_INVALID_PARAMETER);
        const char *text = static_cast<const char *>(in);
        // The text may fill the whole buffer without a terminator, so the search stops after
        // CANIO_APP_NAME_SIZE - 1 characters. A refused name leaves the earlier one in place.
        std::string name(text, strnlen(text, CANIO_APP_NAME_SIZE - 1));
        if (nameRefused(c, name))
            return fail(PLAT_ERROR_ALREADY_EXISTS);
        c.appName = name;
        return true;
    }
    case CANIO_SET_RX_QUEUE_SIZE: {
        if (!input(4) || word(in, 0) < 1)
            return fail(PLAT_ERROR_INVALID_PARAMETER);
        // Resizes the queue itself, so clients that joined it through a reference see the new size
        // as well. Too large a size is reported as lack of memory, not as a bad parameter.
        if (!resizeQueue(q, word(in, 0)))
            return fail(PLAT_ERROR_NOT_ENOUGH_MEMORY);
        return true;
    }
    case CANIO_MAP_RX_QUEUE:
        if (!output(4))
            return fail(PLAT_ERROR_INVALID_PARAMETER);
        putWord(out, 0, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(q.ring())));
        q.mapped = true;
        return true;
    case CANIO_GET_RX_QUEUE:
        // The reference is 8 bytes under a 64-bit kernel and 4 under a 32-bit one; asking with the
        // other size fails.
        if (d.kernel64) {
            if (!output(8))
                return fail(PLAT_ERROR_INVALID_PARAMETER);
            uint64_t ref = queueRef64(q);
            std::memcpy(out, &ref, sizeof ref);
        } else {
            if (!output(4))
                return fail(PLAT_ERROR_INVALID_PARAMETER);
            putWord(out, 0, queueRef32(q));
        }
        return true;
    case CANIO_REUSE_RX_QUEUE: {
        // Starts at 0 because a 4-byte reference fills only half of it; on a little-endian host
        // that is the low half, and the upper half must be 0 for the lookup.
        uint64_t ref = 0;
        if (!in || inSize != (d.kernel64 ? 8u : 4u))
            return fail(PLAT_ERROR_INVALID_PARAMETER);
        std::memcpy(&ref, in, inSize);
        std::shared_ptr<Queue> target = queueByRef(ref);
        if (!target)
            return fail(PLAT_ERROR_INVALID_PARAMETER);
        // The client now shares ownership of the target. Its former queue may be freed here if
        // nobody else holds it, so q must not be used after this line.
        c.queue = target;
        return true;
    }
    case CANIO_FLUSH_RX_QUEUE:
        flushQueue(q);
        return true;
    case CANIO_FLUSH_TX_QUEUE:
        return true; // frames leave at once: nothing waits
    case CANIO_GET_RX_QUEUE_LEVEL:
        if (!output(4))
            return fail(PLAT_ERROR_INVALID_PARAMETER);
        putWord(out, 0, queueLevel(q));
        return true;
    case CANIO_SET_NOTIFICATION_EVENT:
        if (!input(8))
            return fail(PLAT_ERROR_INVALID_PARAMETER);
        // The handle travels as a 32-bit word and is widened without sign extension; the second
        // word is the level at which to signal.
        setNotification(q, reinterpret_cast<PlatHandle>(static_cast<uintptr_t>(word(in, 0))), word(in, 4));
        return true;
    case CANIO_LOCK_QUEUE:
        // A flag, not a count: locking a locked queue changes nothing. It holds for every client
        // that shares the queue.
        q.locked = true;
        return true;
    case CANIO_UNLOCK_QUEUE:
        unlockQueue(q);
        return true;
    default:
        return fail(PLAT_ERROR_INVALID_FUNCTION);
    }
}

} // namespace

// A non-null infoCard decides the route and client is then not looked at; otherwise client must
// not be null. Requests without output leave *bytesReturned alone, so the caller sets it to 0
// beforehand, and *error has meaning only when the result is false.
bool handleRequest(Client *client, Card *infoCard, uint32_t code, void *in, uint32_t inSize, void *out,
                   uint32_t outSize, uint32_t *bytesReturned, uint32_t *error)
{
    if (infoCard) {
        if (code == CANIO_GET_CARD_INFO)
            return answerCardInfo(*infoCard, out, outSize, bytesReturned, error);
        *error = PLAT_ERROR_INVALID_FUNCTION;
        return false;
    }
    return channelRequest(*client, code, in, inSize, out, outSize, bytesReturned, error);
}

} // namespace simdrv
