// Inner model of the simulated kernel driver: the bench (cards, channels,
// buses), the clients (one per open channel device), their receive queues,
// and the one lock that guards it all against the real-time producer
// (lock.cpp).
#pragma once

#include <bitset>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#if UINTPTR_MAX > 0xFFFFFFFFu && defined(__linux__)
#include <sys/mman.h>

#include <new>
#endif

#include "contract/kernel_abi.h"
#include "gateway_seam.h"
#include "host_lines.h"
#include "time_stamp.h"
#include "platform/sim/sim_platform.h"
#include "simdrv.h"
#include "threads.h"

namespace simdrv {

// Win32 errors the driver answers with, beyond those of platform.h.
constexpr uint32_t ERROR_DEVICE_NOT_CONNECTED = 1167;

constexpr uint32_t DEFAULT_QUEUE_SIZE = 256;
constexpr uint32_t MAX_QUEUE_SIZE = 1048576;
constexpr uint64_t START_TIME_US = 1000000000ull; // 1000 s: room for the channels' own offsets
constexpr size_t TX_QUEUE_FRAMES = 32;            // a channel's transmit queue on a wire bus
constexpr size_t NODE_BACKLOG_FRAMES = 1024;      // another node's frames waiting for a wire bus
constexpr uint32_t SILENT = 1;                    // the driver value of the output mode that listens only

struct Client;
struct Channel;

#if UINTPTR_MAX > 0xFFFFFFFFu && defined(__linux__)
// The ring's address reaches the library in 32 bits; a 64-bit test build
// (the thread sanitizer's) keeps ring memory in the low 2 GiB.
template <class T> struct LowMemory {
    using value_type = T;
    LowMemory() = default;
    template <class U> LowMemory(const LowMemory<U> &) {}
    T *allocate(size_t n)
    {
        void *p = mmap(nullptr, n * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        return static_cast<T *>(p);
    }
    void deallocate(T *p, size_t n) { munmap(p, n * sizeof(T)); }
    bool operator==(const LowMemory &) const { return true; }
    bool operator!=(const LowMemory &) const { return false; }
};
using RingMemory = std::vector<uint64_t, LowMemory<uint64_t>>;
#else
using RingMemory = std::vector<uint64_t>;
#endif

// A receive queue: the ring memory mapped into the process, and what the
// driver keeps beside it.
struct Queue {
    uint32_t id = 0;
    uint32_t size = 0;               // events it holds; the ring has size + 1 slots
    RingMemory memory;               // the ring (8-byte aligned)
    std::vector<RingMemory> retired; // mappings of earlier sizes, kept alive
    bool mapped = false;
    bool locked = false;
    std::deque<std::pair<VcanEvent, Channel *>> held; // delivered while locked
    bool overrunPending = false;
    PlatHandle notifyEvent = nullptr;
    uint32_t notifyLevel = 0;

    RxRing *ring() { return reinterpret_cast<RxRing *>(memory.data()); }
};

struct Channel;

// One open channel device: a client connection of its own.
struct Client {
    std::string path;
    Channel *channel = nullptr; // null once detached (unplug, reset)
    int instance = 0;           // 1 = init device
    bool activated = false;
    uint8_t channelIndex = 0;
    uint32_t modeTx = 1, modeTxrq = 0;
    uint32_t receiveMode1 = 0, receiveMode2 = 0;
    uint32_t timerRate = 0;
    uint64_t nextTimer = 0;
    uint32_t stdCode = 0, stdMask = 0, extCode = 0, extMask = 0;
    std::bitset<2048> ranges;
    std::string appName;
    std::shared_ptr<Queue> queue;
};

struct Statistics {
    uint32_t stdData = 0, stdRem = 0, extData = 0, extRem = 0, err = 0, ovr = 0;
};

struct Card;

// A frame that waits in a channel's transmit queue, with the client that
// wrote it (its echo goes there).
struct Pending {
    Client *client;
    VcanEvent frame;
    uint64_t serial; // tells it from a later frame in its place
};

struct Channel {
    Card *card = nullptr;
    int number = 0;         // on the card
    std::string deviceName; // "<driver><card><letter>"
    std::string name;       // reported by get_channel_info
    uint32_t transceiverType = 251;
    uint32_t transceiverStatus = 0x20;
    uint32_t flags = 0;
    int bus = 0;
    CanioChipParamBuffer chip{500000, 4, 3, 1, 1, 0};
    uint32_t outputMode = 0; // driver value: SILENT listens only, any other is normal
    uint32_t transceiverMode = 0, transceiverParam = 0;
    uint8_t busStatus = ACTIVE;
    int txErrCnt = 0, rxErrCnt = 0;
    std::deque<Pending> txQueue; // on a wire bus: frames not yet acknowledged
    uint64_t recoveredAt = 0;    // a bus-off recovery under way completes then; else 0
    uint64_t loadSince = 0, loadBitsThen = 0;
    uint16_t load = 0; // answered by the last statistics request
    uint64_t clockOrigin = 0;
    Statistics stats;
    std::vector<Client *> clients; // attached clients, in order of opening

    bool onBus() const;
    bool silent() const { return outputMode == SILENT; }
    uint32_t timeStamp(uint64_t now) const { return static_cast<uint32_t>((now - clockOrigin) / SIM_US_PER_TICK); }
};

struct Card {
    int id = 0;
    std::string driverName;
    int32_t number = 0;
    uint32_t hwType = 0, hwIndex = 0;
    uint32_t fwMajor = 1, fwMinor = 30, fwBuild = 182;
    uint32_t version2High = 0, version2Low = 0, version3 = 0, extra = 0;
    bool plugged = true;
    std::vector<std::unique_ptr<Channel>> channels;
    std::string infoName; // "<driver><card>"
};

struct Fault {
    int op;
    std::string path; // empty: every device
    bool anyPath;
    uint32_t code;
    uint32_t osError;
    bool once;
    uint32_t pass; // matching calls still to let through before it fires
};

// One call a device received: an open (successful or not), a request, a
// read or a write.
struct LoggedCall {
    int op; // SimdrvOp
    std::string path;
    uint32_t code;              // a request's
    std::vector<uint8_t> bytes; // a request's input, a write's record
    bool done;                  // it succeeded (a write: the whole record taken)
};

// The most recent calls, in a ring whose entries are reused, so that a host
// that runs for long neither grows the log nor pays for it per frame.
class CallLog {
public:
    static constexpr size_t KEPT = 100000;
    // A new entry, not done yet; the reference holds until the next one.
    LoggedCall &add(int op, const std::string &path, uint32_t code, const void *bytes, uint32_t size);
    size_t size() const { return count_; }
    const LoggedCall &operator[](size_t i) const { return entries_[(first_ + i) % entries_.size()]; }
    void clear() { first_ = count_ = 0; }

private:
    std::vector<LoggedCall> entries_;
    size_t first_ = 0, count_ = 0;
};

// Another node sending one frame at a fixed period.
struct PeriodicFrame {
    int bus;
    VcanEvent frame;
    uint64_t period;
    uint64_t next;
};

// Something of the bench that happens when the clock reaches `at`: a
// bus-off, a node joining or leaving, a short and its end.
struct TimedChange {
    uint64_t at;
    std::function<void()> run;
};

// Another node's frame waiting for its bus: a bench node's, an injected
// one, one from a joined bus's server.
struct NodeFrame {
    VcanEvent frame;
    uint64_t serial;
};

// Senders of node frames beside the bench's periodic nodes (ids 0 up).
constexpr int INJECTED_NODE = -1, STREAM_NODE = -2;
inline int joinedNode(int bus) { return -3 - bus; }

// The frame that occupies a bus: a channel's (sender), a node's, or the
// error frame that follows a destroyed one (neither).
struct OnAir {
    Channel *sender = nullptr;
    int node = 0;
    uint64_t serial = 0; // 0: an error frame, nothing to finish
    VcanEvent frame{};
};

// A virtual bus. The empty bench's buses are ideal wires, which carry every
// frame at once to every channel on them; a bench file's buses, and those
// the control API sets, model the wire (wire.cpp).
struct Bus {
    bool ideal = true;
    uint32_t bitRate = 0; // its own; 0: the rate of the first channel that goes on it
    uint32_t taken = 0;   // that first channel's, while any is on the bus
    uint32_t rate() const { return bitRate ? bitRate : taken; }
    uint64_t shortUntil = 0; // shorted while the clock is before it
    uint64_t bits = 0;       // carried so far, for the load
    bool busy = false;       // a frame is on the wire until freeAt
    uint64_t freeAt = 0;
    uint64_t bitRemainder = 0; // of back-to-back frames' times, in 1/rate us
    OnAir onAir;
    std::map<int, std::deque<NodeFrame>> nodeFrames; // by node, each in its order
    uint64_t nodeFramesDropped = 0;                  // a bench node's late instances, a backlog's overflow
};

// Everything of the driver that simdrv_reset starts afresh. The device files
// open on it live apart (devices.cpp): a reset makes them dead, and their
// holders still close them.
struct Driver {
    std::vector<std::unique_ptr<Card>> cards;
    int channelsAdded = 0;
    std::vector<Fault> faults;
    std::set<std::string> txFullPaths;
    bool txFullAll = false;
    bool kernel64 = false;
    std::set<std::string> refusedNames;
    bool refuseAllNames = false;
    bool busOffOnDeactivate = false;
    CallLog calls;
    std::map<uint32_t, std::weak_ptr<Queue>> queues;
    uint32_t nextQueueId = 1;
    uint64_t now = START_TIME_US;
    std::map<int, PeriodicFrame> periodic;
    int nextPeriodic = 0;
    std::vector<TimedChange> changes; // in the order added
    std::map<int, uint16_t> busLoad;
    std::map<int, Bus> buses;
    std::map<int, int> ackNodes; // node id: its bus
    int nextAckNode = 0;
    uint64_t nextSerial = 1;
    bool realtime = false;
};

Driver &driver();

// The driver's lock (lock.cpp, with its one lock order): taken by every
// entry point. Taking it first, in real-time mode, brings the clock up to
// date; releasing it gives the event signals that wait.
class Guard {
public:
    Guard();
    ~Guard();
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;
};
// Signals the event once the lock is released (the caller holds it).
void signalAfterUnlock(PlatHandle event);

// Bench lookups.
Card *cardById(int card);
Channel *channelOf(int card, int ch);

// Device namespace (devices.cpp).
void installNamespace();
void detachAllClients(); // every open handle becomes dead
void detachCardClients(Card *card);
Client *clientByPath(const std::string &path);

// A new entry of the driver's log of device calls.
inline LoggedCall &logCall(int op, const std::string &path, uint32_t code, const void *bytes, uint32_t size)
{
    return driver().calls.add(op, path, code, bytes, size);
}

// Faults (faults.cpp): the OS error of the first matching fault, or 0.
uint32_t takeFault(int op, const std::string &path, uint32_t code);

// Requests (requests.cpp).
bool handleRequest(Client *client, Card *infoCard, uint32_t code, void *in, uint32_t inSize, void *out,
                   uint32_t outSize, uint32_t *bytesReturned, uint32_t *error);

// Queues (queues.cpp).
std::shared_ptr<Queue> newQueue(uint32_t size);
bool resizeQueue(Queue &q, uint32_t size);
void deliver(Queue &q, VcanEvent ev, Channel *overrunChannel);
void deliverTo(Client &c, VcanEvent ev); // sets chanIndex and timeStamp from the client
bool popEvent(Queue &q, VcanEvent *out);
uint32_t queueLevel(Queue &q);
void flushQueue(Queue &q);
void unlockQueue(Queue &q);
void setNotification(Queue &q, PlatHandle event, uint32_t level);
void markOverrun(Queue &q, Channel *channel);
uint32_t queueRef32(const Queue &q);
uint64_t queueRef64(const Queue &q);
std::shared_ptr<Queue> queueByRef(uint64_t ref);

// Bus (bus.cpp).
bool accepts(const Client &c, uint32_t id);
// False when the transmit queue is full.
bool transmit(Client &sender, const VcanEvent &request);
// A frame of another node (sender null) or, on an ideal bus, of a client:
// the clients it reached (on a wire, those that take it when it ends).
int sendFromNode(int bus, const VcanEvent &frame, const Client *sender, int node = INJECTED_NODE);
void reportChipState(Channel &ch);
void goBusOff(Channel &ch); // BUSOFF with txErrCnt 255, reported
VcanEvent chipStateEvent(const Channel &ch);
void answerStatistic(Client &c);
void countFrame(Channel &ch, const VcanEvent &frame);

// The wire (wire.cpp): acknowledgement, fault confinement, bus-off and its
// recovery, silent channels, bit rates, arbitration and the bus's load.
Bus &busOf(int bus);
bool onWire(const Channel &ch);
// A frame a client wrote onto a wire bus: false when its transmit queue is
// full. The frame waits there until it is acknowledged.
bool queueFrame(Client &sender, const VcanEvent &frame);
// Another node's frame or error frame on a wire bus, waiting behind the
// node's earlier ones: the clients that take it as things stand.
int carryNodeFrame(int bus, int node, const VcanEvent &frame);
// The node's frames on the bus not yet carried.
size_t nodeFramesWaiting(int bus, int node);
// Sends what waits on the bus, as far as it can go now.
void sendWaiting(int bus);
// A channel's counters set, its state follows; a change of state is reported.
void setCounters(Channel &ch, int tx, int rx);
// The host activates a channel: its bus may take its bit rate, a bus-off
// recovery starts.
void channelActivated(Channel &ch);
void finishRecoveries(uint64_t now);
bool recoveryDue(uint64_t *at);
void shortBus(int bus, uint64_t us);
// A node that acknowledges every frame of the bus, from now.
void joinAckNode(int node, int bus);
void dropPending(const Client &c);
// Until the client's frames that are on their way have crossed the wire, at
// most ms, in real time: a closing channel device finishes its
// transmissions, as a chip would. The lock is not held.
void awaitCarried(const Client &c, int ms);
// Frames a wire carries: identifiers masked to 11 or 29 bits, remote frames
// without data; false for a length code no controller takes.
bool asOnWire(VcanEvent &frame);
uint16_t loadSinceLastAsked(Channel &ch);

// Time (clock.cpp).
void advanceTo(uint64_t target);
void startTimer(Client &c, uint32_t rate);
// The earliest due time (timer tick, periodic frame, bus-off) at or before
// `limit`, if any.
bool nextDue(uint64_t limit, uint64_t *due);

// Real time (realtime.cpp).
void stopRealtime();
void catchUpRealtime();
// Something falls due earlier than the producer may be waiting for.
void dueTimesChanged();

bool sameName(const std::string &a, const std::string &b); // without regard to case

// The bench of a socketcand server (server_bench.cpp): one channel per bus
// it serves (can0, can1, ... while it opens them), each on a bus of its own
// joined to it; a server that does not answer gets one, joined to its can0.
std::string serverBench(uint32_t address, uint16_t port);

} // namespace simdrv
