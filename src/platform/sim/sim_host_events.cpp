// The events a host hands the simulated platform to be signalled, when they
// are the host's own and not objects of the platform. On Windows a host's
// event handle is a real event. Elsewhere it is a file descriptor of the
// host's own, cast to the handle type: an eventfd, or the write end of a
// pipe, which becomes readable.
#include "platform/sim/sim_objects.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#endif

namespace simplatform {

#ifdef _WIN32

void signalHostEvent(PlatHandle event) { SetEvent(static_cast<HANDLE>(event)); }

#else

void signalHostEvent(PlatHandle event)
{
    const uintptr_t value = reinterpret_cast<uintptr_t>(event);
    if (value == 0 || value > INT_MAX) // 0: no event (stdin is never one)
        return;
    const int fd = static_cast<int>(value);
    struct stat st;
    if (fstat(fd, &st) != 0)
        return;
    // Only a pipe, or an anonymous inode (an eventfd; the others refuse the
    // write): never a file, a socket or a terminal of the host's.
    const bool pipe = S_ISFIFO(st.st_mode);
    if (!pipe && (st.st_mode & S_IFMT) != 0)
        return;
    // A pipe with no room is readable already; the write must not block.
    struct pollfd p = {fd, POLLOUT, 0};
    if (pipe && (poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT)))
        return;
    const uint64_t one = 1; // an eventfd counts it; a pipe takes 8 bytes
    const ssize_t written = write(fd, &one, sizeof one);
    (void)written; // a full eventfd stays readable
}

#endif

} // namespace simplatform
