// Whether the driver has threads of its own (its real-time producer, the
// gateway's network thread): not where the standard library has none.
#pragma once

#if defined(_GLIBCXX_HAS_GTHREADS) || !defined(__GLIBCXX__)
#include <mutex>
#define SIMDRV_HAS_THREADS 1
#else
#define SIMDRV_HAS_THREADS 0
#endif

#ifdef __linux__
#include <pthread.h>
#endif

namespace simdrv {

// The calling thread's name, "simdrv ..." for each of the driver's own, so
// that what they cost is told apart from the host's threads (Linux shows it
// in /proc/PID/task/TID/comm, top -H and a debugger; at most 15 characters).
inline void nameDriverThread(const char *name)
{
#ifdef __linux__
    pthread_setname_np(pthread_self(), name);
#else
    (void)name;
#endif
}

} // namespace simdrv
