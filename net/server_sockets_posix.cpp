// POSIX sockets of a server: listening and accepting, UDP datagrams, the
// stop signals, and the standing set of a server's sockets on epoll.
#ifndef _WIN32
#include "server_sockets.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <unordered_map>

#include "socket_options.h"

namespace net {

namespace {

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

} // namespace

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
