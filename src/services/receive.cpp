// The receive path of a port: its ring, the bus-off report
// that a deactivation leaves behind, taking events from a port's ring, and
// the one-event device read for a port without a ring.
#include "services/vcan.h"

#include <algorithm>
#include <iterator>

RxRing *vcanPortRings[MPX_MAX_PORTS];

namespace {

// The one-event buffer: valid until the next vcanReadEvent of any caller.
VcanEvent oneEvent;

bool inTable(int32_t port) { return port >= 0 && port < MPX_MAX_PORTS; }

void disarm(int32_t port, uint32_t bit)
{
    vcanPorts[port].busOffDrop.armed &= ~bit;
    vcanPorts[port].busOffDrop.fenced &= ~bit;
}

// Before the event at the ring's read index is taken: a reactivated channel
// whose fence the reader has reached has no deactivation report left.
void passFences(int32_t port, RxRing *ring)
{
    const VcanBusOffDrop &r = vcanPorts[port].busOffDrop;
    if (!r.fenced)
        return;
    const uint32_t read = __atomic_load_n(rxRingReadIndex(ring), __ATOMIC_RELAXED);
    for (int i = 0; i < CANIO_MAX_CHANNELS; i++)
        if ((r.fenced & (1u << i)) && r.fence[i] == read)
            disarm(port, 1u << i);
}

// A deactivated channel may report one bus-off chip state; the first one
// after each deactivation through this port is dropped (and disarmed).
bool dropBusOff(int32_t port, const VcanEvent &event)
{
    if (event.tag != CHIP_STATE || !(event.payload.chipState.busStatus & BUSOFF))
        return false;
    if (event.chanIndex >= CANIO_MAX_CHANNELS)
        return false;
    const uint32_t bit = 1u << event.chanIndex;
    if (!(vcanPorts[port].busOffDrop.armed & bit))
        return false;
    disarm(port, bit);
    return true;
}

// While a drop is armed: one event out of the port's ring into *out, past
// the dropped ones; false when none waits. `line` reports a drop.
bool takeWatched(int32_t port, RxRing *ring, VcanEvent *out, const char *line)
{
    for (;;) {
        passFences(port, ring);
        if (!rxRingPop(ring, out))
            return false;
        if (!dropBusOff(port, *out))
            return true;
        dbgPrint(line, out->chanIndex);
    }
}

} // namespace

int vcanMapPortRing(int32_t port)
{
    if (!vcanPortExists(port))
        return 0; // the last status is the open's
    RxRing *ring = canio_map_rx_queue(vcanPorts[port].queueHandle);
    vcanSetPortRing(port, ring);
    if (!ring) {
        vcanLastStatus = canio_map_error();
        return 0;
    }
    return 1;
}

void vcanSetPortRing(int32_t port, RxRing *ring)
{
    if (!inTable(port))
        return;
    // The fences go with the ring they mark; what is armed is the port's.
    VcanBusOffDrop &drop = vcanPorts[port].busOffDrop;
    drop.fenced = 0;
    std::fill(std::begin(drop.fence), std::end(drop.fence), 0u);
    vcanPortRings[port] = ring;
}

void vcanDropPortRing(int32_t port) { vcanSetPortRing(port, nullptr); }

void vcanArmBusOffDrop(int32_t port, int index)
{
    vcanPorts[port].busOffDrop.armed |= 1u << index;
    vcanPorts[port].busOffDrop.fenced &= ~(1u << index);
}

uint32_t vcanReceiveMark(int32_t port)
{
    RxRing *ring = portRxRing(port);
    return ring ? __atomic_load_n(rxRingWriteIndex(ring), __ATOMIC_ACQUIRE) : 0;
}

// A report that the deactivation left behind is already queued, before the
// mark; a bus-off after it is the chip's own and is delivered.
void vcanEndBusOffDrop(int32_t port, int index, uint32_t mark)
{
    const uint32_t bit = 1u << index;
    if (!(vcanPorts[port].busOffDrop.armed & bit))
        return;
    RxRing *ring = portRxRing(port);
    if (!ring || __atomic_load_n(rxRingReadIndex(ring), __ATOMIC_RELAXED) == mark) {
        disarm(port, bit);
        return;
    }
    vcanPorts[port].busOffDrop.fenced |= bit;
    vcanPorts[port].busOffDrop.fence[index] = mark;
}

// A flush takes the reports queued before any fence with it.
void vcanReceiveFlushed(int32_t port)
{
    if (inTable(port))
        disarm(port, vcanPorts[port].busOffDrop.fenced);
}

int vcanReceive1Watched(int32_t port, RxRing *ring, VcanEvent **event)
{
    VcanEvent *buffer = &vcanPorts[port].receiveBuffer;
    const bool taken = takeWatched(port, ring, buffer, "ncdReceive1: suppressed CHIP_STATE/BUSOFF event, chan=%d\n");
    *event = taken ? buffer : nullptr;
    return taken ? VSUCCESS : VERR_QUEUE_IS_EMPTY;
}

int vcanReceiveWatched(int32_t port, RxRing *ring, int32_t *count, VcanEvent *events)
{
    int32_t n = 0;
    while (n < *count &&
           takeWatched(port, ring, &events[n], "ncdReceive: suppressed CHIP_STATE/BUSOFF event, chan=%d\n"))
        n++;
    *count = n;
    return n > 0 ? VSUCCESS : VERR_QUEUE_IS_EMPTY;
}

// Polls the port's queue device: an empty queue answers at once with 0
// bytes, which is no failure of the port; a failed read is (a card that is
// gone must not read as an empty queue for ever).
int vcanReadEvent(int32_t port, VcanEvent **out)
{
    if (!out) {
        vcanLastStatus = VERR_WRONG_PARAMETER;
        return 0;
    }
    if (!vcanCheckPort(port))
        return 0;
    *out = nullptr;
    uint32_t bytesRead = 0;
    if (!platReadFile(vcanPorts[port].queueHandle, &oneEvent, sizeof oneEvent, &bytesRead)) {
        vcanLastStatus = canio_map_error();
        return 0;
    }
    if (bytesRead == 0)
        vcanLastStatus = VERR_QUEUE_IS_EMPTY;
    else
        *out = &oneEvent;
    return 1;
}

void vcanResetReceive()
{
    for (int32_t port = 0; port < MPX_MAX_PORTS; port++)
        vcanSetPortRing(port, nullptr);
}
