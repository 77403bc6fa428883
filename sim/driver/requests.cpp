// The device I/O control requests of a channel device and of a card's
// information device, one handler per request code. The buffer sizes come
// from the kernel driver contract; the table adds which requests need init
// access.
#include <cstring>

#include "driver.h"

namespace simdrv {

namespace {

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

// One request on its way through a handler: the caller's buffers (checked
// for size before the handler runs) and what it requests on.
struct Request {
    uint32_t code;
    Client *client;   // null on an information device
    const Card *card; // the card that answers get_card_info
    const void *in;
    uint32_t inSize;
    void *out;
    uint32_t *error;

    Channel &channel() const { return *client->channel; }
    Queue &queue() const { return *client->queue; }
    bool fail(uint32_t e) const
    {
        *error = e;
        return false;
    }
};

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

bool getCardInfo(const Request &r)
{
    const Card &card = *r.card;
    std::memset(r.out, 0, cardinfo::SIZE);
    putWord(r.out, cardinfo::HW_TYPE, card.hwType);
    putWord(r.out, cardinfo::CHANNEL_COUNT, static_cast<uint32_t>(card.channels.size()));
    putWord(r.out, cardinfo::FW_MAJOR, card.fwMajor);
    putWord(r.out, cardinfo::FW_MINOR, card.fwMinor);
    putWord(r.out, cardinfo::FW_BUILD, card.fwBuild);
    putWord(r.out, cardinfo::VERSION2_HIGH, card.version2High);
    putWord(r.out, cardinfo::VERSION2_LOW, card.version2Low);
    putWord(r.out, cardinfo::HW_INDEX, card.hwIndex);
    putWord(r.out, cardinfo::VERSION3, card.version3);
    putWord(r.out, cardinfo::EXTRA, card.extra);
    return true;
}

bool getChannelInfo(const Request &r)
{
    const Channel &ch = r.channel();
    std::memset(r.out, 0, channelinfo::SIZE);
    std::strncpy(static_cast<char *>(r.out) + channelinfo::NAME, ch.name.c_str(), channelinfo::NAME_SIZE - 1);
    putWord(r.out, channelinfo::HW_CHANNEL, static_cast<uint32_t>(ch.number));
    putWord(r.out, channelinfo::TRANSCEIVER_TYPE, ch.transceiverType);
    putWord(r.out, channelinfo::FLAGS, ch.flags);
    return true;
}

bool getChipParam(const Request &r)
{
    std::memcpy(r.out, &r.channel().chip, sizeof(CanioChipParamBuffer));
    return true;
}

bool setChipParam(const Request &r)
{
    CanioChipParamBuffer &chip = r.channel().chip;
    std::memcpy(&chip, r.in, sizeof chip);
    chip.reserved = 0;
    sendWaiting(r.channel().bus);
    return true;
}

bool setOutputMode(const Request &r)
{
    r.channel().outputMode = word(r.in, 0);
    sendWaiting(r.channel().bus);
    return true;
}

bool setAcceptance(const Request &r)
{
    Client &c = *r.client;
    const uint32_t mask = word(r.in, 0), code = word(r.in, 4);
    if ((mask | code) & VCAN_EXT_ID) {
        c.extCode = code;
        c.extMask = mask;
    } else {
        c.stdCode = code;
        c.stdMask = mask;
    }
    return true;
}

bool resetAcceptanceStd(const Request &r)
{
    r.client->stdCode = r.client->stdMask = 0;
    r.client->ranges.reset();
    return true;
}

bool resetAcceptanceExt(const Request &r)
{
    r.client->extCode = r.client->extMask = 0;
    return true;
}

bool filterRange(const Request &r)
{
    std::bitset<2048> &ranges = r.client->ranges;
    const uint32_t first = word(r.in, 0), last = word(r.in, 4);
    if (first > last || last >= ranges.size())
        return r.fail(PLAT_ERROR_INVALID_PARAMETER);
    for (uint32_t id = first; id <= last; ++id)
        ranges[id] = r.code == CANIO_ADD_FILTER_RANGE;
    return true;
}

bool requestStatistic(const Request &r)
{
    answerStatistic(*r.client);
    return true;
}

bool requestChipState(const Request &r)
{
    deliverTo(*r.client, chipStateEvent(r.channel()));
    return true;
}

bool resetClock(const Request &r)
{
    r.channel().clockOrigin = driver().now;
    return true;
}

bool getClockOffset(const Request &r)
{
    std::memcpy(r.out, &r.channel().clockOrigin, CANIO_CLOCK_OFFSET_SIZE);
    return true;
}

bool setClockOffset(const Request &r)
{
    std::memcpy(&r.channel().clockOrigin, r.in, CANIO_CLOCK_OFFSET_SIZE);
    return true;
}

bool activateChannel(const Request &r)
{
    Channel &ch = r.channel();
    r.client->activated = true;
    if (onWire(ch)) {
        channelActivated(ch);
    } else if (ch.busStatus & BUSOFF) {
        ch.busStatus = ACTIVE;
        ch.txErrCnt = ch.rxErrCnt = 0;
    }
    return true;
}

bool deactivateChannel(const Request &r)
{
    r.client->activated = false;
    if (driver().busOffOnDeactivate) {
        VcanEvent ev = chipStateEvent(r.channel());
        ev.payload.chipState.busStatus = BUSOFF;
        deliverTo(*r.client, ev);
    }
    return true;
}

bool setTransceiverMode(const Request &r)
{
    r.channel().transceiverMode = word(r.in, 4);
    r.channel().transceiverParam = word(r.in, 8);
    return true;
}

bool getTransceiverInfo(const Request &r)
{
    std::memset(r.out, 0, CANIO_TRANSCEIVER_INFO_SIZE);
    putWord(r.out, 0, r.channel().transceiverType);
    putWord(r.out, 4, r.channel().transceiverStatus);
    return true;
}

bool setTimerRate(const Request &r)
{
    startTimer(*r.client, word(r.in, 0));
    return true;
}

bool setChannelMode(const Request &r)
{
    r.client->modeTx = word(r.in, 0);
    r.client->modeTxrq = word(r.in, 4);
    return true;
}

bool setReceiveMode(const Request &r)
{
    r.client->receiveMode1 = word(r.in, 0);
    r.client->receiveMode2 = word(r.in, 4);
    return true;
}

bool setChannelIndex(const Request &r)
{
    if (word(r.in, 0) > 0xFF)
        return r.fail(PLAT_ERROR_INVALID_PARAMETER);
    r.client->channelIndex = static_cast<uint8_t>(word(r.in, 0));
    return true;
}

bool setAppName(const Request &r)
{
    const char *text = static_cast<const char *>(r.in);
    const std::string name(text, strnlen(text, CANIO_APP_NAME_SIZE - 1));
    if (nameRefused(*r.client, name))
        return r.fail(PLAT_ERROR_ALREADY_EXISTS);
    r.client->appName = name;
    return true;
}

bool setRxQueueSize(const Request &r)
{
    if (word(r.in, 0) < 1)
        return r.fail(PLAT_ERROR_INVALID_PARAMETER);
    if (!resizeQueue(r.queue(), word(r.in, 0)))
        return r.fail(PLAT_ERROR_NOT_ENOUGH_MEMORY);
    return true;
}

bool mapRxQueue(const Request &r)
{
    putWord(r.out, 0, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(r.queue().ring())));
    r.queue().mapped = true;
    return true;
}

bool getRxQueue(const Request &r)
{
    if (driver().kernel64) {
        const uint64_t ref = queueRef64(r.queue());
        std::memcpy(r.out, &ref, sizeof ref);
    } else {
        putWord(r.out, 0, queueRef32(r.queue()));
    }
    return true;
}

bool reuseRxQueue(const Request &r)
{
    uint64_t ref = 0;
    std::memcpy(&ref, r.in, r.inSize);
    std::shared_ptr<Queue> target = queueByRef(ref);
    if (!target)
        return r.fail(PLAT_ERROR_INVALID_PARAMETER);
    r.client->queue = target;
    return true;
}

bool flushRxQueue(const Request &r)
{
    flushQueue(r.queue());
    return true;
}

bool flushTxQueue(const Request &r)
{
    dropPending(*r.client);
    return true;
}

bool getRxQueueLevel(const Request &r)
{
    putWord(r.out, 0, queueLevel(r.queue()));
    return true;
}

bool setNotificationEvent(const Request &r)
{
    setNotification(r.queue(), reinterpret_cast<PlatHandle>(static_cast<uintptr_t>(word(r.in, 0))), word(r.in, 4));
    return true;
}

bool lockRxQueue(const Request &r)
{
    r.queue().locked = true;
    return true;
}

bool unlockRxQueue(const Request &r)
{
    unlockQueue(r.queue());
    return true;
}

struct Handler {
    uint32_t code;
    bool needsInit;   // changes the channel for every client: init access only
    bool kernelSized; // the buffer is the queue reference, sized by the kernel
    bool (*run)(const Request &r);
};

const Handler HANDLERS[] = {
    {CANIO_GET_CARD_INFO, false, false, getCardInfo},
    {CANIO_GET_CHANNEL_INFO, false, false, getChannelInfo},
    {CANIO_GET_CHIP_PARAM, false, false, getChipParam},
    {CANIO_SET_CHIP_PARAM, true, false, setChipParam},
    {CANIO_SET_OUTPUT_MODE, true, false, setOutputMode},
    {CANIO_SET_ACCEPTANCE, false, false, setAcceptance},
    {CANIO_RESET_ACCEPTANCE_STD, false, false, resetAcceptanceStd},
    {CANIO_RESET_ACCEPTANCE_EXT, false, false, resetAcceptanceExt},
    {CANIO_ADD_FILTER_RANGE, false, false, filterRange},
    {CANIO_REMOVE_FILTER_RANGE, false, false, filterRange},
    {CANIO_REQUEST_STATISTIC, false, false, requestStatistic},
    {CANIO_REQUEST_CHIP_STATE, false, false, requestChipState},
    {CANIO_RESET_CLOCK, false, false, resetClock},
    {CANIO_GET_CLOCK_OFFSET, false, false, getClockOffset},
    {CANIO_SET_CLOCK_OFFSET, false, false, setClockOffset},
    {CANIO_ACTIVATE_CHANNEL, false, false, activateChannel},
    {CANIO_DEACTIVATE_CHANNEL, false, false, deactivateChannel},
    {CANIO_SET_TRANSCEIVER_MODE, false, false, setTransceiverMode},
    {CANIO_GET_TRANSCEIVER_INFO, false, false, getTransceiverInfo},
    {CANIO_SET_TIMER_RATE, false, false, setTimerRate},
    {CANIO_SET_CHANNEL_MODE, false, false, setChannelMode},
    {CANIO_SET_RECEIVE_MODE, false, false, setReceiveMode},
    {CANIO_SET_CHANNEL_INDEX, false, false, setChannelIndex},
    {CANIO_SET_APP_NAME, false, false, setAppName},
    {CANIO_SET_RX_QUEUE_SIZE, false, false, setRxQueueSize},
    {CANIO_MAP_RX_QUEUE, false, false, mapRxQueue},
    {CANIO_GET_RX_QUEUE, false, true, getRxQueue},
    {CANIO_REUSE_RX_QUEUE, false, true, reuseRxQueue},
    {CANIO_FLUSH_RX_QUEUE, false, false, flushRxQueue},
    {CANIO_FLUSH_TX_QUEUE, false, false, flushTxQueue},
    {CANIO_GET_RX_QUEUE_LEVEL, false, false, getRxQueueLevel},
    {CANIO_SET_NOTIFICATION_EVENT, false, false, setNotificationEvent},
    {CANIO_LOCK_QUEUE, false, false, lockRxQueue},
    {CANIO_UNLOCK_QUEUE, false, false, unlockRxQueue},
};

const Handler *handlerOf(uint32_t code)
{
    for (const Handler &h : HANDLERS)
        if (h.code == code)
            return &h;
    return nullptr;
}

// A buffer of the size the request carries; a size of 0 asks for none.
bool fits(const void *buffer, uint32_t size, uint32_t wanted) { return wanted == 0 || (buffer && size == wanted); }

} // namespace

bool handleRequest(Client *client, Card *infoCard, uint32_t code, void *in, uint32_t inSize, void *out,
                   uint32_t outSize, uint32_t *bytesReturned, uint32_t *error)
{
    const Handler *h = handlerOf(code);
    const CanioRequestBuffer *buffer = canioRequestBuffer(code);
    // An information device answers get_card_info only.
    if (!h || !buffer || (infoCard && code != CANIO_GET_CARD_INFO)) {
        *error = PLAT_ERROR_INVALID_FUNCTION;
        return false;
    }
    const uint32_t scale = h->kernelSized && driver().kernel64 ? CANIO_QUEUE_REF64_SIZE / CANIO_QUEUE_REF_SIZE : 1;
    const uint32_t wantIn = buffer->in * scale, wantOut = buffer->out * scale;
    if (!fits(in, inSize, wantIn) || !fits(out, outSize, wantOut)) {
        *error = PLAT_ERROR_INVALID_PARAMETER;
        return false;
    }
    if (h->needsInit && client->instance != 1) {
        *error = PLAT_ERROR_ACCESS_DENIED;
        return false;
    }
    const Request r{code, client, infoCard ? infoCard : client->channel->card, in, inSize, out, error};
    if (!h->run(r))
        return false;
    *bytesReturned = wantOut;
    return true;
}

} // namespace simdrv
