#include "served_bus.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "candrv_server.h"
#include "net/socketcand_client.h"
#include "net/server_sockets.h"

namespace servedbus {

namespace {

using Clock = std::chrono::steady_clock;

// Bounds of every wait, so that a run that goes wrong still ends.
constexpr int ANSWER_MS = 3000;
// The server settles (ports open, clocks reset) before the count starts.
constexpr auto WARM_UP = std::chrono::milliseconds(300);
// The clients' readers, a thread for every CLIENTS_PER_READER clients, from
// FEWEST_READERS to MOST_READERS: 400 clients of one full bus take 8.5
// million frames a second, and four readers were each at 95 % of a core, so
// that their own lag made the latency's tail.
constexpr int FEWEST_READERS = 4, MOST_READERS = 8, CLIENTS_PER_READER = 50;
// The slow client's kernel buffer and pace: about 200 KB/s against the
// 700 KB/s of one bus's frames, so its queue in the server fills.
constexpr int SLOW_RECEIVE_BUFFER = 4096;
constexpr auto SLOW_PAUSE = std::chrono::milliseconds(20);
// How long the slow client keeps up before it asks for its statistics, so
// that no frame is dropped after the last one it gets.
constexpr auto SLOW_CATCH_UP = std::chrono::milliseconds(300);
// Latency in buckets of 10 us, the time stamps' resolution, up to a second.
constexpr size_t LATENCY_BUCKETS = 100001;

uint64_t epochUs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

struct Client {
    int fd = -1;
    bool slow = false;
    socketcand::Reader reader;
    // What it counts: frames, the time stamp of the last one, the frames
    // missing between them.
    uint64_t counted = 0, lastStampUs = 0, gaps = 0;
    uint64_t firstArrivalUs = 0, lastArrivalUs = 0; // of the frames counted
    uint64_t dropped = 0;                           // the slow client's, from its statistics
    std::atomic<bool> done{false};

    ~Client()
    {
        if (fd >= 0)
            close(fd);
    }

    // The greeting, by the library's own client, each answer within
    // ANSWER_MS; the reader then holds what followed it.
    bool greet(const std::string &bus, bool raw)
    {
        socketcand::Client client(bus, raw);
        VcanMessage unused;
        for (;;) {
            const socketcand::Client::Event e = client.next(&unused);
            if (e == socketcand::Client::Event::Joined)
                break;
            if (e == socketcand::Client::Event::Failed || !say(client.outgoing()))
                return false;
            client.wrote(client.outgoing().size());
            pollfd p{fd, POLLIN, 0};
            char buffer[4096];
            const ssize_t n = poll(&p, 1, ANSWER_MS) > 0 ? recv(fd, buffer, sizeof buffer, 0) : 0;
            if (n <= 0)
                return false;
            client.feed(buffer, static_cast<size_t>(n));
        }
        reader = client.takeReader();
        return true;
    }

    bool say(const std::string &text)
    {
        return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
    }

    // Counts a frame, and the frames its gap from the last one stands for.
    void count(uint64_t stampUs)
    {
        if (counted++ > 0) {
            const uint64_t gap = stampUs > lastStampUs ? stampUs - lastStampUs : 0;
            const uint64_t periods = (gap + FRAME_PERIOD_US / 2) / FRAME_PERIOD_US;
            gaps += periods > 1 ? periods - 1 : 0;
        }
        lastStampUs = stampUs;
    }
};

// Connects, opens the bus and takes raw mode, or stays in BCM mode.
std::string connectClient(Client &c, uint16_t port, int bus, bool raw = true)
{
    c.fd = socket(AF_INET, SOCK_STREAM, 0);
    if (c.slow)
        setsockopt(c.fd, SOL_SOCKET, SO_RCVBUF, &SLOW_RECEIVE_BUFFER, sizeof SLOW_RECEIVE_BUFFER);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(0x7F000001);
    if (c.fd < 0 || connect(c.fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0)
        return "cannot connect to the server";
    const std::string name = "can" + std::to_string(bus);
    if (!c.greet(name, raw))
        return "the server does not open " + name + (raw ? " in raw mode" : "");
    return "";
}

struct Shared {
    uint64_t framesPerClient = 0;
    std::atomic<bool> counting{false}, catchUp{false}, stop{false};
    std::atomic<int> fastDone{0};
};

// Reads what is there for the client; false when the connection is gone.
// Frames count while the run counts (the slow client's from the start);
// the latency of each counted frame lands in its bucket.
bool readClient(Client &c, Shared &shared, std::vector<uint64_t> &latency, size_t most)
{
    char buffer[65536];
    const ssize_t n = recv(c.fd, buffer, std::min(most, sizeof buffer), MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        return false;
    if (n < 0)
        return true;
    const uint64_t arrivedUs = epochUs();
    const bool counting = c.slow || shared.counting.load(std::memory_order_relaxed);
    c.reader.feed(buffer, static_cast<size_t>(n));
    std::string body;
    socketcand::Message m;
    while (c.reader.next(&body) == socketcand::Reader::Result::Message) {
        if (!socketcand::parse(body, &m).empty())
            continue;
        if (m.command == socketcand::Command::Stat && c.slow) {
            c.dropped = m.values.size() > 4 ? m.values[4] : 0;
            c.done = true;
        }
        const bool frame = m.command == socketcand::Command::Frame || m.command == socketcand::Command::Rtr;
        if (!frame || !counting || c.done)
            continue;
        const uint64_t stampUs = m.time.totalUs();
        c.count(stampUs);
        if (c.slow)
            continue;
        if (c.counted == 1)
            c.firstArrivalUs = arrivedUs;
        c.lastArrivalUs = arrivedUs;
        const uint64_t us = arrivedUs > stampUs ? arrivedUs - stampUs : 0;
        latency[std::min<uint64_t>(us / 10, LATENCY_BUCKETS - 1)]++;
        if (c.counted == shared.framesPerClient) {
            c.done = true;
            shared.fastDone++;
        }
    }
    return true;
}

void readFast(std::vector<Client *> clients, Shared &shared, std::vector<uint64_t> &latency)
{
    std::vector<pollfd> fds;
    for (Client *c : clients)
        fds.push_back({c->fd, POLLIN, 0});
    while (!shared.stop) {
        if (poll(fds.data(), fds.size(), 20) <= 0)
            continue;
        for (size_t i = 0; i < clients.size(); i++)
            if (fds[i].revents && !readClient(*clients[i], shared, latency, SIZE_MAX))
                fds[i].fd = -1;
    }
}

void readSlowly(Client &c, Shared &shared, std::vector<uint64_t> &latency)
{
    while (!shared.stop && !c.done) {
        if (shared.catchUp) {
            pollfd p{c.fd, POLLIN, 0};
            if (poll(&p, 1, 20) > 0 && !readClient(c, shared, latency, SIZE_MAX))
                return;
        } else {
            std::this_thread::sleep_for(SLOW_PAUSE);
            if (!readClient(c, shared, latency, SLOW_RECEIVE_BUFFER))
                return;
        }
    }
}

// The bucket below which the share of the counts lies, in microseconds.
double percentileUs(const std::vector<uint64_t> &histogram, double share)
{
    uint64_t total = 0;
    for (uint64_t n : histogram)
        total += n;
    uint64_t seen = 0;
    for (size_t i = 0; i < histogram.size(); i++) {
        seen += histogram[i];
        if (total && static_cast<double>(seen) >= share * static_cast<double>(total))
            return static_cast<double>(i) * 10;
    }
    return NAN;
}

} // namespace

Result run(const std::string &candrv, const std::string &benchFile, const Load &load)
{
    Result r;
    benchchild::CandrvServer server(candrv, benchFile, &r.error);
    if (!r.error.empty())
        return r;

    std::vector<std::unique_ptr<Client>> clients;
    for (int bus = 0; bus < load.buses; bus++)
        for (int i = 0; i < load.clientsPerBus; i++)
            clients.push_back(std::make_unique<Client>());
    if (load.slowClient) {
        clients.push_back(std::make_unique<Client>());
        clients.back()->slow = true;
    }
    for (size_t i = 0; i < clients.size() && r.error.empty(); i++)
        r.error = connectClient(*clients[i], server.port(), clients[i]->slow ? 0 : int(i) / load.clientsPerBus);
    if (!r.error.empty())
        return r;

    Shared shared;
    shared.framesPerClient =
        std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(load.seconds * FRAMES_PER_SECOND)));
    const int fast = load.buses * load.clientsPerBus;
    const int threads = std::min(fast, std::clamp(fast / CLIENTS_PER_READER, FEWEST_READERS, MOST_READERS));
    std::vector<std::vector<Client *>> shares(static_cast<size_t>(threads));
    for (int i = 0; i < fast; i++)
        shares[static_cast<size_t>(i % threads)].push_back(clients[static_cast<size_t>(i)].get());
    std::vector<std::vector<uint64_t>> latency(static_cast<size_t>(threads) + 1,
                                               std::vector<uint64_t>(LATENCY_BUCKETS));
    std::vector<std::thread> readers;
    for (int t = 0; t < threads; t++)
        readers.emplace_back(readFast, shares[static_cast<size_t>(t)], std::ref(shared),
                             std::ref(latency[static_cast<size_t>(t)]));
    Client *slow = load.slowClient ? clients.back().get() : nullptr;
    if (slow)
        readers.emplace_back(readSlowly, std::ref(*slow), std::ref(shared), std::ref(latency.back()));

    std::this_thread::sleep_for(WARM_UP);
    const double cpuStart = server.cpuSeconds(), driverCpuStart = server.driverCpuSeconds();
    const auto start = Clock::now();
    shared.counting = true;
    // Generous: a machine that other work keeps busy may be slow to hand the
    // clients their frames, and that is a figure, not a failure.
    const auto deadline = start + std::chrono::duration<double>(2 * load.seconds + 30);
    while (shared.fastDone < fast && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    r.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.serverCpuSeconds = server.cpuSeconds() - cpuStart;
    r.driverCpuSeconds = server.driverCpuSeconds() - driverCpuStart;
    if (shared.fastDone < fast)
        r.error = "the clients did not get their frames in time";

    if (slow) {
        shared.catchUp = true;
        std::this_thread::sleep_for(SLOW_CATCH_UP);
        slow->say(socketcand::controlMode() + socketcand::statistics(100));
        const auto statDeadline = Clock::now() + std::chrono::milliseconds(ANSWER_MS);
        while (!slow->done && Clock::now() < statDeadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!slow->done && r.error.empty())
            r.error = "the slow client got no statistics";
    }
    shared.stop = true;
    for (std::thread &t : readers)
        t.join();

    std::vector<uint64_t> all(LATENCY_BUCKETS);
    for (const auto &h : latency)
        for (size_t i = 0; i < LATENCY_BUCKETS; i++)
            all[i] += h[i];
    r.framesPerClient = shared.framesPerClient;
    for (int i = 0; i < fast; i++) {
        const Client &c = *clients[static_cast<size_t>(i)];
        r.delivered += c.counted;
        r.lost += c.gaps;
        if (c.lastArrivalUs > c.firstArrivalUs)
            r.framesPerSecond +=
                static_cast<double>(c.counted - 1) * 1e6 / static_cast<double>(c.lastArrivalUs - c.firstArrivalUs);
    }
    r.latencyMedianUs = percentileUs(all, 0.5);
    r.latency99Us = percentileUs(all, 0.99);
    if (slow) {
        r.slowReceived = slow->counted;
        r.slowGaps = slow->gaps;
        r.slowDropped = slow->dropped;
    }
    return r;
}

IdleResult idle(const std::string &candrv, const std::string &benchFile, const IdleLoad &load)
{
    IdleResult r;
    net::raiseOpenFileLimit(static_cast<size_t>(load.idle) + 64);
    benchchild::CandrvServer server(candrv, benchFile, &r.error);
    if (!r.error.empty())
        return r;
    Client sender, reader;
    std::vector<std::unique_ptr<Client>> idle;
    r.error = connectClient(reader, server.port(), 0);
    for (int i = 0; i < load.idle && r.error.empty(); i++) {
        idle.push_back(std::make_unique<Client>());
        r.error = connectClient(*idle.back(), server.port(), 0, false);
    }
    if (r.error.empty())
        r.error = connectClient(sender, server.port(), 0, false);
    if (!r.error.empty())
        return r;
    sender.say("< add 0 " + std::to_string(IDLE_FRAME_PERIOD_US) + " 123 1 AA >");

    // Reads until the time is up; the frames count after the warm-up.
    const auto read = [&](Clock::duration time, uint64_t *frames) {
        const auto end = Clock::now() + time;
        std::string body;
        for (auto now = Clock::now(); now < end; now = Clock::now()) {
            pollfd p{reader.fd, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
            if (poll(&p, 1, static_cast<int>(left) + 1) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = recv(reader.fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            reader.reader.feed(buffer, static_cast<size_t>(n));
            while (reader.reader.next(&body) == socketcand::Reader::Result::Message)
                *frames += body.compare(0, 6, "frame ") == 0 ? 1 : 0;
        }
        return true;
    };
    uint64_t warmUpFrames = 0;
    const bool warm = read(WARM_UP, &warmUpFrames);
    const double cpuStart = server.cpuSeconds();
    const auto start = Clock::now();
    if (!warm ||
        !read(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(load.seconds)), &r.frames))
        r.error = "the server closed the reader";
    r.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.serverCpuSeconds = server.cpuSeconds() - cpuStart;
    if (r.error.empty() && r.frames == 0)
        r.error = "the reader got no frames";
    return r;
}

} // namespace servedbus
