/*
 * Measures one-way latency over loopback TCP as half of a timed round trip, once between two bare
 * sockets and once between two raw-mode clients of a socketcand server. In both, an asker on the
 * calling thread sends and waits while an answerer on a second thread replies. timeRounds drives
 * either exchange through a callable and turns the samples into a median and a 99th percentile.
 * Each measurement shuts a socket down to release the answering thread before joining it.
 */
#include "round_trip.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "net/socketcand.h"

namespace roundtrip {

namespace {

using Clock = std::chrono::steady_clock;

// Bound of every wait, so that a run that goes wrong still ends.
constexpr int ANSWER_MS = 3000;
// Round trips before the count: connections, caches and the server's own
// pace settled.
constexpr uint32_t WARM_UP_ROUNDS = 200;
constexpr size_t FLOOR_BYTES = 16;

class Connection {
public:
    ~Connection()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    int fd() const { return fd_; }
    // Takes ownership of the descriptor, which the destructor closes. Without TCP_NODELAY, small
    // messages could be held back until earlier data is acknowledged, and that delay would count
    // as latency.
    void adopt(int fd)
    {
        fd_ = fd;
        const int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    bool connectTo(uint16_t port)
    {
        adopt(socket(AF_INET, SOCK_STREAM, 0));
        const sockaddr_in sa = loopback(port);
        return fd_ >= 0 && connect(fd_, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) == 0;
    }
    bool say(const std::string &text) const
    {
        return send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    // Exactly `size` bytes, or false when they do not come in time.
    bool readExactly(char *buffer, size_t size) const
    {
        // TCP keeps no message boundaries, so one message may arrive in several pieces.
        for (size_t got = 0; got < size;) {
            const ssize_t n = readSome(buffer + got, size - got);
            if (n <= 0)
                return false;
            got += static_cast<size_t>(n);
        }
        return true;
    }
    // The next message's body, "" when none comes in time.
    std::string next()
    {
        std::string body;
        // The reader is asked before the socket, since one receive can bring several messages and
        // the later ones must not wait for new data.
        while (reader_.next(&body) != socketcand::Reader::Result::Message) {
            char buffer[4096];
            const ssize_t n = readSome(buffer, sizeof buffer);
            if (n <= 0)
                return "";
            reader_.feed(buffer, static_cast<size_t>(n));
        }
        return body;
    }

    static sockaddr_in loopback(uint16_t port)
    {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return sa;
    }

private:
    // Returns -1 when nothing comes in time and 0 when the peer has closed; callers treat both as
    // the end. The bound applies to each read, not to a whole message.
    ssize_t readSome(char *buffer, size_t size) const
    {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ANSWER_MS) <= 0)
            return -1;
        return recv(fd_, buffer, size, 0);
    }

    int fd_ = -1;
    socketcand::Reader reader_;
};

// Times `rounds` calls of roundTrip after the warm-up; one way is half of each.
template <class RoundTrip> Result timeRounds(uint32_t rounds, RoundTrip roundTrip)
{
    Result r;
    std::vector<double> oneWayUs;
    oneWayUs.reserve(rounds);
    // With 1000 rounds this makes 1200 calls and keeps the last 1000. A failure during the warm-up
    // ends the run as well.
    for (uint32_t i = 0; i < WARM_UP_ROUNDS + rounds; i++) {
        const Clock::time_point start = Clock::now();
        if (!roundTrip(i)) {
            r.error = "no answer within " + std::to_string(ANSWER_MS) + " ms";
            return r;
        }
        if (i >= WARM_UP_ROUNDS)
            oneWayUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() / 2);
    }
    std::sort(oneWayUs.begin(), oneWayUs.end());
    if (!oneWayUs.empty()) {
        // For 1000 sorted samples these are indices 500 and 990. With no samples the result keeps
        // its initial values.
        r.medianUs = oneWayUs[oneWayUs.size() / 2];
        r.p99Us = oneWayUs[std::min(oneWayUs.size() - 1, oneWayUs.size() * 99 / 100)];
    }
    return r;
}

} // namespace

Result tcpFloor(uint32_t rounds)
{
    Connection listener, asker, answerer;
    listener.adopt(socket(AF_INET, SOCK_STREAM, 0));
    // Port 0 lets the system choose; getsockname then overwrites sa with the port that asker
    // connects to.
    sockaddr_in sa = Connection::loopback(0);
    socklen_t length = sizeof sa;
    if (listener.fd() < 0 || bind(listener.fd(), reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
        listen(listener.fd(), 1) != 0 || getsockname(listener.fd(), reinterpret_cast<sockaddr *>(&sa), &length) != 0 ||
        !asker.connectTo(ntohs(sa.sin_port)))
        return Result{"no connection on 127.0.0.1"};
    // The connection was already completed through the listen backlog, which is why one thread can
    // connect first and accept afterwards.
    answerer.adopt(accept(listener.fd(), nullptr, nullptr));
    std::thread answering([&] {
        char buffer[FLOOR_BYTES];
        while (answerer.readExactly(buffer, sizeof buffer) && answerer.say(std::string(buffer, sizeof buffer))) {
        }
    });
    const std::string message(FLOOR_BYTES, 'x');
    const Result r = timeRounds(rounds, [&](uint32_t) {
        char buffer[FLOOR_BYTES];
        return asker.say(message) && asker.readExactly(buffer, sizeof buffer);
    });
    // Makes the answerer's read return 0, so its loop ends at once; otherwise join would wait for
    // the read to time out.
    shutdown(asker.fd(), SHUT_RDWR);
    answering.join();
    return r;
}

Result servedRawClients(uint16_t port, uint32_t rounds)
{
    Connection asker, answerer;
    // The order is the handshake's: greeting, open, ok, raw mode, ok. Both clients finish it
    // before any frame is sent, so neither misses the first one.
    for (Connection *c : {&asker, &answerer})
        if (!c->connectTo(port) || c->next() != "hi" || !c->say(socketcand::open("can0")) || c->next() != "ok" ||
            !c->say(socketcand::rawMode()) || c->next() != "ok")
            return Result{"the server does not open can0 in raw mode"};
    std::atomic<bool> stop{false};
    std::thread answering([&] {
        // Each frame answered with the same identifier plus one.
        while (!stop) {
            // An empty body, from a timeout or a closed connection, does not end the loop; only
            // stop or a failed send does.
            const std::string body = answerer.next();
            if (body.rfind("frame ", 0) == 0 && !answerer.say("< send 124 1 01 >"))
                return;
        }
    });
    const Result r = timeRounds(rounds, [&](uint32_t) {
        if (!asker.say("< send 123 1 01 >"))
            return false;
        // The next message must be the answerer's frame 124; any other message fails the round and
        // so the whole run.
        const std::string body = asker.next();
        return body.rfind("frame 124 ", 0) == 0;
    });
    // Set before the shutdown, so that the thread woken by it finds stop true instead of looping
    // on empty reads.
    stop = true;
    shutdown(answerer.fd(), SHUT_RDWR);
    answering.join();
    return r;
}

} // namespace roundtrip
