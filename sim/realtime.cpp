// Real-time mode: the time base follows the monotonic clock, and one
// producer thread brings it up to date about every millisecond, so timer
// ticks and traffic of other nodes reach the rings while the library reads
// them. Builds without threads have no real-time mode.
#include "driver.h"

#if SIMDRV_HAS_THREADS
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#ifdef _WIN32
#include <windows.h>
#endif
#endif

#if SIMDRV_HAS_THREADS

namespace simdrv {

namespace {

using Steady = std::chrono::steady_clock;

struct Producer {
    std::thread thread;
    std::atomic<bool> stop{false};
    Steady::time_point startReal;
    uint64_t startVirtual = 0;
    void *pin = nullptr; // Windows: the module's reference to itself while the thread runs
};

Producer &producer()
{
    static Producer p;
    return p;
}

void run()
{
    while (!producer().stop.load()) {
        { Guard g; } // taking the lock catches the clock up
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void stopProducer()
{
    Producer &p = producer();
    if (p.thread.joinable()) {
        p.stop = true;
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
        driver().realtime = true;
    }
    p.stop = false;
    pinModule(p);
    p.thread = std::thread(run);
    return 1;
}

#else

namespace simdrv {
void stopRealtime() {}
void catchUpRealtime() {}
} // namespace simdrv

extern "C" int simdrv_set_realtime(int on) { return on ? 0 : 1; }

#endif
