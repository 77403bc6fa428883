// Winsock: every socket reports to one event object (WSAEventSelect), which
// one WaitForMultipleObjects waits on together with the ports' notification
// events and the console's stop event.
#ifdef _WIN32
#include "sockets.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "socket_options.h"

namespace net {

namespace {

// nullptr until catchStopSignals makes it; wait leaves it out until then.
HANDLE stopEvent = nullptr;
// Set on the console handler's thread and read on others, hence the interlocked access. Nothing
// sets it back to 0.
volatile LONG stopSeen = 0;

// Windows calls this on a thread of its own. The flag is set before the event, so a wait that the
// event ends finds stopRequested() true. TRUE marks the event as handled, which for Ctrl-C keeps
// the default handler from ending the process.
BOOL WINAPI onConsoleEvent(DWORD)
{
    InterlockedExchange(&stopSeen, 1);
    SetEvent(stopEvent);
    return TRUE;
}

// Reads the calling thread's last Winsock error, so call it before closesocket or another call
// that may replace it.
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
    // WSAStartup returns its error code directly; WSAGetLastError cannot be relied on until the
    // start-up has succeeded.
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
    // As getsockname fills sa with the bound address, a request for port 0 ends with the real port
    // in it.
    if (bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(s, SOMAXCONN) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&sa), &len) != 0 || !nonBlocking(s)) {
        *error = lastError("bind");
        closesocket(s);
        return NO_SOCKET;
    }
    *boundPort = ntohs(sa.sin_port);
    return static_cast<Socket>(s);
}

// *peer is written only when a socket is returned; a failed accept and an empty queue both give
// NO_SOCKET.
Socket accept(Socket listener, std::string *peer)
{
    sockaddr_in sa{};
    int len = sizeof sa;
    const SOCKET s = ::accept(static_cast<SOCKET>(listener), reinterpret_cast<sockaddr *>(&sa), &len);
    if (s == INVALID_SOCKET)
        return NO_SOCKET;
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
    // WSAEWOULDBLOCK means the connection is under way, the usual result on a non-blocking socket;
    // any other error ends the attempt here.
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
    // SO_ERROR holds the socket's own error code, 0 when there is none. If the query itself fails,
    // its error is reported instead.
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
    // A count of 0 has already been returned above as the peer's orderly close; a reset arrives
    // here and becomes FAILED.
    return WSAGetLastError() == WSAEWOULDBLOCK ? WOULD_BLOCK : FAILED;
}

long send(Socket s, const char *data, size_t size)
{
    const int n = ::send(static_cast<SOCKET>(s), data, static_cast<int>(size), 0);
    if (n >= 0)
        return n;
    // A full socket gives 0, which ends the loop in flush with the rest still pending. This failed
    // send is also what makes Winsock report FD_WRITE once there is room again.
    return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : FAILED;
}

void close(Socket s) { closesocket(static_cast<SOCKET>(s)); }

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

// Auto-reset and not signalled at first: the wait that it ends also resets it, so wait has nothing
// to read back as it has on POSIX.
void *newNotification() { return CreateEventA(nullptr, FALSE, FALSE, nullptr); }

void closeNotification(void *handle)
{
    if (handle)
        CloseHandle(static_cast<HANDLE>(handle));
}

// Setting an event that is already set changes nothing, so several signals before a wait make one
// wake-up.
void signalNotification(void *handle)
{
    if (handle)
        SetEvent(static_cast<HANDLE>(handle));
}

void catchStopSignals()
{
    // Manual-reset, so it stays set after a stop and ends the wait of every thread. It is made
    // before the handler is registered, because the handler sets it.
    if (!stopEvent)
        stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

// Swapping 0 for 0 changes nothing: this is an atomic read of the flag.
bool stopRequested() { return InterlockedCompareExchange(&stopSeen, 0, 0) != 0; }

// One event for all sockets of this Waiter. WSACreateEvent makes a manual-reset one, so wait has
// to reset it itself.
Waiter::Waiter() : platform_(WSACreateEvent()) {}

Waiter::~Waiter() { WSACloseEvent(static_cast<WSAEVENT>(platform_)); }

void Waiter::wait(int timeoutMs)
{
    const WSAEVENT socketEvent = static_cast<WSAEVENT>(platform_);
    // Reset before selecting: WSAEventSelect sets the event for data that waits already, and a
    // reset after it would lose that wake-up.
    WSAResetEvent(socketEvent);
    // Selecting again records data that waits already, so reads see a
    // level. Room to send it does not record: that comes only after a send
    // found none (Waiter::add), as Winsock documents and Wine does.
    for (const Entry &e : entries_)
        WSAEventSelect(static_cast<SOCKET>(e.socket), socketEvent,
                       (e.read ? FD_READ | FD_ACCEPT | FD_CLOSE : 0) | (e.write ? FD_WRITE | FD_CONNECT : 0));
    std::vector<HANDLE> handles{socketEvent};
    if (stopEvent)
        handles.push_back(stopEvent);
    for (void *n : notifications_)
        if (handles.size() < MAXIMUM_WAIT_OBJECTS)
            handles.push_back(static_cast<HANDLE>(n));
    // Which handle ended the wait does not matter, since each socket is asked below. Only the
    // notification event that ended it is reset; others that are set stay so for the next wait.
    // After a stop the wait is skipped, but the sockets are still asked.
    if (!stopRequested())
        WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                               timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    for (Entry &e : entries_) {
        WSANETWORKEVENTS happened{};
        // Fetches and clears what this socket has recorded. No event handle is passed, so the
        // shared event is left alone until the next wait resets it.
        WSAEnumNetworkEvents(static_cast<SOCKET>(e.socket), nullptr, &happened);
        // FD_CLOSE counts as readable, so the caller reads and learns from receive that the peer
        // has gone. FD_ACCEPT does the same for a listener with a waiting connection.
        e.readable = (happened.lNetworkEvents & (FD_READ | FD_ACCEPT | FD_CLOSE)) != 0;
        // FD_CONNECT comes when a connection attempt ends, made or failed.
        e.writable = (happened.lNetworkEvents & (FD_WRITE | FD_CONNECT)) != 0;
    }
}

} // namespace net
#endif
