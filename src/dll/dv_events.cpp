// Events: the driver's VcanEvent records turned into the host's DvEvent, one
// delivered per call, decoded in place in the ring slot; the queue level and
// the host's notification event.
#include <cstring>

#include "dll/dv_measurement.h"
#include "services/vcan.h"

namespace {

// What a decode ends in; DV_NONE: no event could be fetched (lastError
// says why).
enum DvDecoded { DV_DELIVER, DV_SKIP, DV_REJECT, DV_NONE };

// dvGetEvent and dvextGetEvent differ in the message code, the channel rule
// and their own overrun and current event; each gets its own copy of the
// path.
template <bool EXTENDED> DvEventReader &reader() { return EXTENDED ? dvState.extReader : dvState.classicReader; }

static_assert(MPX_EVENT_CHANNEL_INDEXES == 1 << (8 * sizeof(VcanEvent::chanIndex)), "an entry for every channel byte");

template <bool EXTENDED> uint16_t hostChannel(const VcanEvent &e)
{
    if (!EXTENDED)
        return e.chanIndex == dvState.achans[0].physIndex ? 1 : 2;
    // An index the channel table cannot hold belongs to no achan: its entry
    // is 0.
    return static_cast<uint16_t>(dvState.appChannelOfPhys[e.chanIndex]);
}

// A message's direction and remote mark, the record's two adjacent bytes,
// by its flags (REMOTE_FRAME, TX and TXRQ decide): one load in place of the
// tests, indexed by the flag byte as it was loaded, with no shift or mask.
struct DirRemote {
    uint8_t dir;
    uint8_t remote;
};
static_assert(offsetof(DvEventMessage, remote) == offsetof(DvEventMessage, dir) + 1, "dir and remote adjacent");

constexpr DirRemote dirRemote(uint8_t flags)
{
    return {static_cast<uint8_t>((flags & TXRQ) ? DV_DIR_TX_REQUEST
                                 : (flags & TX) ? DV_DIR_TRANSMITTED
                                                : DV_DIR_RECEIVED),
            static_cast<uint8_t>((flags & REMOTE_FRAME) ? 1 : 0)};
}

struct DirRemoteTable {
    DirRemote byFlags[256];
    constexpr DirRemoteTable() : byFlags()
    {
        for (int flags = 0; flags < 256; flags++)
            byFlags[flags] = dirRemote(static_cast<uint8_t>(flags));
    }
};
constexpr DirRemoteTable DIR_REMOTE;

// A message that is not an error frame, into the host's record.
template <bool EXTENDED> inline __attribute__((always_inline)) void writeMessage(const VcanEvent &e, DvEvent *out)
{
    out->code = EXTENDED ? DV_EVENT_EXT_MESSAGE : DV_EVENT_MESSAGE;
    out->time = e.timeStamp;
    out->channel = hostChannel<EXTENDED>(e);
    DvEventMessage &msg = out->payload.msg;
    msg.id = e.payload.msg.id;
    msg.tid = e.tid;
    const uint8_t flags = e.payload.msg.flags;
    std::memcpy(&msg.dir, &DIR_REMOTE.byFlags[flags], sizeof(DirRemote));
    msg.dlc = e.payload.msg.dlc;
    std::memcpy(msg.data, e.payload.msg.data, sizeof msg.data);
    if (EXTENDED)
        msg.flags = flags;
}

// Overruns and error frames: the flags the common path leaves to this one.
constexpr uint8_t MESSAGE_UNCOMMON = OVERRUN | ERROR_FRAME;

template <bool EXTENDED> inline __attribute__((always_inline)) DvDecoded decodeMessage(const VcanEvent &e, DvEvent *out)
{
    const uint8_t flags = e.payload.msg.flags;
    if (flags & OVERRUN)
        reader<EXTENDED>().overrunPending = 1;
    if (flags & ERROR_FRAME) {
        // The echo of an error frame this port sent.
        if (flags & (TX | TXRQ))
            return DV_SKIP;
        out->code = DV_EVENT_ERROR_FRAME;
        out->time = e.timeStamp;
        out->channel = hostChannel<EXTENDED>(e);
        out->errorInfo = 0;
        return DV_DELIVER;
    }
    writeMessage<EXTENDED>(e, out);
    return DV_DELIVER;
}

// A running total's count since the last report; the total becomes the
// base of the next one.
inline uint32_t countSince(uint32_t total, uint32_t &base)
{
    const uint32_t count = total - base;
    base = total;
    return count;
}

// The driver reports running totals in two halves with one time stamp; the
// host gets the counts since the last complete pair. Out of line, with the
// channel's record passed in: its address is then one value, not worked out
// again for every field.
template <bool EXTENDED>
__attribute__((noinline)) DvDecoded pairStatistics(DvPhysChannel &channel, const VcanEvent &e, DvEvent *out)
{
    DvStatCurrent &cur = channel.statCurrent;
    DvStatReported &rep = channel.statReported;
    if (e.tag == STATISTIC_STD) {
        cur.counts.stdData = e.payload.statisticStd.stdData;
        cur.counts.stdRem = e.payload.statisticStd.stdRem;
        cur.counts.err = e.payload.statisticStd.err;
        cur.load = e.payload.statisticStd.load;
    } else {
        cur.counts.extData = e.payload.statisticExt.extData;
        cur.counts.extRem = e.payload.statisticExt.extRem;
        cur.counts.ovr = e.payload.statisticExt.ovr;
    }
    // A half pairs only with a kept half: the time stamp of a fresh start is
    // 0 like any other.
    if (!cur.halfKept || cur.timeStamp != e.timeStamp) {
        cur.timeStamp = e.timeStamp;
        cur.halfKept = 1;
        return DV_SKIP;
    }
    cur.halfKept = 0;
    // A swallowed first report only fixes the base: it writes nothing into
    // the host's record.
    if (rep.firstReport) {
        rep.firstReport = 0;
        rep.counts = cur.counts;
        return DV_SKIP;
    }
    out->code = DV_EVENT_STATISTICS;
    out->channel = hostChannel<EXTENDED>(e);
    out->time = e.timeStamp;
    // Each count goes straight into the host's record as its base moves on,
    // with no copy of the counts on the stack first.
    DvEventStatistics &counts = out->payload.statistics;
    counts.stdData = countSince(cur.counts.stdData, rep.counts.stdData);
    counts.extData = countSince(cur.counts.extData, rep.counts.extData);
    counts.stdRem = countSince(cur.counts.stdRem, rep.counts.stdRem);
    counts.extRem = countSince(cur.counts.extRem, rep.counts.extRem);
    counts.err = countSince(cur.counts.err, rep.counts.err);
    counts.ovr = countSince(cur.counts.ovr, rep.counts.ovr);
    counts.load = cur.load;
    return DV_DELIVER;
}

uint32_t busState(uint8_t busStatus)
{
    if (busStatus & BUSOFF)
        return DV_BUS_OFF;
    if (busStatus & PASSIVE)
        return DV_BUS_PASSIVE;
    if (busStatus & WARNING)
        return DV_BUS_WARNING;
    return DV_BUS_ACTIVE;
}

template <bool EXTENDED> inline __attribute__((always_inline)) void writeChipState(const VcanEvent &e, DvEvent *out)
{
    out->code = DV_EVENT_CHIP_STATE;
    out->time = e.timeStamp;
    out->channel = hostChannel<EXTENDED>(e);
    out->payload.chipState.busState = busState(e.payload.chipState.busStatus);
    out->payload.chipState.txErrCnt = e.payload.chipState.txErrCnt;
    out->payload.chipState.rxErrCnt = e.payload.chipState.rxErrCnt;
}

inline __attribute__((always_inline)) void writeTimer(const VcanEvent &e, DvEvent *out)
{
    out->code = DV_EVENT_TIMER;
    out->time = e.timeStamp;
}

// Everything but a message. Timer ticks and chip states are also written on
// the inline path of a ring's events; the rest only out of line, so that the
// inline path keeps a small frame.
template <bool EXTENDED> inline __attribute__((always_inline)) DvDecoded decodeOther(const VcanEvent &e, DvEvent *out)
{
    switch (e.tag) {
    case STATISTIC_STD:
    case STATISTIC_EXT:
        // The statistics tables hold the channel table's indexes only.
        if (e.chanIndex >= CANIO_MAX_CHANNELS)
            return DV_REJECT;
        return pairStatistics<EXTENDED>(dvState.physChannels[e.chanIndex], e, out);
    case CHIP_STATE: writeChipState<EXTENDED>(e, out); return DV_DELIVER;
    case TIMER: writeTimer(e, out); return DV_DELIVER;
    case 6: return DV_SKIP;
    default: return DV_REJECT;
    }
}

// Nearly every event is a message: it is told apart before the others, and
// decoded inline in each path.
template <bool EXTENDED> inline __attribute__((always_inline)) DvDecoded decode(const VcanEvent &e, DvEvent *out)
{
    return e.tag == RX_MSG ? decodeMessage<EXTENDED>(e, out) : decodeOther<EXTENDED>(e, out);
}

// Where the events come from: the mapped ring, each event decoded in its
// slot and consumed afterwards with the indexes its fetch read; or the
// port's device, whose read consumes it.
struct RingSource {
    RxRing *ring;
    uint32_t next; // the read index once the fetched event is consumed

    bool fetch(VcanEvent *&current)
    {
        rxring::RingState state;
        if (!rxring::oldestSlot(ring, &state)) {
            current = nullptr;
            dvState.lastError = DV_ERR_QUEUE_EMPTY;
            return false;
        }
        current = &ring->slots[state.read];
        next = rxring::readAfter(state, 1);
        return true;
    }
    void consume() { rxring::consumeTo(ring, next); }
};

struct DeviceSource {
    bool fetch(VcanEvent *&current)
    {
        if (!vcanReadEvent(dvState.portHandle, &current)) {
            dvSetErrorFromStatus();
            return false;
        }
        if (current == nullptr) {
            dvState.lastError = DV_ERR_QUEUE_EMPTY;
            return false;
        }
        return true;
    }
    void consume() {}
};

// One event fetched, decoded and consumed.
template <bool EXTENDED, class Source>
inline __attribute__((always_inline)) DvDecoded takeOne(Source &source, DvEvent *record)
{
    VcanEvent *&current = reader<EXTENDED>().current;
    if (!source.fetch(current))
        return DV_NONE;
    const DvDecoded decoded = decode<EXTENDED>(*current, record);
    source.consume();
    return decoded;
}

int32_t result(DvDecoded decoded)
{
    if (decoded == DV_DELIVER)
        return 1;
    if (decoded == DV_REJECT)
        dvState.lastError = DV_ERR_UNKNOWN_EVENT;
    return 0;
}

// Past skipped events to one that is delivered or rejected, or until none
// waits.
template <bool EXTENDED, class Source> __attribute__((noinline)) int32_t takeEvents(Source source, DvEvent *record)
{
    DvDecoded decoded;
    while ((decoded = takeOne<EXTENDED>(source, record)) == DV_SKIP) {
    }
    return result(decoded);
}

// An event of the ring that is not a plain message, already fetched: decoded
// and consumed, and the loop goes on after a skipped one.
template <bool EXTENDED> __attribute__((noinline)) int32_t takeUncommon(RingSource source, DvEvent *record)
{
    const DvDecoded decoded = decode<EXTENDED>(*reader<EXTENDED>().current, record);
    source.consume();
    return decoded == DV_SKIP ? takeEvents<EXTENDED>(source, record) : result(decoded);
}

// One event for the host. A plain message (no overrun, no error frame), a
// timer tick or a chip state from the ring, nearly every event of a running
// measurement, is taken inline; the rest out of line, and every event of a
// port without a ring.
template <bool EXTENDED> int32_t getEvent(DvEvent *record)
{
    if (record == nullptr) {
        dvState.lastError = DV_ERR_WRONG_PARAMETER;
        return 0;
    }
    if (reader<EXTENDED>().overrunPending) {
        reader<EXTENDED>().overrunPending = 0;
        dvState.lastError = DV_ERR_RX_OVERRUN;
        return 0;
    }
    RxRing *ring = portRxRing(dvState.portHandle);
    if (ring == nullptr)
        return takeEvents<EXTENDED>(DeviceSource{}, record);
    RingSource source{ring, 0};
    if (!source.fetch(reader<EXTENDED>().current))
        return 0;
    // The slot's address as one value of its own: left to the compiler, it
    // is worked out again from the ring and the index for the last fields,
    // and two registers go to it.
    const VcanEvent *slot = reader<EXTENDED>().current;
    asm("" : "+r"(slot));
    const VcanEvent &event = *slot;
    // The message first, and marked as the likely case: its path then runs
    // straight through to the return. Its flags are tested where they lie in
    // the slot: a copy kept from here for writeMessage would be zero-extended
    // once more before it indexes the table.
    if (__builtin_expect(event.tag == RX_MSG && !(event.payload.msg.flags & MESSAGE_UNCOMMON), 1))
        writeMessage<EXTENDED>(event, record);
    else if (event.tag == TIMER)
        writeTimer(event, record);
    else if (event.tag == CHIP_STATE)
        writeChipState<EXTENDED>(event, record);
    else
        return takeUncommon<EXTENDED>(source, record);
    source.consume();
    return 1;
}

} // namespace

int32_t VCANAPI dvGetEvent(DvEvent *event) { return getEvent<false>(event); }

int32_t VCANAPI dvextGetEvent(DvEvent *event) { return getEvent<true>(event); }

int32_t VCANAPI dvGetBufferState(void)
{
    int32_t n;
    if (RxRing *ring = portRxRing(dvState.portHandle)) {
        n = static_cast<int32_t>(rxRingLevel(ring));
    } else {
        n = vcanGetReceiveQueueLevel(dvState.portHandle);
        if (n < 0) {
            dvState.lastError = DV_ERR_GENERAL;
            n = 0;
        }
    }
    return n > 255 ? 255 : n;
}

int32_t VCANAPI dvPassEventHandle(void *eventHandle)
{
    const int ok = vcanSetNotification(dvState.portHandle, &eventHandle, 1);
    if (!ok)
        dvSetErrorFromStatus();
    return ok;
}
