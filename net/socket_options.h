// What the socket files share: the record of an IPv4 address and port, the
// options of every connection, and, per platform, the blocking mode, the
// text of the last error and the stop signals' state (set up by
// catchStopSignals, watched by every wait).
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#endif

#include "sockets.h"

namespace net {

inline sockaddr_in addressRecord(uint32_t address, uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(address);
    return sa;
}

// What the system holds of a connection's unsent bytes: a fixed amount, so
// that a peer that reads slowly fills the caller's own bounded queue
// instead of megabytes of kernel buffer.
constexpr int STREAM_SEND_BUFFER = 64 * 1024;

// Every connection's, accepted or made: small messages go out at once, and
// what is unsent is bounded.
template <class NativeSocket> void streamOptions(NativeSocket s)
{
    const int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&one), sizeof one);
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char *>(&STREAM_SEND_BUFFER),
               sizeof STREAM_SEND_BUFFER);
}

#ifdef _WIN32
inline bool nonBlocking(SOCKET s)
{
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}

inline std::string lastError(const char *call)
{
    return std::string(call) + " failed: error " + std::to_string(WSAGetLastError());
}

extern HANDLE stopEvent;
extern volatile LONG stopSeen;
#else
inline bool nonBlocking(int fd) { return fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) == 0; }

inline std::string lastError(const char *call) { return std::string(call) + ": " + std::strerror(errno); }

extern volatile std::sig_atomic_t stopSeen;
extern int stopPipe[2]; // written by the signal handler, so that a wait ends
#endif

} // namespace net
