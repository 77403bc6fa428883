// The seam to the operating system's sockets, as a client needs them: TCP
// connections, notification handles, and one wait over both and the stop
// signals. A server's sockets are in server_sockets.h. One file per
// platform: POSIX (sockets_posix.cpp) and Winsock (sockets_win.cpp). Every
// socket is non-blocking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "address.h"

namespace net {

using Socket = intptr_t;
constexpr Socket NO_SOCKET = -1;

// Once per process, before any other call (Winsock's start-up); false with
// *error set when sockets are not to be had.
bool start(std::string *error);

// A connection to address:port, begun: the socket is writable once it is
// made or has failed, and connectResult then tells which. NO_SOCKET and
// *error when it cannot even begin.
Socket connectTcp(uint32_t address, uint16_t port, std::string *error);
// Of a socket from connectTcp that the wait found writable: true once
// connected, else false with *error.
bool connectResult(Socket s, std::string *error);

// At most size bytes: the count, 0 when the peer closed, WOULD_BLOCK when
// nothing waits, FAILED on an error (the peer reset it).
constexpr long WOULD_BLOCK = -1;
constexpr long FAILED = -2;
long receive(Socket s, char *buffer, size_t size);
// What the socket takes now: the count (0 when it takes nothing), FAILED.
long send(Socket s, const char *data, size_t size);
// Sends *pending until all has gone or the socket takes no more, and erases
// what went; false when the connection failed. Call it as soon as there is
// something to send: a wait for room to send is only for a socket it left
// full (see Waiter::add).
bool flush(Socket s, std::string *pending);
void close(Socket s);

// A handle for ncdSetNotification that Waiter::addNotification waits on:
// an auto-reset event on Windows, an event file descriptor on POSIX;
// nullptr when none can be made.
void *newNotification();
void closeNotification(void *handle);
// Makes a handle from newNotification ready, as a port's driver would: a
// thread's way to end another's wait.
void signalNotification(void *handle);

// A stop signal came (catchStopSignals, server_sockets.h).
bool stopRequested();

// One wait over sockets (for reading, and for writing where asked), the
// notification handles of the ports and the stop signals; the sets are
// built again before each wait.
class Waiter {
public:
    Waiter();
    ~Waiter();
    Waiter(const Waiter &) = delete;
    Waiter &operator=(const Waiter &) = delete;

    void clear();
    // write: until there is room to send. Winsock tells of room once a
    // connection is made and then only after a send found none, so a socket
    // that has room is not reported again: send first (flush) and wait for
    // room only when the socket is full.
    void add(Socket s, bool read, bool write);
    // A port's notification handle, as ncdSetNotification signals it.
    void addNotification(void *handle);
    // Until something is ready, a stop signal comes or timeoutMs pass
    // (-1: no limit).
    void wait(int timeoutMs);
    bool readable(Socket s) const;
    bool writable(Socket s) const;

private:
    struct Entry {
        Socket socket;
        bool read, write;
        bool readable, writable;
    };
    std::vector<Entry> entries_;
    std::vector<void *> notifications_;
    void *platform_; // the platform's own wait state
    const Entry *find(Socket s) const;
};

} // namespace net
