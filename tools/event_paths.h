// The event paths that the benchmarks and `candrv perf` measure, built only
// on the exports and the simulated driver's control API, so that both
// programs time the same code. Each queue is filled with QUEUE_EVENTS
// records before it is drained; a drain returns the events it took from the
// ring, so a caller can divide its time by them.
#pragma once

#include <cstdint>
#include <thread>
#include <vector>

#include "dv.h"
#include "ncd.h"

namespace eventpaths {

// The measurement interface's own queue size; the other queues match it, so
// every path and its limit see a ring of the same shape.
constexpr uint32_t QUEUE_EVENTS = 512;
constexpr uint32_t RING_SLOTS = QUEUE_EVENTS + 1;

// The simulated default bench with the driver open; reset when it goes.
struct DefaultBench {
    DefaultBench();
    ~DefaultBench();
    DefaultBench(const DefaultBench &) = delete;
    DefaultBench &operator=(const DefaultBench &) = delete;
};

// The limits: the fastest honest loops that do a ring path's work. The same
// records lie in a buffer of the ring's layout and slot count; each is copied
// out with memcpy, its 22 bytes on their own or a run of slots at once, and
// the index wraps with a compare (no division, no call per record).
class CopyLimit {
public:
    CopyLimit();
    // QUEUE_EVENTS records wait, in the slots of a freshly filled queue.
    void fill();
    // One record at a time into one record, as ncdReceive1 copies; or runs of
    // up to `run` contiguous slots into an array, as ncdReceive does.
    uint32_t drainOne();
    uint32_t drainRuns(uint32_t run);
    // The least any one-event export costs: the single copy in a function
    // called once a record, the read index stored where the next call loads
    // it again (as the driver must see it).
    uint32_t drainCalls();

private:
    bool takeOne(VcanEvent *out);

    std::vector<uint64_t> memory_;
    VcanEvent *slots_;
    std::vector<VcanEvent> out_;
    uint32_t read_ = 0;
    uint32_t write_ = 0;
};

// An ncd port over one channel of the bench, on the bus.
class NcdQueue {
public:
    NcdQueue(uint32_t mask, const char *appName);
    ~NcdQueue();
    NcdQueue(const NcdQueue &) = delete;
    NcdQueue &operator=(const NcdQueue &) = delete;

    int32_t port() const { return port_; }
    // QUEUE_EVENTS received messages, put into the ring by the driver.
    void fill();
    // ncdReceive with room for `room` events, or ncdReceive1, until empty.
    uint32_t drainReceive(int32_t room);
    uint32_t drainReceive1();

private:
    int32_t port_ = -1;
    std::vector<VcanEvent> out_;
};

// A classic or extended measurement over achans 0 and 1 (channels 0 and 1),
// started.
class DvQueue {
public:
    explicit DvQueue(bool extended);
    ~DvQueue();
    DvQueue(const DvQueue &) = delete;
    DvQueue &operator=(const DvQueue &) = delete;

    // QUEUE_EVENTS messages, or the mix of a running measurement: messages
    // and echoes with statistics pairs, chip states and timer ticks.
    void fillMessages();
    void fillMix();
    // dvGetEvent or dvextGetEvent until the queue is empty; the events the
    // last fill put into the ring (what the host got, and what it passed
    // over), which the drain takes again after a rewind.
    uint32_t drain();

private:
    bool extended_;
    uint32_t filled_ = 0;
    uint32_t time_ = 0;
};

#ifndef _WIN32
// The shape of an interface that costs a system call per frame: a socket pair
// that another thread keeps full of 22-byte records, read one per read().
// (POSIX only: the Windows build of the tool goes without it.)
class ReadPerFrame {
public:
    ReadPerFrame();
    ~ReadPerFrame();
    ReadPerFrame(const ReadPerFrame &) = delete;
    ReadPerFrame &operator=(const ReadPerFrame &) = delete;

    uint32_t drain(uint32_t records);

private:
    int fds_[2] = {-1, -1};
    std::thread writer_;
};
#endif

// ncdTransmit on channel 0 to ncdReceive on channel 1, with the sender's echo.
class EndToEnd {
public:
    EndToEnd();
    // `frames` frames sent, received and echoed; the frames.
    uint32_t run(uint32_t frames);

private:
    NcdQueue sender_;
    NcdQueue receiver_;
    std::vector<VcanEvent> in_;
};

// What repeated configuration queries inside the channel table's freshness
// window cost in device opens and requests, per round of queries.
struct QueryCost {
    uint32_t rounds;
    uint32_t opens;
    uint32_t requests;
};
QueryCost configQueriesInsideWindow(uint32_t rounds);

} // namespace eventpaths
