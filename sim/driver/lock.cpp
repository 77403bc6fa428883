// The driver's one lock, and the order it keeps with the simulated
// platform's lock.
//
// Every entry point takes the driver's lock: the control API, the device
// namespace's open, and each device file's requests, reads, writes and
// close. The one order: the platform's lock, then the driver's. The platform
// holds its own while it opens a device or passes a call on to a device
// file, and the driver takes its lock inside; so the driver never takes the
// platform's lock while it holds its own. What the driver needs of the
// platform goes outside its lock: the registry (simdrv_reset, bench files),
// opening and closing held devices, and the event signals, which are kept
// while the lock is held and given when it is released.
// The gateway's lock (gateway/joined_bus.cpp) comes after the driver's:
// the driver calls into the gateway holding its own, and the gateway never
// calls the driver while it holds its lock.
#include <algorithm>

#include "driver.h"

namespace simdrv {

namespace {

#if SIMDRV_HAS_THREADS
std::recursive_mutex &lock()
{
    static std::recursive_mutex *m = new std::recursive_mutex; // never destroyed, as the driver
    return *m;
}
#endif

// Guarded by the lock.
int guardDepth = 0;
std::vector<PlatHandle> &pendingSignals()
{
    static std::vector<PlatHandle> *signals = new std::vector<PlatHandle>;
    return *signals;
}

} // namespace

Guard::Guard()
{
#if SIMDRV_HAS_THREADS
    lock().lock();
#endif
    if (guardDepth++ == 0 && driver().realtime)
        catchUpRealtime();
}

Guard::~Guard()
{
    std::vector<PlatHandle> signals;
    if (--guardDepth == 0)
        signals.swap(pendingSignals());
#if SIMDRV_HAS_THREADS
    lock().unlock();
#endif
    for (PlatHandle event : signals)
        simSignalEvent(event);
}

void signalAfterUnlock(PlatHandle event)
{
    // Once for each handle, however many events came while the lock was
    // held: a second signal before the waiter has woken tells it nothing.
    std::vector<PlatHandle> &pending = pendingSignals();
    if (std::find(pending.begin(), pending.end(), event) == pending.end())
        pending.push_back(event);
}

} // namespace simdrv
