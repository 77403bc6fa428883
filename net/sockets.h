// The seam to the operating system's sockets: TCP listening and streams,
// UDP datagrams, and one wait over sockets, notification handles and the
// stop signals. One file per platform: POSIX (sockets_posix.cpp) and
// Winsock (sockets_win.cpp). Every socket is non-blocking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace net {

using Socket = intptr_t;
constexpr Socket NO_SOCKET = -1;

// Once per process, before any other call (Winsock's start-up); false with
// *error set when sockets are not to be had.
bool start(std::string *error);

// A numeric IPv4 address, or "localhost".
bool parseAddress(const std::string &host, uint32_t *address);
bool isLoopback(uint32_t address);
std::string addressText(uint32_t address);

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

// A UDP socket for sendDatagram, broadcasts allowed.
Socket udpSocket(std::string *error);
bool sendDatagram(Socket s, uint32_t address, uint16_t port, const std::string &data);

// A handle for ncdSetNotification that Waiter::addNotification waits on:
// an auto-reset event on Windows, an event file descriptor on POSIX;
// nullptr when none can be made.
void *newNotification();
void closeNotification(void *handle);
// Makes a handle from newNotification ready, as a port's driver would: a
// thread's way to end another's wait.
void signalNotification(void *handle);

// Ctrl-C and SIGTERM (on Windows the console's close events) end the wait
// and make stopRequested() true, instead of ending the process.
void catchStopSignals();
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
