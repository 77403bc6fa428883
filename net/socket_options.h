// What the sockets of both platforms set alike: the record of an IPv4
// address and port, and the options of every connection.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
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

} // namespace net
