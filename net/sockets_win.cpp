// Winsock: connections, notification events, and the wait
// (socket_wait_win.h), which the console's stop event also ends
// (server_sockets_win.cpp catches it).
#ifdef _WIN32
#include "sockets.h"

#include "socket_wait_win.h"

namespace net {

// nullptr until catchStopSignals makes it; wait leaves it out until then.
HANDLE stopEvent = nullptr;
// Set on the console handler's thread and read on others, hence the interlocked access. Nothing
// sets it back to 0.
volatile LONG stopSeen = 0;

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

// Swapping 0 for 0 changes nothing: this is an atomic read of the flag.
bool stopRequested() { return InterlockedCompareExchange(&stopSeen, 0, 0) != 0; }

// One event for all sockets of this Waiter. WSACreateEvent makes a manual-reset one, so wait has
// to reset it itself.
Waiter::Waiter() : platform_(WSACreateEvent()) {}

Waiter::~Waiter() { WSACloseEvent(static_cast<WSAEVENT>(platform_)); }

void Waiter::wait(int timeoutMs) { waitOn(static_cast<WSAEVENT>(platform_), entries_, notifications_, timeoutMs, 0); }

} // namespace net
#endif
