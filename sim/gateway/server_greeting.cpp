// The start of a client connection to a socketcand server, done in the
// caller's thread with a deadline: as a bench loads, before any thread of
// the driver's may run (a DLL's threads wait while the loader loads it).
#include "greeting.h"

namespace simdrv {

Greeting greet(const ServerBus &server, bool rawMode, Steady::time_point deadline)
{
    Greeting g;
    g.client = socketcand::Client(server.name, rawMode);
    std::string error;
    g.socket = net::connectTcp(server.address, server.port, &error);
    if (g.socket == net::NO_SOCKET) {
        g.why = error;
        return g;
    }
    net::Waiter waiter;
    bool connected = false;
    while (g.why.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
        if (left <= 0) {
            g.why = "no answer in time";
            break;
        }
        waiter.clear();
        waiter.add(g.socket, connected, !connected);
        waiter.wait(static_cast<int>(left));
        if (!connected) {
            if (waiter.writable(g.socket) && !(connected = net::connectResult(g.socket, &g.why)))
                break;
            continue;
        }
        if (!waiter.readable(g.socket))
            continue;
        char buffer[1024];
        const long n = net::receive(g.socket, buffer, sizeof buffer);
        if (n == net::WOULD_BLOCK)
            continue;
        if (n <= 0) {
            g.why = "the server closed the connection";
            break;
        }
        g.client.feed(buffer, static_cast<size_t>(n));
        VcanMessage frame;
        for (auto e = g.client.next(&frame); e != socketcand::Client::Event::Need; e = g.client.next(&frame)) {
            if (e == socketcand::Client::Event::Joined) {
                g.joined = true;
                return g; // what follows in the client is the bus's
            }
            if (e == socketcand::Client::Event::Failed) {
                g.why = g.client.why();
                break;
            }
        }
        // The greeting's messages are short: the socket takes them whole.
        const std::string &say = g.client.outgoing();
        if (!say.empty() && g.why.empty()) {
            if (net::send(g.socket, say.data(), say.size()) != static_cast<long>(say.size()))
                g.why = "the connection failed";
            g.client.wrote(say.size());
        }
    }
    net::close(g.socket);
    g.socket = net::NO_SOCKET;
    return g;
}

bool startSockets(std::string *error)
{
#ifdef _WIN32
    return net::start(error);
#else
    // On POSIX start would only make the host ignore SIGPIPE, which the
    // driver's sends never raise.
    (void)error;
    return true;
#endif
}

// Asked for can0, can1, ... until it refuses one.
int countServerBuses(uint32_t address, uint16_t port, int most, int ms)
{
    const auto deadline = Steady::now() + std::chrono::milliseconds(ms);
    std::string ignored; // without sockets no bus answers
    if (!startSockets(&ignored))
        return 0;
    int buses = 0;
    while (buses < most) {
        const Greeting g = greet(ServerBus{address, port, "can" + std::to_string(buses)}, false, deadline);
        if (!g.joined)
            break;
        net::close(g.socket);
        ++buses;
    }
    return buses;
}

} // namespace simdrv
