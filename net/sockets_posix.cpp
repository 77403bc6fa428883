// POSIX sockets, poll() and a self-pipe for the stop signals; the standing
// set of a server's sockets on epoll.
#ifndef _WIN32
#include "sockets.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <unordered_map>

#include "socket_options.h"

namespace net {

namespace {

volatile std::sig_atomic_t stopSeen = 0;
int stopPipe[2] = {-1, -1};

void onStop(int)
{
    stopSeen = 1;
    const int saved = errno;
    const char byte = 1;
    if (write(stopPipe[1], &byte, 1) < 0) {
        // The pipe is full: a wake-up already waits.
    }
    errno = saved;
}

bool nonBlocking(int fd) { return fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) == 0; }

std::string lastError(const char *call) { return std::string(call) + ": " + std::strerror(errno); }

} // namespace

bool start(std::string *)
{
    // A peer that goes away must not end the process on the next send.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

Socket listenTcp(uint32_t address, uint16_t port, uint16_t *boundPort, std::string *error)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        *error = lastError("socket");
        return NO_SOCKET;
    }
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa = addressRecord(address, port);
    socklen_t len = sizeof sa;
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(fd, 128) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0 || !nonBlocking(fd)) {
        *error = lastError("bind");
        ::close(fd);
        return NO_SOCKET;
    }
    *boundPort = ntohs(sa.sin_port);
    return fd;
}

Socket accept(Socket listener, std::string *peer, std::string *error)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    const int fd = ::accept(static_cast<int>(listener), reinterpret_cast<sockaddr *>(&sa), &len);
    if (fd < 0) {
        // Anything else is over with this connection (it was reset while
        // it waited) or with this turn.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            *error = lastError("accept");
        return NO_SOCKET;
    }
    streamOptions(fd);
    if (!nonBlocking(fd)) {
        ::close(fd);
        return NO_SOCKET;
    }
    *peer = addressText(ntohl(sa.sin_addr.s_addr)) + ":" + std::to_string(ntohs(sa.sin_port));
    return fd;
}

size_t raiseOpenFileLimit(size_t wanted)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return SIZE_MAX; // none to be known, none to be told
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        const rlim_t raised = limit.rlim_max == RLIM_INFINITY ? wanted : std::min<rlim_t>(wanted, limit.rlim_max);
        if (raised > limit.rlim_cur) {
            limit.rlim_cur = raised;
            setrlimit(RLIMIT_NOFILE, &limit);
            getrlimit(RLIMIT_NOFILE, &limit);
        }
    }
    return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= SIZE_MAX ? SIZE_MAX
                                                                         : static_cast<size_t>(limit.rlim_cur);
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
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? WOULD_BLOCK : FAILED;
}

long send(Socket s, const char *data, size_t size)
{
    const ssize_t n = ::send(static_cast<int>(s), data, size, MSG_NOSIGNAL);
    if (n >= 0)
        return static_cast<long>(n);
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : FAILED;
}

void close(Socket s) { ::close(static_cast<int>(s)); }

Socket udpSocket(std::string *error)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int one = 1;
    // A beacon often goes to a broadcast address.
    if (fd < 0 || !nonBlocking(fd) || setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0) {
        *error = lastError("socket");
        if (fd >= 0)
            ::close(fd);
        return NO_SOCKET;
    }
    return fd;
}

bool sendDatagram(Socket s, uint32_t address, uint16_t port, const std::string &data)
{
    const sockaddr_in sa = addressRecord(address, port);
    return ::sendto(static_cast<int>(s), data.data(), data.size(), 0, reinterpret_cast<const sockaddr *>(&sa),
                    sizeof sa) == static_cast<ssize_t>(data.size());
}

void *newNotification()
{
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
    if (handle && write(static_cast<int>(reinterpret_cast<intptr_t>(handle)), &one, sizeof one) < 0) {
        // Its counter is at the top: it is ready already.
    }
}

void catchStopSignals()
{
    if (stopPipe[0] < 0 && (pipe(stopPipe) != 0 || !nonBlocking(stopPipe[0]) || !nonBlocking(stopPipe[1])))
        return;
    struct sigaction sa {};
    sa.sa_handler = onStop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

bool stopRequested() { return stopSeen != 0; }

Waiter::Waiter() : platform_(nullptr) {}
Waiter::~Waiter() = default;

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
        entries_[i].writable = (fds[i].revents & (POLLOUT | POLLERR)) != 0;
    }
}

struct SocketSet::State {
    int epoll = -1;
    std::unordered_map<int, uint32_t> interest; // by socket: what epoll watches it for
    int notification = -1;
    bool stopWatched = false;
    ~State()
    {
        if (epoll >= 0)
            ::close(epoll);
    }
    void control(int op, int fd, uint32_t events)
    {
        epoll_event e{};
        e.events = events;
        e.data.fd = fd;
        epoll_ctl(epoll, op, fd, &e);
    }
};

std::unique_ptr<SocketSet> SocketSet::create(std::string *error)
{
    auto state = std::make_unique<State>();
    state->epoll = epoll_create1(EPOLL_CLOEXEC);
    if (state->epoll < 0) {
        *error = lastError("epoll_create1");
        return nullptr;
    }
    return std::unique_ptr<SocketSet>(new SocketSet(std::move(state)));
}

SocketSet::SocketSet(std::unique_ptr<State> state) : state_(std::move(state)) {}
SocketSet::~SocketSet() = default;

void SocketSet::watch(Socket s, bool read, bool write)
{
    const int fd = static_cast<int>(s);
    const uint32_t events = (read ? EPOLLIN : 0u) | (write ? EPOLLOUT : 0u);
    const auto it = state_->interest.find(fd);
    if (it == state_->interest.end()) {
        state_->control(EPOLL_CTL_ADD, fd, events);
        state_->interest.emplace(fd, events);
    } else if (it->second != events) {
        state_->control(EPOLL_CTL_MOD, fd, events);
        it->second = events;
    }
}

void SocketSet::forget(Socket s)
{
    if (state_->interest.erase(static_cast<int>(s)))
        state_->control(EPOLL_CTL_DEL, static_cast<int>(s), 0);
}

void SocketSet::watchNotification(void *handle)
{
    const int fd = handle ? static_cast<int>(reinterpret_cast<intptr_t>(handle)) : -1;
    if (fd == state_->notification)
        return;
    if (state_->notification >= 0)
        state_->control(EPOLL_CTL_DEL, state_->notification, 0);
    if (fd >= 0)
        state_->control(EPOLL_CTL_ADD, fd, EPOLLIN);
    state_->notification = fd;
}

void SocketSet::wait(int timeoutMs)
{
    if (!state_->stopWatched && stopPipe[0] >= 0) {
        state_->control(EPOLL_CTL_ADD, stopPipe[0], EPOLLIN);
        state_->stopWatched = true;
    }
    ready_.clear();
    if (stopRequested())
        return;
    epoll_event events[512];
    const int n = epoll_wait(state_->epoll, events, 512, timeoutMs);
    for (int i = 0; i < n; i++) {
        const int fd = events[i].data.fd;
        if (fd == state_->notification) {
            // Read to reset it, as a wait resets an auto-reset event.
            uint64_t count;
            if (read(fd, &count, sizeof count) < 0) {
                // Another wait took it already.
            }
        } else if (fd != stopPipe[0]) {
            const uint32_t e = events[i].events;
            ready_.push_back(
                {fd, (e & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0, (e & (EPOLLOUT | EPOLLHUP | EPOLLERR)) != 0});
        }
    }
}

} // namespace net
#endif
