// The bench that MIRVAK_PELLOX_BENCH=socketcand://HOST:PORT names: as many
// channels as the server has buses. The protocol has no list of buses, so
// the driver asks the server to open can0, can1, ... until it refuses one;
// the asking is bounded in time, as it holds up the library's load.
#include "driver.h"

#include <chrono>

#include "net/socketcand.h"
#include "net/sockets.h"

namespace simdrv {

namespace {

constexpr int MAX_BUSES = 26; // the channels of one card
constexpr int ASKING_MS = 2000;

enum class Answer { Yes, No, Silent };

// Whether the server opens the bus for a client: its answer to open.
Answer opens(uint32_t address, uint16_t port, const std::string &bus, std::chrono::steady_clock::time_point deadline)
{
    std::string error;
    const net::Socket s = net::connectTcp(address, port, &error);
    if (s == net::NO_SOCKET)
        return Answer::Silent;
    net::Waiter waiter;
    socketcand::Reader reader;
    bool connected = false, greeted = false;
    Answer answer = Answer::Silent;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        waiter.clear();
        waiter.add(s, connected, !connected);
        waiter.wait(static_cast<int>(left));
        if (!connected) {
            if (!waiter.writable(s))
                continue;
            if (!net::connectResult(s, &error))
                break;
            connected = true;
            continue;
        }
        if (!waiter.readable(s))
            continue;
        char buffer[1024];
        const long n = net::receive(s, buffer, sizeof buffer);
        if (n == net::WOULD_BLOCK)
            continue;
        if (n <= 0)
            break;
        reader.feed(buffer, static_cast<size_t>(n));
        std::string body;
        socketcand::Message m;
        bool done = false;
        while (!done && reader.next(&body) == socketcand::Reader::Result::Message) {
            if (!socketcand::parse(body, &m).empty())
                continue;
            if (!greeted && m.command == socketcand::Command::Hi) {
                const std::string open = socketcand::open(bus);
                greeted = net::send(s, open.data(), open.size()) == static_cast<long>(open.size());
                done = !greeted;
            } else if (greeted && (m.command == socketcand::Command::Ok || m.command == socketcand::Command::Error)) {
                answer = m.command == socketcand::Command::Ok ? Answer::Yes : Answer::No;
                done = true;
            }
        }
        if (done)
            break;
    }
    net::close(s);
    return answer;
}

} // namespace

std::string serverBench(uint32_t address, uint16_t port)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ASKING_MS);
    std::string ignored; // without sockets no bus answers: the bench's one bus says why
    const bool sockets = startSockets(&ignored);
    int buses = 0;
    while (sockets && buses < MAX_BUSES && opens(address, port, "can" + std::to_string(buses), deadline) == Answer::Yes)
        ++buses;
    const std::string server = net::addressText(address) + ":" + std::to_string(port);
    std::string text = "driver MVKA maxcards=1 timers=1\n"
                       "card MVKA 0 hwtype=59 hwindex=0 channels=" + std::to_string(buses ? buses : 1) +
                       " firmware=1.30.182\n";
    for (int b = 0; b < (buses ? buses : 1); ++b) {
        const std::string name = "can" + std::to_string(b);
        text += "channel MVKA0" + std::string(1, static_cast<char>('a' + b)) + " name=" + name + " bus=" + std::to_string(b) + "\n";
        text += "bus " + std::to_string(b) + " server=" + server + "/" + name + "\n";
    }
    return text;
}

} // namespace simdrv
