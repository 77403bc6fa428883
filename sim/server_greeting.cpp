// The start of a client connection to a socketcand server, done in the
// caller's thread with a deadline: as a bench loads, before any thread of
// the driver's may run (a DLL's threads wait while the loader loads it).
#include "driver.h"

namespace simdrv {

Greeting greet(const ServerBus &server, bool rawMode, Steady::time_point deadline)
{
    Greeting g;
    std::string error;
    g.socket = net::connectTcp(server.address, server.port, &error);
    if (g.socket == net::NO_SOCKET) {
        g.why = error;
        return g;
    }
    net::Waiter waiter;
    bool connected = false;
    enum { Hi, OpenOk, RawOk } stage = Hi;
    for (;;) {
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
        g.reader.feed(buffer, static_cast<size_t>(n));
        std::string body, say;
        socketcand::Message m;
        while (g.reader.next(&body) == socketcand::Reader::Result::Message) {
            if (!socketcand::parse(body, &m).empty() ||
                (m.command != socketcand::Command::Hi && m.command != socketcand::Command::Ok &&
                 m.command != socketcand::Command::Error))
                continue;
            if (m.command == socketcand::Command::Error) {
                g.refused = true;
                g.why = "the server answered: " + m.text;
                break;
            }
            if (stage == Hi && m.command == socketcand::Command::Hi) {
                say = socketcand::open(server.name);
                stage = OpenOk;
            } else if (stage == OpenOk && m.command == socketcand::Command::Ok && rawMode) {
                say = socketcand::rawMode();
                stage = RawOk;
            } else if (m.command == socketcand::Command::Ok) {
                g.joined = true;
                return g; // what follows in the reader is the bus's
            }
            // The greeting's messages are short: the socket takes them whole.
            if (!say.empty() && net::send(g.socket, say.data(), say.size()) != static_cast<long>(say.size())) {
                g.why = "the connection failed";
                break;
            }
            say.clear();
        }
        if (g.refused || !g.why.empty())
            break;
    }
    net::close(g.socket);
    g.socket = net::NO_SOCKET;
    return g;
}

} // namespace simdrv
