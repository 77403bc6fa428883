// What tests read of the driver: its one log of device calls, and the state
// of channels and clients.
#include <cstring>

#include "driver.h"

using namespace simdrv;

namespace simdrv {

// Appends by reusing slots. Below KEPT entries first_ stays 0, so growing the vector at its end
// keeps the order; only a full ring moves first_. Growth may relocate the entries, which is why
// the returned reference lasts only until the next call.
LoggedCall &CallLog::add(int op, const std::string &path, uint32_t code, const void *bytes, uint32_t size)
{
    // After clear() the old entries still exist with count_ at 0, so they are filled again before
    // the vector grows.
    if (count_ < entries_.size()) {
        ++count_;
    } else if (entries_.size() < KEPT) {
        entries_.emplace_back();
        ++count_;
    } else {
        // With 100000 entries and first_ 0, first_ becomes 1 and the new entry lands at (1 +
        // 100000 - 1) % 100000 = 0, the slot just given up.
        first_ = (first_ + 1) % entries_.size(); // the oldest gives its place
    }
    LoggedCall &c = entries_[(first_ + count_ - 1) % entries_.size()];
    c.op = op;
    c.path.assign(path);
    c.code = code;
    const uint8_t *from = static_cast<const uint8_t *>(bytes);
    // Without bytes the range is empty, so no offset is added to a null pointer.
    c.bytes.assign(from, from && size ? from + size : from);
    c.done = false;
    return c;
}

} // namespace simdrv

namespace {

// Entry i of the calls of one kind (and path, unless null), or null.
const LoggedCall *nthCall(int op, const char *path, int i)
{
    if (i < 0)
        return nullptr;
    const CallLog &calls = driver().calls;
    // The decrement comes last in the condition, so i drops only on a match: with i = 1 the first
    // match is passed over and the second returned. Entries run from oldest to newest.
    for (size_t n = 0; n < calls.size(); n++)
        if (calls[n].op == op && (!path || calls[n].path == path) && i-- == 0)
            return &calls[n];
    return nullptr;
}

int callCount(int op, const char *path)
{
    const CallLog &calls = driver().calls;
    int count = 0;
    for (size_t n = 0; n < calls.size(); n++)
        count += calls[n].op == op && (!path || calls[n].path == path);
    return count;
}

// Returns the full length even when the copy is cut, so a caller can pass a null buffer to learn
// the size first. A missing entry gives 0, just like an entry without bytes.
uint32_t copyBytes(const LoggedCall *c, void *buffer, uint32_t size)
{
    if (!c)
        return 0;
    const uint32_t n = static_cast<uint32_t>(c->bytes.size());
    if (buffer && size && n)
        std::memcpy(buffer, c->bytes.data(), n < size ? n : size);
    return n;
}

} // namespace

extern "C" {

int simdrv_call_count(void)
{
    Guard g;
    return static_cast<int>(driver().calls.size());
}

int32_t simdrv_call(int i, SimdrvCall *out, void *buffer, uint32_t size)
{
    Guard g;
    const CallLog &calls = driver().calls;
    if (i < 0 || static_cast<size_t>(i) >= calls.size() || !out)
        return -1;
    // The path handed out points into the log entry, so it must be used or copied before further
    // calls are logged.
    const LoggedCall &c = calls[static_cast<size_t>(i)];
    *out = {c.op, c.code, c.done ? 1u : 0u, c.path.c_str()};
    return static_cast<int32_t>(copyBytes(&c, buffer, size));
}

int simdrv_request_count(const char *path)
{
    Guard g;
    // A null path becomes the empty path here and matches only calls logged with that, whereas the
    // open attempts pass null on to count every device.
    return callCount(SIMDRV_OP_REQUEST, path ? path : "");
}

uint32_t simdrv_request_code(const char *path, int i)
{
    Guard g;
    const LoggedCall *c = nthCall(SIMDRV_OP_REQUEST, path ? path : "", i);
    // 0 also stands for a missing entry, so check the index against the request count.
    return c ? c->code : 0;
}

uint32_t simdrv_request_bytes(const char *path, int i, void *buffer, uint32_t size)
{
    Guard g;
    return copyBytes(nthCall(SIMDRV_OP_REQUEST, path ? path : "", i), buffer, size);
}

int simdrv_open_attempts(void)
{
    Guard g;
    return callCount(SIMDRV_OP_OPEN, nullptr);
}

const char *simdrv_open_attempt(int i)
{
    Guard g;
    const LoggedCall *c = nthCall(SIMDRV_OP_OPEN, nullptr, i);
    // The pointer belongs to the log entry; copy the text before further calls are logged.
    return c ? c->path.c_str() : nullptr;
}

void simdrv_clear_logs(void)
{
    Guard g;
    driver().calls.clear();
}

int simdrv_channel_state(int card, int ch, SimdrvChannelState *out)
{
    Guard g;
    const Channel *c = channelOf(card, ch);
    if (!c || !out)
        return 0;
    // The loop over the clients below adds to onBus and initHeld, so they have to start from zero.
    std::memset(out, 0, sizeof *out);
    out->bitRate = c->chip.bitRate;
    out->tseg1 = c->chip.tseg1;
    out->tseg2 = c->chip.tseg2;
    out->sjw = c->chip.sjw;
    out->sam = c->chip.sam;
    out->outputMode = c->outputMode;
    out->transceiverMode = c->transceiverMode;
    out->transceiverParam = c->transceiverParam;
    out->busStatus = c->busStatus;
    out->txErrCnt = c->txErrCnt;
    out->rxErrCnt = c->rxErrCnt;
    for (const Client *cl : c->clients) {
        // onBus adds one for each activated client, while initHeld is only a flag, set once any
        // client is the init device.
        out->onBus += cl->activated ? 1 : 0;
        out->initHeld |= cl->instance == 1 ? 1 : 0;
    }
    out->clients = static_cast<uint32_t>(c->clients.size());
    // In real-time mode the guard has already brought the clock up to date, so this is the
    // channel's current tick.
    out->timeStamp = c->timeStamp(driver().now);
    out->stdData = c->stats.stdData;
    out->stdRem = c->stats.stdRem;
    out->extData = c->stats.extData;
    out->extRem = c->stats.extRem;
    out->err = c->stats.err;
    out->ovr = c->stats.ovr;
    out->bus = c->bus;
    return 1;
}

int simdrv_client_state(const char *path, SimdrvClientState *out)
{
    Guard g;
    Client *c = clientByPath(path ? path : "");
    if (!c || !out)
        return 0;
    std::memset(out, 0, sizeof *out);
    out->instance = c->instance;
    out->initAccess = c->instance == 1;
    out->activated = c->activated;
    out->channelIndex = c->channelIndex;
    out->modeTx = c->modeTx;
    out->modeTxrq = c->modeTxrq;
    out->receiveMode1 = c->receiveMode1;
    out->receiveMode2 = c->receiveMode2;
    out->timerRate = c->timerRate;
    out->stdCode = c->stdCode;
    out->stdMask = c->stdMask;
    out->extCode = c->extCode;
    out->extMask = c->extMask;
    out->rangeIds = static_cast<uint32_t>(c->ranges.count());
    // Copies at most one byte less than the field; the last byte stays zero from the memset, so a
    // long name is cut but still terminated.
    std::strncpy(out->appName, c->appName.c_str(), sizeof out->appName - 1);
    Queue &q = *c->queue;
    out->queueId = q.id;
    out->queueSize = q.size;
    out->queueLevel = queueLevel(q);
    out->queueLocked = q.locked;
    // A level without a registered event has no effect to show, so it reads as 0.
    out->notifyLevel = q.notifyEvent ? q.notifyLevel : 0;
    out->ringMapped = q.mapped;
    return 1;
}

int simdrv_client_accepts(const char *path, uint32_t id)
{
    Guard g;
    Client *c = clientByPath(path ? path : "");
    return c && accepts(*c, id) ? 1 : 0;
}

} // extern "C"
