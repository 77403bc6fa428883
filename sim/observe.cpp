// What tests read of the driver: the request and open logs, and the state
// of channels and clients.
#include <cstring>

#include "driver.h"

using namespace simdrv;

namespace {

const LoggedRequest *loggedRequest(const char *path, int i)
{
    auto &log = driver().requestLog;
    auto it = log.find(path ? path : "");
    if (it == log.end() || i < 0 || i >= static_cast<int>(it->second.size()))
        return nullptr;
    return &it->second[i];
}

} // namespace

extern "C" {

int simdrv_request_count(const char *path)
{
    Guard g;
    auto &log = driver().requestLog;
    auto it = log.find(path ? path : "");
    return it == log.end() ? 0 : static_cast<int>(it->second.size());
}

uint32_t simdrv_request_code(const char *path, int i)
{
    Guard g;
    const LoggedRequest *r = loggedRequest(path, i);
    return r ? r->code : 0;
}

uint32_t simdrv_request_bytes(const char *path, int i, void *buffer, uint32_t size)
{
    Guard g;
    const LoggedRequest *r = loggedRequest(path, i);
    if (!r)
        return 0;
    uint32_t n = static_cast<uint32_t>(r->bytes.size());
    if (buffer && size && n)
        std::memcpy(buffer, r->bytes.data(), n < size ? n : size);
    return n;
}

int simdrv_open_attempts(void)
{
    Guard g;
    return static_cast<int>(driver().openLog.size());
}

const char *simdrv_open_attempt(int i)
{
    Guard g;
    auto &log = driver().openLog;
    if (i < 0 || i >= static_cast<int>(log.size()))
        return nullptr;
    return log[i].c_str();
}

void simdrv_clear_logs(void)
{
    Guard g;
    driver().requestLog.clear();
    driver().openLog.clear();
}

int simdrv_channel_state(int card, int ch, SimdrvChannelState *out)
{
    Guard g;
    const Channel *c = channelOf(card, ch);
    if (!c || !out)
        return 0;
    // The loop over the clients adds to onBus and ors into initHeld, so both must start from zero.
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
    // onBus counts the activated clients, while initHeld is a flag, set if some client has
    // instance 1.
    for (const Client *cl : c->clients) {
        out->onBus += cl->activated ? 1 : 0;
        out->initHeld |= cl->instance == 1 ? 1 : 0;
    }
    out->clients = static_cast<uint32_t>(c->clients.size());
    // Computed from the driver's current time, which the Guard has already brought up to date in
    // real-time mode.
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
    // strncpy writes no terminator when it cuts a long name; the last byte, zeroed by the memset,
    // supplies it.
    std::strncpy(out->appName, c->appName.c_str(), sizeof out->appName - 1);
    Queue &q = *c->queue;
    out->queueId = q.id;
    out->queueSize = q.size;
    // Counts the events in the ring only. Those held back while the queue is locked don't show
    // until unlockQueue moves them in.
    out->queueLevel = queueLevel(q);
    out->queueLocked = q.locked;
    // setNotification stores a level of at least 1, so 0 here means that no event is set.
    out->notifyLevel = q.notifyEvent ? q.notifyLevel : 0;
    out->ringMapped = q.mapped;
    return 1;
}

// 0 stands both for an unknown path and for an id the client does not accept.
int simdrv_client_accepts(const char *path, uint32_t id)
{
    Guard g;
    Client *c = clientByPath(path ? path : "");
    return c && accepts(*c, id) ? 1 : 0;
}

} // extern "C"
