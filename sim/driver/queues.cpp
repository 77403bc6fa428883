// Receive queues: the ring mapped into the process (the driver is its one
// producer), delivery with overrun marking, the queue lock, notification.
#include <cstddef>
#include <cstring>

#include "driver.h"

namespace simdrv {

namespace {

uint32_t *ringWord(Queue &q, size_t offset)
{
    return reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(q.memory.data()) + offset);
}
uint32_t *writeIndex(Queue &q) { return ringWord(q, offsetof(RxRing, writeIndex)); }
uint32_t *readIndex(Queue &q) { return ringWord(q, offsetof(RxRing, readIndex)); }
uint8_t *slot(Queue &q, uint32_t i)
{
    return reinterpret_cast<uint8_t *>(q.memory.data()) + offsetof(RxRing, slots) + sizeof(VcanEvent) * i;
}
uint32_t slotCount(const Queue &q) { return q.size + 1; }

void signalIfDue(Queue &q)
{
    if (q.notifyEvent && queueLevel(q) >= q.notifyLevel)
        signalAfterUnlock(q.notifyEvent);
}

// Puts one event into the ring, or counts an overrun when it is full.
void push(Queue &q, VcanEvent ev, Channel *channel)
{
    uint32_t n = slotCount(q);
    uint32_t w = *writeIndex(q); // only the driver writes it
    uint32_t r = __atomic_load_n(readIndex(q), __ATOMIC_ACQUIRE);
    uint32_t next = (w + 1) % n;
    if (next == r) {
        markOverrun(q, channel);
        return;
    }
    if (ev.tag == RX_MSG && q.overrunPending) {
        ev.payload.msg.flags |= OVERRUN;
        q.overrunPending = false;
    }
    std::memcpy(slot(q, w), &ev, sizeof ev);
    // The slot is complete before the library can see it.
    __atomic_store_n(writeIndex(q), next, __ATOMIC_RELEASE);
    signalIfDue(q);
}

} // namespace

std::shared_ptr<Queue> newQueue(uint32_t size)
{
    Driver &d = driver();
    for (auto it = d.queues.begin(); it != d.queues.end();)
        it = it->second.expired() ? d.queues.erase(it) : std::next(it);
    auto q = std::make_shared<Queue>();
    q->id = d.nextQueueId++;
    resizeQueue(*q, size);
    d.queues[q->id] = q;
    return q;
}

bool resizeQueue(Queue &q, uint32_t size)
{
    if (size < 1 || size > MAX_QUEUE_SIZE)
        return false;
    if (q.mapped)
        q.retired.push_back(std::move(q.memory)); // the library may still hold the old address
    q.mapped = false;
    q.size = size;
    q.memory.assign((rxRingBytes(slotCount(q)) + 7) / 8, 0);
    *ringWord(q, offsetof(RxRing, slotCount)) = slotCount(q);
    q.held.clear();
    q.overrunPending = false;
    return true;
}

void deliver(Queue &q, VcanEvent ev, Channel *channel)
{
    if (!q.locked) {
        push(q, ev, channel);
        return;
    }
    if (q.held.size() < q.size)
        q.held.emplace_back(ev, channel);
    else
        markOverrun(q, channel);
}

void deliverTo(Client &c, VcanEvent ev)
{
    ev.chanIndex = c.channelIndex;
    ev.timeStamp = c.channel ? c.channel->timeStamp(driver().now) : 0;
    deliver(*c.queue, ev, c.channel);
}

void markOverrun(Queue &q, Channel *channel)
{
    q.overrunPending = true;
    if (channel)
        ++channel->stats.ovr;
}

bool popEvent(Queue &q, VcanEvent *out)
{
    uint32_t r = *readIndex(q);
    uint32_t w = __atomic_load_n(writeIndex(q), __ATOMIC_ACQUIRE);
    if (r == w)
        return false;
    std::memcpy(out, slot(q, r), sizeof *out);
    __atomic_store_n(readIndex(q), (r + 1) % slotCount(q), __ATOMIC_RELEASE);
    return true;
}

uint32_t queueLevel(Queue &q)
{
    uint32_t n = slotCount(q);
    uint32_t w = __atomic_load_n(writeIndex(q), __ATOMIC_ACQUIRE);
    uint32_t r = __atomic_load_n(readIndex(q), __ATOMIC_ACQUIRE);
    return (w + n - r) % n;
}

void flushQueue(Queue &q)
{
    q.held.clear();
    q.overrunPending = false;
    __atomic_store_n(readIndex(q), __atomic_load_n(writeIndex(q), __ATOMIC_ACQUIRE), __ATOMIC_RELEASE);
}

void unlockQueue(Queue &q)
{
    q.locked = false;
    std::deque<std::pair<VcanEvent, Channel *>> held;
    held.swap(q.held);
    for (const auto &entry : held)
        push(q, entry.first, entry.second);
}

void setNotification(Queue &q, PlatHandle event, uint32_t level)
{
    q.notifyEvent = event;
    q.notifyLevel = level ? level : 1;
    signalIfDue(q);
}

uint32_t queueRef32(const Queue &q) { return 0xE1000000u + q.id * 0x40u; }

uint64_t queueRef64(const Queue &q) { return 0xFFFFFA8000000000ull + q.id * 0x40ull; }

std::shared_ptr<Queue> queueByRef(uint64_t ref)
{
    Driver &d = driver();
    bool kernel64 = d.kernel64;
    for (auto &entry : d.queues) {
        auto q = entry.second.lock();
        if (q && ref == (kernel64 ? queueRef64(*q) : queueRef32(*q)))
            return q;
    }
    return nullptr;
}

} // namespace simdrv
