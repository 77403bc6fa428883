// Whether the driver has threads of its own (its real-time producer, the
// gateway's network thread): not where the standard library has none.
#pragma once

#if defined(_GLIBCXX_HAS_GTHREADS) || !defined(__GLIBCXX__)
#include <mutex>
#define SIMDRV_HAS_THREADS 1
#else
#define SIMDRV_HAS_THREADS 0
#endif
