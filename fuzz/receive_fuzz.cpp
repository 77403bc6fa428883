// Events from the kernel driver as it could deliver them, through ncdReceive
// and ncdReceive1: raw records injected into the simulated driver's queue
// unchanged (any tag, channel index 32 and above, bus-off chip states),
// interleaved with receives of any size and deactivations that arm the
// bus-off suppression and put the channel back on the bus at once. Every
// event must come out once, in order and intact (the driver's OVERRUN mark
// aside), but for the first bus-off report of each channel after its
// deactivation that was queued before the channel went back on the bus.
// Every input meets a freshly loaded library.
#include <cstring>
#include <deque>
#include <memory>

#include "fuzz_input.h"
#include "ncd.h"

namespace {

constexpr uint32_t BOTH_CHANNELS = 0x3;

// The port's one queue as the simulated driver keeps it: it holds its size in
// events; a full queue drops the event and marks the next message OVERRUN.
struct QueueModel {
    std::deque<VcanEvent> events;
    size_t capacity;
    bool overrunPending;
    uint32_t busOffArmed; // channels whose next bus-off report is dropped...
    size_t armedFor[32];  // ...among this many events still to be taken

    // Back on the bus: only what waits now may still be dropped.
    void reactivated(int chan)
    {
        busOffArmed |= 1u << chan;
        armedFor[chan] = events.size();
    }

    void deliver(VcanEvent event)
    {
        if (events.size() == capacity) {
            overrunPending = true;
            return;
        }
        if (event.tag == VCAN_RX_MSG && overrunPending) {
            event.payload.msg.flags |= VCAN_OVERRUN;
            overrunPending = false;
        }
        events.push_back(event);
    }

    // The next event a receive hands out, past the suppressed ones.
    bool take(VcanEvent *out)
    {
        for (;;) {
            for (int chan = 0; chan < 32; chan++)
                if (armedFor[chan] == 0)
                    busOffArmed &= ~(1u << chan);
            if (events.empty())
                return false;
            const VcanEvent event = events.front();
            events.pop_front();
            for (size_t &left : armedFor)
                if (left > 0)
                    left--;
            const bool busOff = event.tag == VCAN_CHIP_STATE && (event.payload.chipState.busStatus & VCAN_BUSOFF);
            if (busOff && event.chanIndex < 32 && (busOffArmed & (1u << event.chanIndex))) {
                busOffArmed &= ~(1u << event.chanIndex);
                continue;
            }
            *out = event;
            return true;
        }
    }
};

void checkSame(const VcanEvent &got, const VcanEvent &expected)
{
    FUZZ_CHECK(std::memcmp(&got, &expected, sizeof got) == 0);
    FUZZ_CHECK(ncdGetEventString(&got) != nullptr);
}

enum Op : uint8_t { INJECT, RECEIVE1, RECEIVE, REACTIVATE };

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int card = -1;
    if (fuzzFirstInput()) {
        fuzzResetSimulation();
        simdrv_add_driver_entry("FZ", "FZ", 1, 1, 0);
        card = simdrv_add_card("FZ", 0, 59, 0, 2);
        FUZZ_CHECK(card >= 0);
        FUZZ_CHECK(ncdOpenDriver() == VSUCCESS);
    }

    FuzzInput in{data, size};
    const int32_t queueSize = 16 + in.byte() % 17;
    int32_t port = -1;
    uint32_t permission = 0;
    FUZZ_CHECK(ncdOpenPort(&port, "fuzz", BOTH_CHANNELS, 0, &permission, queueSize) == VSUCCESS);
    FUZZ_CHECK(ncdActivateChannel(port, BOTH_CHANNELS) == VSUCCESS);

    QueueModel model{{}, static_cast<size_t>(queueSize), false, 0, {}};
    while (in.left() > 0) {
        const uint8_t selector = in.byte();
        const uint8_t arg = selector >> 2;
        switch (static_cast<Op>(selector & 3)) {
        case INJECT: {
            VcanEvent event;
            std::memset(&event, 0, sizeof event);
            const std::string bytes = in.bytes(sizeof event);
            std::memcpy(&event, bytes.data(), bytes.size());
            simdrv_inject_raw_event(card, arg & 1, &event);
            model.deliver(event);
            break;
        }
        case RECEIVE1: {
            VcanEvent *event = nullptr;
            VcanEvent expected;
            const bool waiting = model.take(&expected);
            const NcdStatus status = ncdReceive1(port, &event);
            FUZZ_CHECK(status == (waiting ? VSUCCESS : VERR_QUEUE_IS_EMPTY));
            FUZZ_CHECK((event != nullptr) == waiting);
            if (waiting)
                checkSame(*event, expected);
            break;
        }
        case RECEIVE: {
            // The caller's buffer is exactly as large as it says.
            int32_t count = (arg & 0x1F) + 1;
            const uint32_t mode = arg == 0x3F ? 2 : arg >> 5;
            if (arg == 0x3E)
                count = 0;
            const int32_t room = count;
            std::unique_ptr<VcanEvent[]> events(new VcanEvent[room > 0 ? room : 1]);
            const NcdStatus status = ncdReceive(port, mode, 0, &count, events.get());
            if (room < 1) {
                FUZZ_CHECK(status == VERR_WRONG_PARAMETER);
                break;
            }
            if (mode == 2) {
                FUZZ_CHECK(status == VERR_NOT_IMPLEMENTED);
                break;
            }
            int32_t expectedCount = 0;
            VcanEvent expected;
            while (expectedCount < room && model.take(&expected))
                checkSame(events[expectedCount++], expected);
            FUZZ_CHECK(count == expectedCount);
            FUZZ_CHECK(status == (count > 0 ? VSUCCESS : VERR_QUEUE_IS_EMPTY));
            break;
        }
        case REACTIVATE: {
            const int chan = arg & 1;
            FUZZ_CHECK(ncdDeactivateChannel(port, 1u << chan) == VSUCCESS);
            FUZZ_CHECK(ncdActivateChannel(port, 1u << chan) == VSUCCESS);
            model.reactivated(chan);
            break;
        }
        }
        int32_t level = -1;
        FUZZ_CHECK(ncdGetReceiveQueueLevel(port, &level) == VSUCCESS);
        FUZZ_CHECK(level == static_cast<int32_t>(model.events.size()));
    }

    FUZZ_CHECK(ncdClosePort(port) == VSUCCESS);
    FUZZ_CHECK(simdrv_open_handles() == 0);
    fuzzClearLogs();
    return 0;
}
