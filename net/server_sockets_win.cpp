// Winsock sockets of a server: listening and accepting, UDP datagrams, the
// console's stop events, and the standing set of a server's sockets.
#ifdef _WIN32
#include "server_sockets.h"

#include <unordered_map>

#include "socket_wait_win.h"

namespace net {

namespace {

BOOL WINAPI onConsoleEvent(DWORD)
{
    InterlockedExchange(&stopSeen, 1);
    SetEvent(stopEvent);
    return TRUE;
}

} // namespace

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

void catchStopSignals()
{
    if (!stopEvent)
        stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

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
