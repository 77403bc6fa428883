// Real-time mode: the time base follows the monotonic clock, and one
// producer thread brings it up to date whenever something falls due, so
// timer ticks and traffic of other nodes reach the rings while the library
// reads them; in between it sleeps, so an idle bench costs nothing. A stream
// makes the thread a node that sends at full speed. Builds without threads
// have no real-time mode.
#include "driver.h"

#if SIMDRV_HAS_THREADS
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#ifdef _WIN32
#include <windows.h>
#endif
#ifdef __linux__
#include <sys/prctl.h>
#endif
#endif

#if SIMDRV_HAS_THREADS

namespace simdrv {

namespace {

using Steady = std::chrono::steady_clock;

// Frames of simdrv_stream_frames; guarded by the driver's lock.
struct Stream {
    uint32_t busMask = 0;
    uint32_t id = 0;
    uint32_t perBus = 0;
    uint32_t holdLevel = 0;
    uint64_t sent = 0; // over all buses, bus by bus in turn
    uint32_t buses = 0;
    bool waitsForWire = false; // its last frame waits behind a full bus
};

// The longest the producer sleeps when nothing falls due.
constexpr uint64_t LONGEST_SLEEP_US = 1000000;

// What wakes the producer before its time: a stop, or an earlier due time.
// Set with the driver's lock held or without it; it takes no lock of the
// driver's.
#ifdef _WIN32
// A kernel event: at the process's exit Windows has ended the producer
// before the module's exit handlers run, and setting an event is safe then,
// where a condition variable it was ended in waiting on is not.
class Wake {
public:
    Wake() : event_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}
    void set() { SetEvent(event_); }
    void sleep(uint64_t us) { WaitForSingleObject(event_, static_cast<DWORD>((us + 999) / 1000)); }

private:
    HANDLE event_;
};
#else
class Wake {
public:
    void set()
    {
        std::lock_guard<std::mutex> l(lock_);
        woken_ = true;
        wake_.notify_one();
    }
    void sleep(uint64_t us)
    {
        std::unique_lock<std::mutex> l(lock_);
        wake_.wait_for(l, std::chrono::microseconds(us), [this] { return woken_; });
        woken_ = false;
    }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    bool woken_ = false;
};
#endif

struct Producer {
    std::thread thread;
    std::atomic<bool> stop{false};
    Wake wake;
    Steady::time_point startReal;
    uint64_t startVirtual = 0;
    void *pin = nullptr; // Windows: the module's reference to itself while the thread runs
    Stream stream;
};

Producer &producer()
{
    static Producer p;
    return p;
}

int busOf(uint32_t mask, uint32_t n)
{
    for (int bus = 0; bus < 32; bus++)
        if ((mask >> bus) & 1 && n-- == 0)
            return bus;
    return -1;
}

// Whether an activated client on the stream's buses holds holdLevel events.
bool streamHeld(const Stream &s)
{
    if (s.holdLevel == 0)
        return false;
    for (const auto &card : driver().cards)
        for (const auto &ch : card->channels)
            if ((s.busMask >> ch->bus) & 1)
                for (Client *c : ch->clients)
                    if (c->activated && queueLevel(*c->queue) >= s.holdLevel)
                        return true;
    return false;
}

// The stream's next frame, if one is due and may go: false when the stream
// is done or held.
bool streamStep()
{
    Guard g; // taking the lock also catches the clock up
    Stream &s = producer().stream;
    if (s.sent == static_cast<uint64_t>(s.perBus) * s.buses || streamHeld(s))
        return false;
    const int bus = busOf(s.busMask, static_cast<uint32_t>(s.sent % s.buses));
    s.waitsForWire = nodeFramesWaiting(bus, STREAM_NODE) >= TX_QUEUE_FRAMES;
    if (s.waitsForWire)
        return false; // a wire bus carries it at its pace: the next frame's end frees room
    const uint32_t n = static_cast<uint32_t>(s.sent / s.buses);
    const uint32_t check = ~n;
    VcanEvent ev;
    std::memset(&ev, 0, sizeof ev);
    ev.tag = RX_MSG;
    ev.payload.msg.id = s.id + static_cast<uint32_t>(bus);
    ev.payload.msg.dlc = 8;
    std::memcpy(ev.payload.msg.data, &n, 4);
    std::memcpy(ev.payload.msg.data + 4, &check, 4);
    sendFromNode(bus, ev, nullptr, STREAM_NODE);
    s.sent++;
    return true;
}

void wakeProducer() { producer().wake.set(); }

void produce()
{
#ifdef __linux__
    // It sleeps until the next frame ends on a wire: the default slack of
    // 50 us would make every one that much late.
    prctl(PR_SET_TIMERSLACK, 1000UL);
#endif
    Producer &p = producer();
    while (!p.stop.load()) {
        if (streamStep())
            continue;
        bool streaming, waitsForWire;
        uint64_t sleepUs = LONGEST_SLEEP_US;
        {
            Guard g; // the clock is up to date: what was due is delivered
            const Stream &s = p.stream;
            streaming = s.sent != static_cast<uint64_t>(s.perBus) * s.buses;
            waitsForWire = s.waitsForWire;
            uint64_t due;
            if (nextDue(driver().now + LONGEST_SLEEP_US, &due))
                sleepUs = due > driver().now ? due - driver().now : 0;
        }
        if (streaming && !waitsForWire) {
            std::this_thread::yield(); // held: a reader makes room soon
            continue;
        }
        p.wake.sleep(sleepUs);
    }
}

void run()
{
    nameDriverThread("simdrv realtime");
    try {
        produce();
    } catch (...) {
        tellFailure("the driver's real-time thread stopped; the clock goes on with each call of the library",
                    std::current_exception());
    }
}

void stopProducer()
{
    Producer &p = producer();
    if (p.thread.joinable()) {
        p.stop = true;
        wakeProducer();
        p.thread.join(); // without the lock: the thread needs it to finish
    }
    Guard g;
    driver().realtime = false;
}

// A DLL cannot join its thread while it unloads: the loader holds its lock,
// which the thread needs to end. So while the producer runs, the module
// holds a reference to itself, and a host's FreeLibrary leaves it loaded and
// running until the producer is stopped.
void pinModule(Producer &p)
{
#ifdef _WIN32
    HMODULE self = nullptr;
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&run), &self))
        p.pin = self;
#else
    (void)p;
#endif
}

void unpinModule(Producer &p)
{
#ifdef _WIN32
    if (p.pin)
        FreeLibrary(static_cast<HMODULE>(p.pin));
#endif
    p.pin = nullptr;
}

} // namespace

void stopRealtime()
{
    stopProducer();
    unpinModule(producer());
}

void dueTimesChanged()
{
    if (driver().realtime)
        wakeProducer();
}

void catchUpRealtime()
{
    Producer &p = producer();
    auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - p.startReal).count();
    advanceTo(p.startVirtual + static_cast<uint64_t>(elapsed));
}

} // namespace simdrv

using namespace simdrv;

extern "C" int simdrv_set_realtime(int on)
{
    if (!on) {
        Guard g;
        if (anyJoinedBus())
            return 0; // a joined bus runs in real time only
    }
    stopRealtime();
    if (!on)
        return 1;
    static bool atExitSet = false;
    if (!atExitSet) {
        // Before the statics that the thread uses are torn down; the module
        // is going anyway, so its reference stays.
        std::atexit([] { stopProducer(); });
        atExitSet = true;
    }
    Producer &p = producer();
    {
        Guard g;
        p.startReal = Steady::now();
        p.startVirtual = driver().now;
        p.stream = Stream{};
        driver().realtime = true;
    }
    p.stop = false;
    pinModule(p);
    p.thread = std::thread(run);
    return 1;
}

extern "C" int simdrv_stream_frames(uint32_t busMask, uint32_t id, uint32_t perBus, uint32_t holdLevel)
{
    Guard g;
    Stream &s = producer().stream;
    if (!driver().realtime || busMask == 0 || s.sent != static_cast<uint64_t>(s.perBus) * s.buses)
        return 0;
    s = Stream{busMask, id, perBus, holdLevel, 0, 0};
    for (uint32_t m = busMask; m; m &= m - 1)
        s.buses++;
    wakeProducer();
    return 1;
}

extern "C" uint64_t simdrv_stream_sent(void)
{
    Guard g;
    return producer().stream.sent;
}

#else

namespace simdrv {
void stopRealtime() {}
void catchUpRealtime() {}
void dueTimesChanged() {}
} // namespace simdrv

extern "C" int simdrv_set_realtime(int on) { return on ? 0 : 1; }
extern "C" int simdrv_stream_frames(uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
extern "C" uint64_t simdrv_stream_sent(void) { return 0; }

#endif
