/*
 * Lets a thread sleep until the driver signals a port's events or a timeout passes. The
 * constructor creates the waitable object and registers it with the port, wait() blocks on it and
 * consumes the signal, and the destructor closes it.
 */
#include "event_wait.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#endif

namespace candrv {

#ifdef _WIN32

EventWait::EventWait(const Port &port)
{
    // The first FALSE makes the event auto-reset: a satisfied wait clears it, as the read() does
    // on Linux.
    handle_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!handle_)
        throw Failure("CreateEvent failed");
    check(ncdSetNotification(port.handle(), &handle_, 1), "ncdSetNotification");
}

EventWait::~EventWait() { CloseHandle(static_cast<HANDLE>(handle_)); }

void EventWait::wait(int ms) { WaitForSingleObject(static_cast<HANDLE>(handle_), static_cast<DWORD>(ms)); }

#else

EventWait::EventWait(const Port &port)
{
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
        throw Failure(std::string("eventfd failed: ") + std::strerror(errno));
    handle_ = reinterpret_cast<void *>(static_cast<intptr_t>(fd));
    check(ncdSetNotification(port.handle(), &handle_, 1), "ncdSetNotification");
}

EventWait::~EventWait() { close(static_cast<int>(reinterpret_cast<intptr_t>(handle_))); }

void EventWait::wait(int ms)
{
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(handle_));
    struct pollfd p = {fd, POLLIN, 0};
    // A timeout gives 0 and an interrupting signal -1; both return without reading.
    if (poll(&p, 1, ms) == 1) {
        uint64_t count = 0; // read, so that the next wait waits for new events
        const ssize_t n = read(fd, &count, sizeof count);
        (void)n;
    }
}

#endif

} // namespace candrv
