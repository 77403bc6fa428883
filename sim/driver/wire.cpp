// The wire of a bus that is not ideal, after ISO 11898-1: a frame needs
// another node to acknowledge it; the error counters and the states active,
// warning, passive and bus-off follow fault confinement; a bus-off channel
// is off the bus until its recovery; a silent channel receives but sends
// and acknowledges nothing; a channel at another bit rate than its bus
// receives nothing and destroys the others' frames while error active;
// waiting frames go out by arbitration; and the bus's load counts the
// frames' bits, stuff bits included.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "driver.h"

#if SIMDRV_HAS_THREADS
#include <thread>
#endif

namespace simdrv {

namespace {

constexpr int PASSIVE_LEVEL = 128, WARNING_LEVEL = 96, BUSOFF_LEVEL = 256;
constexpr uint64_t RECOVERY_BITS = 128 * 11;     // occurrences of 11 recessive bits
constexpr uint32_t ERROR_FRAME_BITS = 6 + 8 + 3; // flag, delimiter, intermission
constexpr uint32_t LOAD_FULL = 10000;            // the load's scale: 100.00 %

template <class Each> void forChannels(int bus, Each each)
{
    for (const auto &card : driver().cards)
        for (const auto &ch : card->channels)
            if (ch->bus == bus)
                each(*ch);
}

bool busOff(const Channel &ch) { return ch.busStatus & BUSOFF; }
bool errorActive(const Channel &ch) { return ch.busStatus & ACTIVE; }

// On the bus, not bus-off, and at the bus's bit rate: it takes part.
bool hears(const Channel &ch, const Bus &b) { return ch.onBus() && !busOff(ch) && ch.chip.bitRate == b.rate(); }
bool atOtherRate(const Channel &ch, const Bus &b) { return ch.onBus() && !busOff(ch) && ch.chip.bitRate != b.rate(); }

uint8_t stateOf(int tx, int rx)
{
    if (tx >= BUSOFF_LEVEL)
        return BUSOFF;
    if (tx >= PASSIVE_LEVEL || rx >= PASSIVE_LEVEL)
        return PASSIVE;
    if (tx >= WARNING_LEVEL || rx >= WARNING_LEVEL)
        return WARNING | ACTIVE;
    return ACTIVE;
}

// A frame's bits on the wire: start of frame to CRC with their stuff bits,
// then the CRC delimiter, acknowledgement slot and delimiter, end of frame
// and intermission.
uint32_t frameBits(const VcanMessage &m)
{
    if (m.flags & ERROR_FRAME)
        return ERROR_FRAME_BITS;
    bool bits[128]; // start of frame to CRC: at most 118
    size_t count = 0;
    auto put = [&bits, &count](uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i)
            bits[count++] = (v >> i) & 1;
    };
    const bool remote = m.flags & REMOTE_FRAME;
    put(0, 1);
    if (m.id & VCAN_EXT_ID) {
        const uint32_t id = m.id & 0x1FFFFFFFu;
        put(id >> 18, 11);
        put(3, 2); // substitute remote request, identifier extension
        put(id & 0x3FFFF, 18);
        put(remote, 1);
        put(0, 2);
    } else {
        put(m.id & 0x7FF, 11);
        put(remote, 1);
        put(0, 2);
    }
    put(m.dlc & 0xF, 4);
    for (int i = 0; !remote && i < std::min<int>(m.dlc, 8); ++i)
        put(m.data[i], 8);
    uint32_t crc = 0;
    for (size_t i = 0; i < count; ++i) {
        const bool bit = bits[i];
        const bool top = ((crc >> 14) & 1) != bit;
        crc = (crc << 1) & 0x7FFF;
        if (top)
            crc ^= 0x4599;
    }
    put(crc, 15);
    uint32_t stuffed = 0;
    int run = 0;
    bool last = false;
    for (size_t i = 0; i < count; ++i) {
        run = i && bits[i] == last ? run + 1 : 1;
        last = bits[i];
        if (run == 5) { // the stuff bit of the other level starts the next run
            ++stuffed;
            run = 1;
            last = !last;
        }
    }
    return static_cast<uint32_t>(count) + stuffed + 13;
}

bool shorted(const Bus &b) { return driver().now < b.shortUntil; }

// Another node than `sender` takes the frame and acknowledges it.
bool acknowledged(int bus, const Channel *sender)
{
    const Bus &b = busOf(bus);
    bool ack = false;
    forChannels(bus, [&](const Channel &ch) { ack = ack || (&ch != sender && hears(ch, b) && !ch.silent()); });
    for (const auto &node : driver().ackNodes)
        ack = ack || node.second == bus;
    for (const auto &p : driver().periodic)
        ack = ack || p.second.bus == bus;
    return ack || joinedBusUp(bus);
}

// Every attempt unacknowledged: the counter rises by 8 until the node is
// error passive, where an acknowledgement error no longer raises it.
void unacknowledged(Channel &ch)
{
    while (!busOff(ch) && ch.txErrCnt < PASSIVE_LEVEL)
        setCounters(ch, ch.txErrCnt + 8, ch.rxErrCnt);
}

VcanEvent errorFrame()
{
    VcanEvent ev;
    std::memset(&ev, 0, sizeof ev);
    ev.tag = RX_MSG;
    ev.payload.msg.flags = ERROR_FRAME;
    return ev;
}

// An error frame as every channel that hears the bus sees it: the clients
// it reached.
int errorSeen(int bus, const Channel *except, VcanEvent ev = errorFrame())
{
    const Bus &b = busOf(bus);
    ev.tid = 0;
    int reached = 0;
    forChannels(bus, [&](Channel &ch) {
        if (&ch == except || !hears(ch, b))
            return;
        countFrame(ch, ev);
        for (Client *c : ch.clients)
            if (c->activated) {
                deliverTo(*c, ev);
                ++reached;
            }
        setCounters(ch, ch.txErrCnt, ch.rxErrCnt + 1);
    });
    return reached;
}

// A channel at another rate meets the frame: its error flag destroys it
// while it is error active, and the flags of the others follow it.
bool destroyedByOtherRates(int bus, const Channel *sender)
{
    const Bus &b = busOf(bus);
    bool destroyed = false;
    forChannels(bus, [&](Channel &ch) {
        if (&ch == sender || !atOtherRate(ch, b))
            return;
        destroyed = destroyed || errorActive(ch);
        setCounters(ch, ch.txErrCnt, ch.rxErrCnt + (errorActive(ch) ? 8 : 1));
    });
    return destroyed;
}

// A frame received by every channel that hears the bus: the clients it
// reached.
int receive(int bus, const VcanEvent &frame, const Channel *sender)
{
    const Bus &b = busOf(bus);
    int reached = 0;
    VcanEvent received = frame;
    received.tid = 0;
    forChannels(bus, [&](Channel &ch) {
        if (!hears(ch, b))
            return;
        countFrame(ch, frame);
        if (&ch == sender)
            return;
        for (Client *c : ch.clients)
            if (c->activated && accepts(*c, frame.payload.msg.id)) {
                deliverTo(*c, received);
                ++reached;
            }
        // A successful reception lowers the counter; one above the passive
        // level comes back below it.
        setCounters(ch, ch.txErrCnt, ch.rxErrCnt >= PASSIVE_LEVEL ? PASSIVE_LEVEL - 1 : ch.rxErrCnt - 1);
    });
    return reached;
}

// The clients a frame of another node would reach now.
int takers(int bus, const VcanEvent &frame)
{
    const Bus &b = busOf(bus);
    const bool errorFlag = frame.payload.msg.flags & ERROR_FRAME;
    int n = 0;
    forChannels(bus, [&](const Channel &ch) {
        if (hears(ch, b))
            for (const Client *c : ch.clients)
                n += c->activated && (errorFlag || accepts(*c, frame.payload.msg.id));
    });
    return n;
}

// Arbitration: the lower identifier wins; at one base identifier a
// standard frame wins over an extended one, a data frame over a remote one.
uint64_t priority(const VcanMessage &m)
{
    if (m.flags & ERROR_FRAME)
        return 0; // an error flag overrides whatever is on the wire
    const uint64_t remote = (m.flags & REMOTE_FRAME) ? 1 : 0;
    if (m.id & VCAN_EXT_ID) {
        const uint64_t id = m.id & 0x1FFFFFFFu;
        return ((id >> 18) << 21) | (1u << 20) | (1u << 19) | ((id & 0x3FFFF) << 1) | remote;
    }
    return (static_cast<uint64_t>(m.id & 0x7FF) << 21) | (remote << 20);
}

uint64_t recoveryUs(const Channel &ch)
{
    const uint64_t rate = std::max<uint32_t>(ch.chip.bitRate, 1);
    return (RECOVERY_BITS * 1000000 + rate - 1) / rate;
}

} // namespace

Bus &busOf(int bus) { return driver().buses[bus]; }

bool onWire(const Channel &ch) { return !busOf(ch.bus).ideal; }

bool asOnWire(VcanEvent &frame)
{
    VcanMessage &m = frame.payload.msg;
    if (m.dlc > 15)
        return false;
    m.id &= (m.id & VCAN_EXT_ID) ? (VCAN_EXT_ID | 0x1FFFFFFFu) : 0x7FFu;
    if (m.flags & REMOTE_FRAME)
        std::memset(m.data, 0, sizeof m.data);
    return true;
}

void setCounters(Channel &ch, int tx, int rx)
{
    if (busOff(ch))
        return; // off the bus: only a recovery brings it back
    if (stateOf(tx, rx) == BUSOFF) {
        goBusOff(ch);
        ch.recoveredAt = 0;
        return;
    }
    ch.txErrCnt = std::max(tx, 0);
    ch.rxErrCnt = std::min(std::max(rx, 0), 255);
    const uint8_t state = stateOf(ch.txErrCnt, ch.rxErrCnt);
    if (state != ch.busStatus) {
        ch.busStatus = state;
        reportChipState(ch);
    }
}

bool queueFrame(Client &sender, const VcanEvent &frame)
{
    Channel &ch = *sender.channel;
    if (ch.txQueue.size() >= TX_QUEUE_FRAMES)
        return false;
    ch.txQueue.push_back({&sender, frame, driver().nextSerial++});
    sendWaiting(ch.bus);
    return true;
}

namespace {

// The time a frame of `bits` that starts now ends: back-to-back frames keep
// the fractions of a microsecond, so that a saturated bus never drifts.
uint64_t endOf(Bus &b, uint32_t bits)
{
    const uint64_t now = driver().now, rate = b.rate();
    if (!rate)
        return now; // nobody is on the bus to take the time
    if (now != b.freeAt)
        b.bitRemainder = 0;
    const uint64_t length = bits * 1000000ull + b.bitRemainder;
    b.bitRemainder = length % rate;
    b.freeAt = now + length / rate;
    return b.freeAt;
}

// The frame on the wire ends: destroyed by a channel at another rate, lost
// in a short, or received; its echo and receptions carry this time.
void finish(int bus)
{
    Bus &b = busOf(bus);
    b.busy = false;
    const OnAir air = b.onAir;
    if (!air.serial)
        return; // an error frame: the bus is free again
    Channel *sender = air.sender;
    auto node = b.nodeFrames.find(air.node);
    Pending *pending = sender && !sender->txQueue.empty() && sender->txQueue.front().serial == air.serial
                           ? &sender->txQueue.front()
                           : nullptr; // flushed on the way: nobody waits for its echo
    auto done = [&] {
        if (pending)
            sender->txQueue.pop_front();
        else if (!sender && node != b.nodeFrames.end() && node->second.front().serial == air.serial) {
            node->second.pop_front();
            if (node->second.empty())
                b.nodeFrames.erase(node);
        }
    };
    if (shorted(b)) { // every bit an error: a transmitter goes bus-off, a node's frame is lost
        if (sender)
            setCounters(*sender, BUSOFF_LEVEL, sender->rxErrCnt);
        else
            done();
        return;
    }
    const bool errorFlag = air.frame.payload.msg.flags & ERROR_FRAME;
    if (errorFlag) {
        if (sender)
            countFrame(*sender, air.frame);
        errorSeen(bus, sender, air.frame);
    } else if (destroyedByOtherRates(bus, sender)) {
        // The error frame follows, then the frame goes again.
        errorSeen(bus, sender);
        if (sender)
            setCounters(*sender, sender->txErrCnt + 8, sender->rxErrCnt);
        b.busy = true;
        b.onAir = OnAir{};
        b.bits += ERROR_FRAME_BITS;
        driver().changes.push_back({endOf(b, ERROR_FRAME_BITS), [bus] {
                                        finish(bus);
                                        sendWaiting(bus);
                                    }});
        dueTimesChanged();
        return;
    } else {
        receive(bus, air.frame, sender);
    }
    if (!sender) {
        done();
        return;
    }
    toServer(bus, air.frame);
    if (pending && pending->client->modeTx) {
        VcanEvent echo = air.frame;
        echo.payload.msg.flags |= TX;
        deliverTo(*pending->client, echo);
    }
    done();
    setCounters(*sender, sender->txErrCnt - 1, sender->rxErrCnt);
}

// The frame goes on the wire now: its transmit request is reported, and it
// ends after its bits. False when it took no time (nobody to time it by).
bool start(int bus, Channel *sender, int node, const VcanEvent &frame, uint64_t serial)
{
    Bus &b = busOf(bus);
    b.busy = true;
    b.onAir = OnAir{sender, node, serial, frame};
    if (sender) {
        Client &client = *sender->txQueue.front().client;
        if (client.modeTxrq) {
            VcanEvent report = frame;
            report.payload.msg.flags |= TXRQ;
            deliverTo(client, report);
        }
    }
    const uint32_t bits = frameBits(frame.payload.msg);
    b.bits += bits;
    const uint64_t end = endOf(b, bits);
    if (end == driver().now)
        return false;
    driver().changes.push_back({end, [bus] {
                                    finish(bus);
                                    sendWaiting(bus);
                                }});
    dueTimesChanged();
    return true;
}

} // namespace

void sendWaiting(int bus)
{
    Bus &b = busOf(bus);
    std::vector<const Channel *> waiting; // unacknowledged until something changes
    while (!b.busy) {
        Channel *next = nullptr;
        forChannels(bus, [&](Channel &ch) {
            if (ch.txQueue.empty() || !ch.onBus() || ch.silent() || busOff(ch) ||
                std::count(waiting.begin(), waiting.end(), &ch))
                return;
            if (!next ||
                priority(ch.txQueue.front().frame.payload.msg) < priority(next->txQueue.front().frame.payload.msg))
                next = &ch;
        });
        // Each node's first frame takes part in the arbitration too; a tie
        // goes to the channel, as the one queued first.
        auto node = b.nodeFrames.end();
        for (auto it = b.nodeFrames.begin(); it != b.nodeFrames.end(); ++it)
            if (node == b.nodeFrames.end() ||
                priority(it->second.front().frame.payload.msg) < priority(node->second.front().frame.payload.msg))
                node = it;
        const bool nodeWins =
            node != b.nodeFrames.end() && (!next || priority(node->second.front().frame.payload.msg) <
                                                        priority(next->txQueue.front().frame.payload.msg));
        if (!next && !nodeWins)
            return;
        if (shorted(b)) { // every bit an error: the transmitter goes bus-off, a node's frame is lost
            if (nodeWins) {
                node->second.pop_front();
                if (node->second.empty())
                    b.nodeFrames.erase(node);
            } else {
                setCounters(*next, BUSOFF_LEVEL, next->rxErrCnt);
            }
            continue;
        }
        if (nodeWins) {
            const NodeFrame f = node->second.front();
            if (!start(bus, nullptr, node->first, f.frame, f.serial))
                finish(bus);
            continue;
        }
        const Pending &sent = next->txQueue.front();
        // An error frame that a host sends needs no acknowledgement.
        const bool errorFlag = sent.frame.payload.msg.flags & ERROR_FRAME;
        if (!errorFlag && (next->chip.bitRate != b.rate() || !acknowledged(bus, next))) {
            unacknowledged(*next);
            waiting.push_back(next);
            continue;
        }
        if (!start(bus, next, 0, sent.frame, sent.serial))
            finish(bus);
    }
}

int carryNodeFrame(int bus, int node, const VcanEvent &frame)
{
    if (shorted(busOf(bus)))
        return 0; // nothing gets through a short
    VcanEvent carried = frame;
    if (!(frame.payload.msg.flags & ERROR_FRAME) && !asOnWire(carried))
        return 0;
    Bus &b = busOf(bus);
    std::deque<NodeFrame> &mine = b.nodeFrames[node];
    // A bench node's instance that has not started when the next is due is
    // dropped, and counted; the others wait in order, as far as the backlog
    // goes (a joined bus's server sends no faster than its own bus).
    const bool late =
        driver().periodic.count(node) && !mine.empty() && !(b.busy && b.onAir.serial == mine.back().serial);
    if (late)
        mine.pop_back();
    if (late || mine.size() >= NODE_BACKLOG_FRAMES) {
        ++b.nodeFramesDropped;
        if (!late)
            return 0;
    }
    mine.push_back({carried, driver().nextSerial++});
    const int reached = takers(bus, carried);
    sendWaiting(bus);
    return reached;
}

size_t nodeFramesWaiting(int bus, int node)
{
    const auto &frames = busOf(bus).nodeFrames;
    const auto it = frames.find(node);
    return it == frames.end() ? 0 : it->second.size();
}

namespace {

// The bits the bus has carried by now: a frame on the wire counts with the
// part of it that has passed, so that the load is the share of the time
// that frames occupied.
uint64_t bitsPassed(const Bus &b)
{
    const uint64_t now = driver().now;
    if (!b.busy || b.freeAt <= now)
        return b.bits;
    return b.bits - std::min<uint64_t>(b.bits, (b.freeAt - now) * b.rate() / 1000000);
}

} // namespace

void channelActivated(Channel &ch)
{
    Bus &b = busOf(ch.bus);
    bool alone = true; // the first on an empty bus gives a bus without a rate of its own its rate
    forChannels(ch.bus, [&](const Channel &other) { alone = alone && (&other == &ch || !other.onBus()); });
    if (alone || !b.taken)
        b.taken = ch.chip.bitRate;
    if (!ch.loadSince) { // the load counts from the channel's first time on the bus
        ch.loadSince = driver().now;
        ch.loadBitsThen = bitsPassed(b);
    }
    if (busOff(ch) && !ch.recoveredAt) {
        ch.recoveredAt = std::max(driver().now, b.shortUntil) + recoveryUs(ch);
        dueTimesChanged();
    }
    sendWaiting(ch.bus);
}

bool recoveryDue(uint64_t *at)
{
    bool found = false;
    for (const auto &card : driver().cards)
        for (const auto &ch : card->channels)
            if (ch->recoveredAt && (!found || ch->recoveredAt < *at)) {
                *at = ch->recoveredAt;
                found = true;
            }
    return found;
}

void finishRecoveries(uint64_t now)
{
    for (const auto &card : driver().cards)
        for (const auto &ch : card->channels)
            if (ch->recoveredAt && ch->recoveredAt <= now) {
                ch->recoveredAt = 0;
                ch->busStatus = ACTIVE;
                ch->txErrCnt = ch->rxErrCnt = 0;
                reportChipState(*ch);
                sendWaiting(ch->bus);
            }
}

void shortBus(int bus, uint64_t us)
{
    Bus &b = busOf(bus);
    b.shortUntil = std::max(b.shortUntil, driver().now + us);
    forChannels(bus, [&](Channel &ch) {
        if (ch.recoveredAt) // it needs the recessive bits that a short does not give
            ch.recoveredAt = std::max(ch.recoveredAt, b.shortUntil + recoveryUs(ch));
        if (!ch.onBus() || busOff(ch))
            return;
        const VcanEvent ev = errorFrame();
        for (Client *c : ch.clients)
            if (c->activated)
                deliverTo(*c, ev);
        // A transmitter meets bit errors until bus-off; a receiver errors
        // until it is error passive.
        if (!ch.txQueue.empty() && !ch.silent())
            setCounters(ch, BUSOFF_LEVEL, ch.rxErrCnt);
        else
            setCounters(ch, ch.txErrCnt, std::max(ch.rxErrCnt, PASSIVE_LEVEL));
    });
    driver().changes.push_back({b.shortUntil, [bus] { sendWaiting(bus); }});
    dueTimesChanged();
}

void joinAckNode(int node, int bus)
{
    driver().ackNodes[node] = bus;
    sendWaiting(bus);
}

void dropPending(const Client &c)
{
    if (!c.channel)
        return;
    auto &q = c.channel->txQueue;
    q.erase(std::remove_if(q.begin(), q.end(), [&c](const Pending &p) { return p.client == &c; }), q.end());
}

void awaitCarried(const Client &c, int ms)
{
#if SIMDRV_HAS_THREADS
    // Frames that wait for a change (no acknowledgement, bus-off, silent)
    // are not waited for; the others cross the wire in milliseconds.
    const auto onTheirWay = [&c] {
        const Channel *ch = c.channel;
        return driver().realtime && ch && onWire(*ch) && !ch->silent() && errorActive(*ch) &&
               std::any_of(ch->txQueue.begin(), ch->txQueue.end(), [&c](const Pending &p) { return p.client == &c; });
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        {
            Guard g;
            if (!onTheirWay() || std::chrono::steady_clock::now() >= deadline)
                return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
#else
    (void)c;
    (void)ms;
#endif
}

uint16_t loadSinceLastAsked(Channel &ch)
{
    const Bus &b = busOf(ch.bus);
    const uint64_t now = driver().now, bits = bitsPassed(b);
    if (now > ch.loadSince && b.rate()) {
        const double seconds = static_cast<double>(now - ch.loadSince) / 1e6;
        const double load = static_cast<double>(bits - ch.loadBitsThen) * LOAD_FULL / (seconds * b.rate());
        ch.load = static_cast<uint16_t>(std::min<double>(load, LOAD_FULL));
        ch.loadSince = now;
        ch.loadBitsThen = bits;
    }
    return ch.load;
}

} // namespace simdrv

using namespace simdrv;

extern "C" {

int simdrv_set_bus_model(int bus, int model, uint32_t bitRate)
{
    if (model != SIMDRV_BUS_IDEAL && model != SIMDRV_BUS_WIRE)
        return 0;
    Guard g;
    Bus &b = busOf(bus);
    b.ideal = model == SIMDRV_BUS_IDEAL;
    b.bitRate = bitRate;
    sendWaiting(bus);
    return 1;
}

uint64_t simdrv_node_frames_dropped(int bus)
{
    Guard g;
    return busOf(bus).nodeFramesDropped;
}

int simdrv_add_ack_node(int bus)
{
    Guard g;
    const int node = driver().nextAckNode++;
    joinAckNode(node, bus);
    return node;
}

int simdrv_remove_ack_node(int node)
{
    Guard g;
    return driver().ackNodes.erase(node) ? 1 : 0;
}

void simdrv_short_bus(int bus, uint64_t us)
{
    Guard g;
    shortBus(bus, us);
}

int simdrv_set_error_counters(int card, int ch, uint32_t tx, uint32_t rx)
{
    Guard g;
    Channel *c = channelOf(card, ch);
    if (!c)
        return 0;
    setCounters(*c, static_cast<int>(std::min<uint32_t>(tx, 256)), static_cast<int>(std::min<uint32_t>(rx, 255)));
    return 1;
}

} // extern "C"
