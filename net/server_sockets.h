// The sockets of a server, beside the connections of sockets.h: listening
// and accepting, UDP datagrams, the stop signals, and a standing set of
// many connections. One file per platform: POSIX (server_sockets_posix.cpp)
// and Winsock (server_sockets_win.cpp).
#pragma once

#include <memory>

#include "sockets.h"

namespace net {

// A TCP socket listening on address:port (port 0: a free one), with the port
// it got in *boundPort; NO_SOCKET and *error when it cannot.
Socket listenTcp(uint32_t address, uint16_t port, uint16_t *boundPort, std::string *error);
// A waiting connection; *peer names it. NO_SOCKET when none waits, or with
// *error set when the system has no file descriptor or memory for it: the
// connection waits on, and the listener stays ready all the while.
Socket accept(Socket listener, std::string *peer, std::string *error);
// Raises the process's limit on open files towards `wanted`, as far as the
// system allows; the limit it has then (SIZE_MAX where there is none).
size_t raiseOpenFileLimit(size_t wanted);

// A UDP socket for sendDatagram, broadcasts allowed.
Socket udpSocket(std::string *error);
bool sendDatagram(Socket s, uint32_t address, uint16_t port, const std::string &data);

// Ctrl-C and SIGTERM (on Windows the console's close events) end the wait
// and make stopRequested() true, instead of ending the process.
void catchStopSignals();

// A wait over a standing set of sockets, for a server of many connections:
// a socket is told what it is watched for once, and again only when that
// changes, and a wait hands back the sockets that are ready. On Linux
// (epoll) a wait costs what is ready, not what is watched; Winsock looks
// at every socket of the set on each wait. A socket is forgotten, and a
// notification handle no longer watched, before it is closed.
class SocketSet {
public:
    struct Ready {
        Socket socket;
        bool readable, writable; // a hang-up or an error shows as both
    };
    // Null, with *error, when the system gives no such set.
    static std::unique_ptr<SocketSet> create(std::string *error);
    ~SocketSet();
    SocketSet(const SocketSet &) = delete;
    SocketSet &operator=(const SocketSet &) = delete;

    // Adds the socket, or changes what it is watched for (write: as
    // Waiter::add).
    void watch(Socket s, bool read, bool write);
    void forget(Socket s);
    // The handle from newNotification that waits also end on; nullptr for
    // none.
    void watchNotification(void *handle);
    // Until a socket is ready, the notification is signalled, a stop signal
    // comes or timeoutMs pass (-1: no limit).
    void wait(int timeoutMs);
    const std::vector<Ready> &ready() const { return ready_; }

private:
    struct State; // the platform's own
    explicit SocketSet(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
    std::vector<Ready> ready_;
};

} // namespace net
