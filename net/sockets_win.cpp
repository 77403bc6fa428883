// Winsock: every socket reports to one event object (WSAEventSelect), which
// one WaitForMultipleObjects waits on together with the ports' notification
// events and the console's stop event.
#ifdef _WIN32
#include "sockets.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <unordered_map>

#include "socket_options.h"

namespace net {

namespace {

HANDLE stopEvent = nullptr;
volatile LONG stopSeen = 0;

BOOL WINAPI onConsoleEvent(DWORD)
{
    InterlockedExchange(&stopSeen, 1);
    SetEvent(stopEvent);
    return TRUE;
}

std::string lastError(const char *call)
{
    return std::string(call) + " failed: error " + std::to_string(WSAGetLastError());
}

bool nonBlocking(SOCKET s)
{
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}

} // namespace

bool start(std::string *error)
{
    WSADATA data;
    const int status = WSAStartup(MAKEWORD(2, 2), &data);
    if (status != 0) {
        *error = "WSAStartup failed: error " + std::to_string(status);
        return false;
    }
    return true;
}

Socket listenTcp(uint32_t address, uint16_t port, uint16_t *boundPort, std::string *error)
{
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        *error = lastError("socket");
        return NO_SOCKET;
    }
    // Exclusive: no other program may take over the port while it is ours.
    const BOOL one = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&one), sizeof one);
    sockaddr_in sa = addressRecord(address, port);
    int len = sizeof sa;
    if (bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(s, SOMAXCONN) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&sa), &len) != 0 || !nonBlocking(s)) {
        *error = lastError("bind");
        closesocket(s);
        return NO_SOCKET;
    }
    *boundPort = ntohs(sa.sin_port);
    return static_cast<Socket>(s);
}

Socket accept(Socket listener, std::string *peer, std::string *error)
{
    sockaddr_in sa{};
    int len = sizeof sa;
    const SOCKET s = ::accept(static_cast<SOCKET>(listener), reinterpret_cast<sockaddr *>(&sa), &len);
    if (s == INVALID_SOCKET) {
        // Anything else is over with this connection or with this turn.
        if (WSAGetLastError() == WSAEMFILE || WSAGetLastError() == WSAENOBUFS)
            *error = lastError("accept");
        return NO_SOCKET;
    }
    streamOptions(s);
    // An accepted socket inherits the listener's event selection: drop it,
    // so that the socket can be made blocking-free on its own.
    WSAEventSelect(s, nullptr, 0);
    if (!nonBlocking(s)) {
        closesocket(s);
        return NO_SOCKET;
    }
    *peer = addressText(ntohl(sa.sin_addr.s_addr)) + ":" + std::to_string(ntohs(sa.sin_port));
    return static_cast<Socket>(s);
}

Socket connectTcp(uint32_t address, uint16_t port, std::string *error)
{
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET || !nonBlocking(s)) {
        *error = lastError("socket");
        if (s != INVALID_SOCKET)
            closesocket(s);
        return NO_SOCKET;
    }
    streamOptions(s);
    const sockaddr_in sa = addressRecord(address, port);
    if (::connect(s, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0 && WSAGetLastError() != WSAEWOULDBLOCK) {
        *error = lastError("connect");
        closesocket(s);
        return NO_SOCKET;
    }
    return static_cast<Socket>(s);
}

bool connectResult(Socket s, std::string *error)
{
    int failure = 0;
    int len = sizeof failure;
    if (getsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&failure), &len) != 0)
        failure = WSAGetLastError();
    if (failure == 0)
        return true;
    *error = "connect failed: error " + std::to_string(failure);
    return false;
}

long receive(Socket s, char *buffer, size_t size)
{
    const int n = ::recv(static_cast<SOCKET>(s), buffer, static_cast<int>(size), 0);
    if (n >= 0)
        return n;
    return WSAGetLastError() == WSAEWOULDBLOCK ? WOULD_BLOCK : FAILED;
}

long send(Socket s, const char *data, size_t size)
{
    const int n = ::send(static_cast<SOCKET>(s), data, static_cast<int>(size), 0);
    if (n >= 0)
        return n;
    return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : FAILED;
}

void close(Socket s) { closesocket(static_cast<SOCKET>(s)); }

// Winsock has no limit of its own on sockets to raise.
size_t raiseOpenFileLimit(size_t) { return SIZE_MAX; }

Socket udpSocket(std::string *error)
{
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    const BOOL one = TRUE;
    // A beacon often goes to a broadcast address.
    if (s == INVALID_SOCKET || !nonBlocking(s) ||
        setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char *>(&one), sizeof one) != 0) {
        *error = lastError("socket");
        if (s != INVALID_SOCKET)
            closesocket(s);
        return NO_SOCKET;
    }
    return static_cast<Socket>(s);
}

bool sendDatagram(Socket s, uint32_t address, uint16_t port, const std::string &data)
{
    const sockaddr_in sa = addressRecord(address, port);
    return ::sendto(static_cast<SOCKET>(s), data.data(), static_cast<int>(data.size()), 0,
                    reinterpret_cast<const sockaddr *>(&sa), sizeof sa) == static_cast<int>(data.size());
}

void *newNotification() { return CreateEventA(nullptr, FALSE, FALSE, nullptr); }

void closeNotification(void *handle)
{
    if (handle)
        CloseHandle(static_cast<HANDLE>(handle));
}

void signalNotification(void *handle)
{
    if (handle)
        SetEvent(static_cast<HANDLE>(handle));
}

void catchStopSignals()
{
    if (!stopEvent)
        stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

bool stopRequested() { return InterlockedCompareExchange(&stopSeen, 0, 0) != 0; }

namespace {

// One wait over sockets (records with socket, read, write, readable and
// writable) and notification handles, for Waiter and SocketSet alike;
// `always`: the events every socket reports, as both readable and writable.
template <class Entries> void waitOn(WSAEVENT socketEvent, Entries &entries, const std::vector<void *> &notifications,
                                     int timeoutMs, long always)
{
    WSAResetEvent(socketEvent);
    // Selecting again records data that waits already, so reads see a
    // level. Room to send it does not record: that comes only after a send
    // found none (Waiter::add), as Winsock documents and Wine does.
    for (const auto &e : entries)
        WSAEventSelect(static_cast<SOCKET>(e.socket), socketEvent,
                       (e.read ? FD_READ | FD_ACCEPT | FD_CLOSE : 0) | (e.write ? FD_WRITE | FD_CONNECT : 0) | always);
    std::vector<HANDLE> handles{socketEvent};
    if (stopEvent)
        handles.push_back(stopEvent);
    for (void *n : notifications)
        if (handles.size() < MAXIMUM_WAIT_OBJECTS)
            handles.push_back(static_cast<HANDLE>(n));
    if (!stopRequested())
        WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                               timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    for (auto &e : entries) {
        WSANETWORKEVENTS happened{};
        WSAEnumNetworkEvents(static_cast<SOCKET>(e.socket), nullptr, &happened);
        e.readable = (happened.lNetworkEvents & (FD_READ | FD_ACCEPT | FD_CLOSE | always)) != 0;
        e.writable = (happened.lNetworkEvents & (FD_WRITE | FD_CONNECT | always)) != 0;
    }
}

} // namespace

Waiter::Waiter() : platform_(WSACreateEvent()) {}

Waiter::~Waiter() { WSACloseEvent(static_cast<WSAEVENT>(platform_)); }

void Waiter::wait(int timeoutMs) { waitOn(static_cast<WSAEVENT>(platform_), entries_, notifications_, timeoutMs, 0); }

struct SocketSet::State {
    struct Entry {
        Socket socket;
        bool read, write;
        bool readable, writable;
    };
    WSAEVENT event = WSA_INVALID_EVENT;
    std::vector<Entry> entries;
    std::unordered_map<Socket, size_t> index; // into entries
    std::vector<void *> notifications;        // none or one
    ~State()
    {
        if (event != WSA_INVALID_EVENT)
            WSACloseEvent(event);
    }
};

std::unique_ptr<SocketSet> SocketSet::create(std::string *error)
{
    auto state = std::make_unique<State>();
    state->event = WSACreateEvent();
    if (state->event == WSA_INVALID_EVENT) {
        *error = lastError("WSACreateEvent");
        return nullptr;
    }
    return std::unique_ptr<SocketSet>(new SocketSet(std::move(state)));
}

SocketSet::SocketSet(std::unique_ptr<State> state) : state_(std::move(state)) {}
SocketSet::~SocketSet() = default;

void SocketSet::watch(Socket s, bool read, bool write)
{
    const auto it = state_->index.find(s);
    if (it != state_->index.end()) {
        state_->entries[it->second].read = read;
        state_->entries[it->second].write = write;
        return;
    }
    state_->index.emplace(s, state_->entries.size());
    state_->entries.push_back({s, read, write, false, false});
}

void SocketSet::forget(Socket s)
{
    const auto it = state_->index.find(s);
    if (it == state_->index.end())
        return;
    const size_t at = it->second;
    state_->index.erase(it);
    // The last entry takes the place of the one that goes.
    if (at + 1 != state_->entries.size()) {
        state_->entries[at] = state_->entries.back();
        state_->index[state_->entries[at].socket] = at;
    }
    state_->entries.pop_back();
    // Its selection goes with it, so that the socket can be closed alone.
    WSAEventSelect(static_cast<SOCKET>(s), nullptr, 0);
}

void SocketSet::watchNotification(void *handle)
{
    state_->notifications.clear();
    if (handle)
        state_->notifications.push_back(handle);
}

void SocketSet::wait(int timeoutMs)
{
    // A hang-up shows whatever the socket is watched for, as on epoll.
    waitOn(state_->event, state_->entries, state_->notifications, timeoutMs, FD_CLOSE);
    ready_.clear();
    for (const State::Entry &e : state_->entries)
        if (e.readable || e.writable)
            ready_.push_back({e.socket, e.readable, e.writable});
}

} // namespace net
#endif
