// POSIX sockets: connections, notifications and poll(), which the stop
// signals' self-pipe also ends (server_sockets_posix.cpp catches them).
#ifndef _WIN32
#include "sockets.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "socket_options.h"

namespace net {

// Written by the signal handler and read by ordinary code. It is never set back to 0, so after a
// stop signal each later wait returns without blocking.
volatile std::sig_atomic_t stopSeen = 0;
// Read end first, write end second; -1 until catchStopSignals makes the pipe, and wait leaves it
// out until then.
int stopPipe[2] = {-1, -1};

bool start(std::string *)
{
    // A peer that goes away must not end the process on the next send.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

Socket connectTcp(uint32_t address, uint16_t port, std::string *error)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || !nonBlocking(fd)) {
        *error = lastError("socket");
        if (fd >= 0)
            ::close(fd);
        return NO_SOCKET;
    }
    streamOptions(fd);
    const sockaddr_in sa = addressRecord(address, port);
    // EINPROGRESS is the usual answer of a non-blocking connect: the handshake goes on, and
    // connectResult fetches the outcome later.
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0 && errno != EINPROGRESS) {
        *error = lastError("connect");
        ::close(fd);
        return NO_SOCKET;
    }
    return fd;
}

bool connectResult(Socket s, std::string *error)
{
    int failure = 0;
    socklen_t len = sizeof failure;
    // SO_ERROR hands over the socket's pending error and clears it, so a failed connection is
    // reported by the first call only.
    if (getsockopt(static_cast<int>(s), SOL_SOCKET, SO_ERROR, &failure, &len) != 0)
        failure = errno;
    if (failure == 0)
        return true;
    *error = std::string("connect: ") + std::strerror(failure);
    return false;
}

long receive(Socket s, char *buffer, size_t size)
{
    const ssize_t n = ::recv(static_cast<int>(s), buffer, size, 0);
    if (n >= 0)
        return static_cast<long>(n);
    // An interrupted call counts as nothing waiting, so the caller simply comes back after its
    // next wait.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? WOULD_BLOCK : FAILED;
}

long send(Socket s, const char *data, size_t size)
{
    // With MSG_NOSIGNAL a send to a closed connection returns EPIPE, and so FAILED, without
    // raising SIGPIPE.
    const ssize_t n = ::send(static_cast<int>(s), data, size, MSG_NOSIGNAL);
    if (n >= 0)
        return static_cast<long>(n);
    // No room is 0 here, not WOULD_BLOCK as in receive; flush stops on that 0 and keeps the rest.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : FAILED;
}

void close(Socket s) { ::close(static_cast<int>(s)); }

void *newNotification()
{
    // The counter starts at 0, which is not ready. The descriptor number itself travels in the
    // pointer, so the handle must not be dereferenced. Non-blocking lets the read in wait return
    // when another wait has emptied the counter.
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd < 0 ? nullptr : reinterpret_cast<void *>(static_cast<intptr_t>(fd));
}

void closeNotification(void *handle)
{
    if (handle)
        ::close(static_cast<int>(reinterpret_cast<intptr_t>(handle)));
}

void signalNotification(void *handle)
{
    const uint64_t one = 1;
    // Each write adds 1 to the counter and one read takes it all: three signals before a wait
    // leave 3 and cause one wake-up.
    if (handle && write(static_cast<int>(reinterpret_cast<intptr_t>(handle)), &one, sizeof one) < 0) {
        // Its counter is at the top: it is ready already.
    }
}

bool stopRequested() { return stopSeen != 0; }

Waiter::Waiter() : platform_(nullptr) {}
Waiter::~Waiter() = default;

// Builds the poll list as sockets, then notifications, then the stop pipe, and reads the results
// back by index, so this order must match the loops below. With 2 sockets and 3 notifications, the
// notifications are at 2 to 4 and the pipe at 5.
void Waiter::wait(int timeoutMs)
{
    std::vector<pollfd> fds;
    for (const Entry &e : entries_)
        fds.push_back(
            {static_cast<int>(e.socket), static_cast<short>((e.read ? POLLIN : 0) | (e.write ? POLLOUT : 0)), 0});
    for (void *n : notifications_)
        fds.push_back({static_cast<int>(reinterpret_cast<intptr_t>(n)), POLLIN, 0});
    if (stopPipe[0] >= 0)
        fds.push_back({stopPipe[0], POLLIN, 0});
    // After a stop signal poll is skipped and every revents stays 0. When poll fails, as when a
    // signal interrupts it, the list is zeroed so that nothing looks ready.
    if (!stopRequested() && poll(fds.data(), fds.size(), timeoutMs) < 0)
        fds.assign(fds.size(), pollfd{});
    for (size_t i = 0; i < notifications_.size(); i++) {
        // Read to reset it, as a wait resets an auto-reset event.
        uint64_t count;
        if ((fds[entries_.size() + i].revents & POLLIN) &&
            read(fds[entries_.size() + i].fd, &count, sizeof count) < 0) {
            // Another wait took it already.
        }
    }
    for (size_t i = 0; i < entries_.size(); i++) {
        // A hang-up or an error shows as readable: the read then tells which.
        entries_[i].readable = (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        // POLLERR counts as writable too, so a caller waiting for a connection to be made also
        // wakes when it fails.
        entries_[i].writable = (fds[i].revents & (POLLOUT | POLLERR)) != 0;
    }
}

} // namespace net
#endif
