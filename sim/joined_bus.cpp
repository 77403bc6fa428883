// Bench buses joined to a bus of a socketcand server: one raw-mode client
// connection per joined bus, all on one thread of the driver's own, so that
// nothing of the network ever blocks a caller of the library. Frames that
// the bus's channels send go out through it; frames from the server enter
// the bus as another node's, and never go back out. A connection that fails
// is tried again every second; meanwhile the bus works locally and what it
// would have sent is dropped and counted. A server that reads slowly fills
// the channels' transmit queues, as a busy bus would: nothing is lost.
#include "driver.h"

#include <cstdio>
#include <cstring>

#include "net/socketcand.h"
#include "net/sockets.h"
#include "platform/platform.h"

#if SIMDRV_HAS_THREADS
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#endif

namespace simdrv {

namespace {

// What may wait to go to a server, in the driver and again in its thread:
// a server that reads slowly costs bounded memory.
constexpr size_t MAX_OUTGOING = 256 * 1024;
constexpr int RETRY_MS = 1000;
// A connection that is neither made nor refused by then counts as failed.
constexpr int CONNECT_TIMEOUT_MS = 2000;

// One joined bus as the library side sees it; guarded by the driver's lock.
struct SharedState {
    int bus;
    ServerBus server;
    std::string outgoing;             // messages for the server, not yet taken by the thread
    bool up = false;                  // joined: frames for the server are kept
    Greeting greeting;                // the first connection, made as the bench loaded, for the thread to take over
    uint64_t queued = 0, written = 0; // messages put in outgoing, and those the server has been given
    uint64_t dropped = 0;
};

struct Joins {
    std::vector<std::unique_ptr<SharedState>> buses;
    // Server buses said to be out of reach and not joined since: a bench
    // loaded again says it no second time.
    std::set<std::string> toldDown;
    void *wake = nullptr; // ends the thread's wait
#if SIMDRV_HAS_THREADS
    std::thread thread;
    std::atomic<bool> stop{false};
#endif
};

Joins &joins()
{
    static Joins j;
    return j;
}

// The messages in a stretch of the stream.
uint64_t messagesIn(const std::string &text)
{
    return static_cast<uint64_t>(std::count(text.begin(), text.end(), '<'));
}

#if SIMDRV_HAS_THREADS

// The thread's side of one joined bus: its connection and its stage in the
// greeting (hi, open's ok, rawmode's ok).
struct Link {
    size_t index; // in joins().buses
    net::Socket socket = net::NO_SOCKET;
    enum Stage { Down, Connecting, Greeting, Opening, Raw, Up } stage = Down;
    socketcand::Reader reader;
    std::string sending;   // taken from the shared state, partly written
    uint64_t taken = 0;    // messages taken from the shared state
    uint64_t reported = 0; // of those, known to be written in the shared state
    Steady::time_point retryAt{}, deadline{};
    bool toldDown = false;
};

std::string serverText(const ServerBus &s)
{
    return net::addressText(s.address) + ":" + std::to_string(s.port) + "/" + s.name;
}

std::string notJoined(int bus, const ServerBus &server, const std::string &why)
{
    return "mirvak_pellox: bus " + std::to_string(bus) + ": not joined to the server's bus " + serverText(server) +
           " (" + why + "); its frames for the server are dropped, and it tries again every second\n";
}

void fail(Link &link, const std::string &why)
{
    if (link.socket != net::NO_SOCKET)
        net::close(link.socket);
    link.socket = net::NO_SOCKET;
    link.reader = socketcand::Reader();
    link.retryAt = Steady::now() + std::chrono::milliseconds(RETRY_MS);
    const bool wasUp = link.stage == Link::Up;
    link.stage = Link::Down;
    std::string line;
    {
        Guard g;
        SharedState &s = *joins().buses[link.index];
        s.up = false;
        if (wasUp)
            s.dropped += messagesIn(link.sending) + messagesIn(s.outgoing);
        s.outgoing.clear();
        if (!link.toldDown && joins().toldDown.insert(serverText(s.server)).second)
            line = notJoined(s.bus, s.server, why);
    }
    link.sending.clear();
    link.toldDown = true;
    if (!line.empty())
        tellHost(line);
}

void joined(Link &link)
{
    link.stage = Link::Up;
    link.taken = link.reported = 0;
    std::string line;
    {
        Guard g;
        SharedState &s = *joins().buses[link.index];
        s.up = true;
        s.written = s.queued = 0;
        if (joins().toldDown.erase(serverText(s.server)))
            line = "mirvak_pellox: bus " + std::to_string(s.bus) + ": joined to the server's bus " +
                   serverText(s.server) + " again; " + std::to_string(s.dropped) + " frames for it dropped so far\n";
    }
    if (!line.empty())
        tellHost(line);
    link.toldDown = false;
}

void connect(Link &link, const ServerBus &server)
{
    std::string error;
    link.socket = net::connectTcp(server.address, server.port, &error);
    if (link.socket == net::NO_SOCKET)
        return fail(link, error);
    link.stage = Link::Connecting;
    link.deadline = Steady::now() + std::chrono::milliseconds(CONNECT_TIMEOUT_MS);
}

// One message from the server; frames for the bus go to *frames.
void take(Link &link, const ServerBus &server, const std::string &body, std::vector<VcanEvent> *frames)
{
    socketcand::Message m;
    const std::string error = socketcand::parse(body, &m);
    if (!error.empty())
        return link.stage == Link::Up ? void() : fail(link, "the server said '" + body + "'");
    if (link.stage == Link::Up) {
        const bool errorFrame = m.command == socketcand::Command::Error && (m.frame.flags & VCAN_ERROR_FRAME);
        if (m.command == socketcand::Command::Frame || m.command == socketcand::Command::Rtr || errorFrame) {
            VcanEvent ev;
            std::memset(&ev, 0, sizeof ev);
            ev.tag = VCAN_RX_MSG;
            ev.payload.msg = m.frame;
            frames->push_back(ev);
        }
        return;
    }
    if (m.command == socketcand::Command::Error)
        return fail(link, "the server answered: " + m.text);
    if (link.stage == Link::Greeting && m.command == socketcand::Command::Hi) {
        link.sending += socketcand::open(server.name);
        link.stage = Link::Opening;
    } else if (link.stage == Link::Opening && m.command == socketcand::Command::Ok) {
        link.sending += socketcand::rawMode();
        link.stage = Link::Raw;
    } else if (link.stage == Link::Raw && m.command == socketcand::Command::Ok) {
        joined(link);
    } else {
        fail(link, "the server said '" + body + "' in its greeting");
    }
}

void readFrom(Link &link, const ServerBus &server, int bus)
{
    std::vector<VcanEvent> frames;
    char buffer[16384];
    for (;;) {
        const long n = net::receive(link.socket, buffer, sizeof buffer);
        if (n == net::WOULD_BLOCK)
            break;
        if (n <= 0)
            return fail(link, n == 0 ? "the server closed the connection" : "the connection failed");
        link.reader.feed(buffer, static_cast<size_t>(n));
        std::string body;
        for (;;) {
            const auto r = link.reader.next(&body);
            if (r == socketcand::Reader::Result::Need)
                break;
            if (r == socketcand::Reader::Result::TooLong)
                return fail(link, "the server sent a message too long");
            if (r == socketcand::Reader::Result::Message)
                take(link, server, body, &frames);
            if (link.stage == Link::Down)
                return;
        }
    }
    if (frames.empty())
        return;
    Guard g;
    for (const VcanEvent &ev : frames)
        sendFromNode(bus, ev, nullptr);
}

void writeTo(Link &link)
{
    if (!net::flush(link.socket, &link.sending))
        fail(link, "the connection failed");
}

void run()
{
    Joins &j = joins();
    std::vector<Link> links;
    std::vector<ServerBus> servers;
    std::vector<int> buses;
    net::Waiter waiter;
    while (!j.stop.load()) {
        {
            Guard g;
            for (size_t i = links.size(); i < j.buses.size(); ++i) {
                SharedState &shared = *j.buses[i];
                links.push_back(Link{});
                Link &l = links.back();
                l.index = i;
                if (shared.greeting.joined) {
                    l.socket = shared.greeting.socket;
                    l.reader = shared.greeting.reader;
                    l.stage = Link::Up;
                } else {
                    l.toldDown = true;
                    l.retryAt = Steady::now() + std::chrono::milliseconds(RETRY_MS);
                }
                shared.greeting = Greeting{};
                servers.push_back(shared.server);
                buses.push_back(shared.bus);
            }
            for (Link &l : links)
                if (l.stage == Link::Up && l.sending.size() < MAX_OUTGOING) {
                    SharedState &shared = *j.buses[l.index];
                    l.taken += messagesIn(shared.outgoing);
                    l.sending += shared.outgoing;
                    shared.outgoing.clear();
                }
        }
        // Sent before the wait: under Winsock a wait for room on a socket
        // that has room lasts its whole time (net::Waiter::add), longer than
        // a closing device waits for its frames.
        for (Link &l : links)
            if (l.stage != Link::Down && !l.sending.empty())
                writeTo(l);
        // What a closing device waits for (awaitSentToServers).
        bool written = false;
        for (const Link &l : links)
            written = written || (l.stage == Link::Up && l.sending.empty() && l.taken != l.reported);
        if (written) {
            Guard g;
            for (Link &l : links)
                if (l.stage == Link::Up && l.sending.empty())
                    j.buses[l.index]->written = l.reported = l.taken;
        }
        const auto now = Steady::now();
        int timeoutMs = RETRY_MS;
        waiter.clear();
        for (size_t i = 0; i < links.size(); ++i) {
            Link &l = links[i];
            if (l.stage == Link::Down && now >= l.retryAt)
                connect(l, servers[i]);
            if (l.stage == Link::Connecting && now >= l.deadline)
                fail(l, "no answer to the connection");
            const auto until = l.stage == Link::Down         ? l.retryAt
                               : l.stage == Link::Connecting ? l.deadline
                                                             : now + std::chrono::milliseconds(RETRY_MS);
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
            timeoutMs = static_cast<int>(std::max<long long>(1, std::min<long long>(timeoutMs, ms)));
            if (l.socket != net::NO_SOCKET)
                waiter.add(l.socket, l.stage != Link::Connecting, l.stage == Link::Connecting || !l.sending.empty());
        }
        waiter.addNotification(j.wake);
        waiter.wait(timeoutMs);
        for (size_t i = 0; i < links.size(); ++i) {
            Link &l = links[i];
            if (l.socket == net::NO_SOCKET)
                continue;
            if (l.stage == Link::Connecting) {
                std::string error;
                if (!waiter.writable(l.socket))
                    continue;
                if (!net::connectResult(l.socket, &error)) {
                    fail(l, error);
                    continue;
                }
                l.stage = Link::Greeting;
                continue;
            }
            if (waiter.readable(l.socket))
                readFrom(l, servers[i], buses[i]);
        }
    }
    for (Link &l : links)
        if (l.socket != net::NO_SOCKET)
            net::close(l.socket);
}

void startThread()
{
    Joins &j = joins();
    if (j.thread.joinable())
        return;
    static bool atExitSet = false;
    if (!atExitSet) {
        // Before the statics that the thread uses are torn down.
        std::atexit([] { stopJoinedBuses(); });
        atExitSet = true;
    }
    j.stop = false;
    j.thread = std::thread(run);
}

#endif

} // namespace

void tellHost(const std::string &line)
{
    platOutputDebugString(line.c_str());
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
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

bool joinBus(int bus, const ServerBus &server, std::string *error)
{
#if SIMDRV_HAS_THREADS
    Joins &j = joins();
    {
        Guard g;
        for (const auto &s : j.buses)
            if (s->bus == bus) {
                *error = "bus " + std::to_string(bus) + " is joined to a server already";
                return false;
            }
        if (!j.wake) {
            if (!startSockets(error))
                return false;
            j.wake = net::newNotification();
            if (!j.wake) {
                *error = "no notification for the driver's network thread";
                return false;
            }
        }
    }
    // The first connection in the caller's thread, so that the host's first
    // frames go to the server too.
    auto s = std::make_unique<SharedState>();
    s->bus = bus;
    s->server = server;
    s->greeting = greet(server, true, Steady::now() + std::chrono::milliseconds(CONNECT_TIMEOUT_MS));
    s->up = s->greeting.joined;
    std::string line;
    {
        Guard g;
        if (!s->up && j.toldDown.insert(serverText(server)).second)
            line = notJoined(bus, server, s->greeting.why);
        j.buses.push_back(std::move(s));
        startThread();
    }
    net::signalNotification(j.wake);
    if (!line.empty())
        tellHost(line);
    return true;
#else
    (void)bus;
    (void)server;
    *error = "this build has no threads, so no bus joined to a server";
    return false;
#endif
}

void toServer(int bus, const VcanEvent &frame)
{
    if (frame.payload.msg.flags & VCAN_ERROR_FRAME)
        return; // the protocol carries no error frame from a client
    for (auto &s : joins().buses) {
        if (s->bus != bus)
            continue;
        if (!s->up) {
            ++s->dropped;
            continue;
        }
        const bool wasEmpty = s->outgoing.empty();
        s->outgoing += socketcand::send(frame.payload.msg);
        ++s->queued;
        if (wasEmpty)
            net::signalNotification(joins().wake);
    }
}

bool serverBacklogFull(int bus)
{
    for (const auto &s : joins().buses)
        if (s->bus == bus && s->up && s->outgoing.size() >= MAX_OUTGOING)
            return true;
    return false;
}

bool anyJoinedBus() { return !joins().buses.empty(); }

bool joinedBusUp(int bus)
{
    for (const auto &s : joins().buses)
        if (s->bus == bus && s->up)
            return true;
    return false;
}

namespace {

// Until every joined bus satisfies the condition (the lock held for it), at
// most ms.
template <class Condition> void awaitEvery(int ms, Condition holds)
{
#if SIMDRV_HAS_THREADS
    const auto deadline = Steady::now() + std::chrono::milliseconds(ms);
    for (;;) {
        {
            Guard g;
            bool all = true;
            for (const auto &s : joins().buses)
                all = all && holds(*s);
            if (all)
                return;
        }
        if (Steady::now() >= deadline)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
#else
    (void)ms;
    (void)holds;
#endif
}

} // namespace

void awaitSentToServers(int ms)
{
    awaitEvery(ms, [](const SharedState &s) { return !s.up || s.written == s.queued; });
}

void stopJoinedBuses()
{
#if SIMDRV_HAS_THREADS
    Joins &j = joins();
    if (j.thread.joinable()) {
        j.stop = true;
        net::signalNotification(j.wake);
        j.thread.join(); // without the lock: the thread needs it to finish
    }
    Guard g;
    for (const auto &s : j.buses)
        if (s->greeting.socket != net::NO_SOCKET)
            net::close(s->greeting.socket); // made as the bench loaded, never taken over
    j.buses.clear();
#endif
}

} // namespace simdrv

using namespace simdrv;

extern "C" {

int simdrv_joined_buses(void)
{
    Guard g;
    return static_cast<int>(joins().buses.size());
}

int64_t simdrv_joined_bus_dropped(int bus)
{
    Guard g;
    for (const auto &s : joins().buses)
        if (s->bus == bus)
            return static_cast<int64_t>(s->dropped);
    return -1;
}

} // extern "C"
