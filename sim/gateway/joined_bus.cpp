// Bench buses joined to a bus of a socketcand server: one raw-mode client
// connection per joined bus, all on one thread of the driver's own, so that
// nothing of the network ever blocks a caller of the library. Frames that
// the bus's channels send go out through it; frames from the server enter
// the bus as another node's, and never go back out. A connection that fails
// is tried again every second; meanwhile the bus works locally and what it
// would have sent is dropped and counted. A server that reads slowly fills
// the channels' transmit queues, as a busy bus would: nothing is lost, unless
// it takes nothing for long, when it counts as gone.
//
// The driver reaches it through the seam (gateway_seam.h) and it reaches
// the driver only so: its state has a lock of its own, never the driver's.
//
// Every buffer has a bound (the README's "Buses shared between processes"
// states them): what waits for a server, and what the thread holds of a
// server's stream, which it reads a bounded batch at a time and hands to the
// bus before it reads on.
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "driver/gateway_seam.h"
#include "greeting.h"
#include "driver/host_lines.h"
#include "net/socketcand.h"
#include "net/sockets.h"
#include "simdrv.h"
#include "driver/threads.h"

#if SIMDRV_HAS_THREADS
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <thread>
#endif

namespace simdrv {

namespace {

// What may wait to go to a server, in the driver and again in its thread:
// a server that reads slowly costs bounded memory.
constexpr size_t MAX_OUTGOING = 256 * 1024;
// What the thread reads of a server in one go, and in all before it hands
// the frames to the bus.
constexpr size_t READ_PIECE = 16 * 1024;
constexpr size_t READ_BATCH = 64 * 1024;
constexpr int RETRY_MS = 1000;
// A connection that is neither made and greeted nor refused by then counts
// as failed.
constexpr int CONNECT_TIMEOUT_MS = 2000;
// A server that takes nothing of what waits for it for so long counts as
// gone, so that it holds the bus's senders back no longer than that.
constexpr int STALL_MS = 5000;
constexpr uint64_t NEVER = std::numeric_limits<uint64_t>::max();

// One joined bus as the library side sees it; guarded by the gateway's lock.
struct SharedState {
    int bus;
    ServerBus server;
    std::string outgoing; // frames for the server, not yet taken by the thread
    uint64_t outgoingFrames = 0;
    bool up = false;   // joined: frames for the server are kept
    Greeting greeting; // the first connection, made as the bench loaded, for the thread to take over
    // Frames since joined: put in outgoing, and those the server has been
    // given; queued when a closing device last gave up waiting for them.
    uint64_t queued = 0, written = 0, givenUpAt = NEVER;
    uint64_t dropped = 0;
};

struct Joins {
    std::vector<std::unique_ptr<SharedState>> buses;
    // Server buses said to be out of reach and not joined since: a bench
    // loaded again says it no second time.
    std::set<std::string> toldDown;
    void *wake = nullptr; // ends the thread's wait
#if SIMDRV_HAS_THREADS
    std::mutex lock; // over all of it
    std::thread thread;
    std::atomic<bool> stop{false};
#endif
};

Joins &joins()
{
    static Joins j;
    return j;
}

// The gateway's lock, for as long as one lives: taken inside the driver's
// when the driver calls in, and never held around a call into the driver.
class Held {
public:
    Held()
#if SIMDRV_HAS_THREADS
        : lock_(joins().lock)
#endif
    {
    }

private:
#if SIMDRV_HAS_THREADS
    std::lock_guard<std::mutex> lock_;
#endif
};

std::string serverText(const ServerBus &s)
{
    return net::addressText(s.address) + ":" + std::to_string(s.port) + "/" + s.name;
}

std::string busText(const SharedState &s) { return "mirvak_pellox: bus " + std::to_string(s.bus) + ": "; }

#if SIMDRV_HAS_THREADS

// The thread's side of one joined bus: its connection and its stage.
struct Link {
    size_t index; // in joins().buses
    ServerBus server;
    int bus;
    net::Socket socket = net::NO_SOCKET;
    enum Stage { Down, Connecting, Greeting, Up } stage = Down;
    socketcand::Client client;
    uint64_t taken = 0;    // frames taken from the shared state since joined
    uint64_t reported = 0; // of those, known to be written in the shared state
    Steady::time_point retryAt{}, deadline{};
    Steady::time_point tookAt{}; // Up: when the server last took what waited, or nothing waited
    bool toldDown = false;
    bool toldRefused = false, toldUnread = false; // on this connection
    std::vector<VcanEvent> frames;                // of one batch, for the bus
};

// Frames written to a connection that broke may never have reached the
// server: those it did not confirm are counted with those still waiting.
void fail(Link &link, const std::string &why)
{
    if (link.socket != net::NO_SOCKET)
        net::close(link.socket);
    link.socket = net::NO_SOCKET;
    const uint64_t lost = link.stage == Link::Up ? link.client.unconfirmed() : 0;
    link.client = socketcand::Client();
    link.retryAt = Steady::now() + std::chrono::milliseconds(RETRY_MS);
    link.stage = Link::Down;
    std::string line;
    {
        Held g;
        SharedState &s = *joins().buses[link.index];
        s.up = false;
        s.dropped += lost + s.outgoingFrames;
        s.outgoing.clear();
        s.outgoingFrames = 0;
        if (!link.toldDown && joins().toldDown.insert(serverText(s.server)).second)
            line = busText(s) + "not joined to the server's bus " + serverText(s.server) + " (" + why +
                   "); its frames for the server are dropped, and it tries again every second\n";
    }
    link.toldDown = true;
    if (!line.empty())
        tellHost(line);
}

void joined(Link &link)
{
    link.stage = Link::Up;
    link.taken = link.reported = 0;
    link.tookAt = Steady::now();
    std::string line;
    int bus;
    {
        Held g;
        SharedState &s = *joins().buses[link.index];
        s.up = true;
        s.written = s.queued = 0;
        s.givenUpAt = NEVER;
        bus = s.bus;
        if (joins().toldDown.erase(serverText(s.server)))
            line = busText(s) + "joined to the server's bus " + serverText(s.server) + " again; " +
                   std::to_string(s.dropped) + " frames for it dropped so far\n";
    }
    serverNodeUp(bus);
    if (!line.empty())
        tellHost(line);
    link.toldDown = false;
}

void connect(Link &link)
{
    std::string error;
    link.socket = net::connectTcp(link.server.address, link.server.port, &error);
    if (link.socket == net::NO_SOCKET)
        return fail(link, error);
    link.client = socketcand::Client(link.server.name, true);
    link.toldRefused = link.toldUnread = false;
    link.stage = Link::Connecting;
    link.deadline = Steady::now() + std::chrono::milliseconds(CONNECT_TIMEOUT_MS);
}

// What the server refused is counted; that and what the driver could not
// read are said once a connection.
struct Answers {
    std::string refusedText, unreadText;
    uint64_t refused, unread;
    explicit Answers(socketcand::Client &client)
    {
        refused = client.takeRefused(&refusedText);
        unread = client.takeUnread(&unreadText);
    }
    bool any() const { return refused || unread; }
    void count(Link &link, SharedState &s, std::string *lines) const
    {
        s.dropped += refused;
        const std::string server = "the server's bus " + serverText(s.server);
        if (refused && !link.toldRefused)
            *lines += busText(s) + server + " refused a frame ('" + refusedText +
                      "'); what it refuses is dropped and counted\n";
        if (unread && !link.toldUnread)
            *lines += busText(s) + server + " sent what the driver does not read ('" + unreadText +
                      "'); such messages are passed over\n";
        link.toldRefused = link.toldRefused || refused;
        link.toldUnread = link.toldUnread || unread;
    }
};

// One batch of what the server sent, its frames handed to the bus before
// the thread reads on.
void readFrom(Link &link)
{
    char buffer[READ_PIECE];
    std::string why;
    link.frames.clear();
    for (size_t read = 0; read < READ_BATCH && why.empty();) {
        const long n = net::receive(link.socket, buffer, sizeof buffer);
        if (n == net::WOULD_BLOCK)
            break;
        if (n <= 0) {
            why = n == 0 ? "the server closed the connection" : "the connection failed";
            break;
        }
        read += static_cast<size_t>(n);
        link.client.feed(buffer, static_cast<size_t>(n));
        VcanEvent ev;
        std::memset(&ev, 0, sizeof ev);
        ev.tag = VCAN_RX_MSG;
        for (;;) {
            const auto e = link.client.next(&ev.payload.msg);
            if (e == socketcand::Client::Event::Need)
                break;
            if (e == socketcand::Client::Event::Failed) {
                why = link.client.why();
                break;
            }
            if (e == socketcand::Client::Event::Joined)
                joined(link);
            else
                link.frames.push_back(ev);
        }
    }
    if (!link.frames.empty())
        fromServer(link.bus, link.frames);
    const Answers answers(link.client);
    std::string lines;
    if (answers.any()) {
        Held g;
        answers.count(link, *joins().buses[link.index], &lines);
    }
    if (!lines.empty())
        tellHost(lines);
    if (!why.empty())
        fail(link, why);
}

void writeTo(Link &link)
{
    if (link.client.outgoing().empty())
        link.tookAt = Steady::now();
    while (!link.client.outgoing().empty()) {
        const std::string &out = link.client.outgoing();
        const long n = net::send(link.socket, out.data(), out.size());
        if (n == net::FAILED)
            return fail(link, "the connection failed");
        if (n == 0)
            return;
        link.client.wrote(static_cast<size_t>(n));
        link.tookAt = Steady::now();
    }
}

// When the link needs the thread next, whatever its socket does.
Steady::time_point dueAt(const Link &l, Steady::time_point now)
{
    switch (l.stage) {
    case Link::Down: return l.retryAt;
    case Link::Connecting:
    case Link::Greeting: return l.deadline;
    case Link::Up: break;
    }
    return l.client.outgoing().empty() ? now + std::chrono::milliseconds(RETRY_MS)
                                       : l.tookAt + std::chrono::milliseconds(STALL_MS);
}

// The thread's work, until the driver stops it.
class Network {
public:
    void serve();
    // After an exception: every connection closed, to be made again.
    void restart() noexcept;
    // As the driver stops: what never went out is counted and said.
    void close();

private:
    void takeNewBuses();
    std::vector<Link> links_;
    net::Waiter waiter_;
};

void Network::takeNewBuses()
{
    Joins &j = joins();
    for (size_t i = links_.size(); i < j.buses.size(); ++i) {
        SharedState &shared = *j.buses[i];
        links_.push_back(Link{});
        Link &l = links_.back();
        l.index = i;
        l.server = shared.server;
        l.bus = shared.bus;
        if (shared.greeting.joined) {
            l.socket = shared.greeting.socket;
            l.client = std::move(shared.greeting.client);
            l.stage = Link::Up;
            l.tookAt = Steady::now();
        } else {
            l.toldDown = true;
            l.retryAt = Steady::now() + std::chrono::milliseconds(RETRY_MS);
        }
        shared.greeting = Greeting{};
    }
}

void Network::serve()
{
    Joins &j = joins();
    while (!j.stop.load()) {
        {
            Held g;
            takeNewBuses();
            for (Link &l : links_) {
                SharedState &shared = *j.buses[l.index];
                if (l.stage == Link::Up && l.client.outgoing().size() < MAX_OUTGOING && shared.outgoingFrames) {
                    l.client.sendFrames(shared.outgoing, shared.outgoingFrames);
                    l.taken += shared.outgoingFrames;
                    shared.outgoing.clear();
                    shared.outgoingFrames = 0;
                }
            }
        }
        // Sent before the wait: under Winsock a wait for room on a socket
        // that has room lasts its whole time (net::Waiter::add), longer than
        // a closing device waits for its frames.
        for (Link &l : links_)
            if (l.stage == Link::Greeting || l.stage == Link::Up)
                writeTo(l);
        // What a closing device waits for (awaitSentToServers).
        bool written = false;
        for (const Link &l : links_)
            written = written || (l.stage == Link::Up && l.taken - l.client.unwritten() != l.reported);
        if (written) {
            Held g;
            for (Link &l : links_)
                if (l.stage == Link::Up)
                    j.buses[l.index]->written = l.reported = l.taken - l.client.unwritten();
        }
        const auto now = Steady::now();
        int timeoutMs = RETRY_MS;
        waiter_.clear();
        for (Link &l : links_) {
            if (l.stage == Link::Down && now >= l.retryAt)
                connect(l);
            if (l.stage != Link::Down && now >= dueAt(l, now))
                fail(l, l.stage == Link::Connecting ? "no answer to the connection"
                        : l.stage == Link::Greeting
                            ? "no greeting in time"
                            : "the server took nothing for " + std::to_string(STALL_MS / 1000) + " s");
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(dueAt(l, now) - now).count() + 1;
            timeoutMs = static_cast<int>(std::max<long long>(1, std::min<long long>(timeoutMs, ms)));
            // While the bus has a backlog of the server's frames to carry,
            // the server's socket is not read: TCP holds the server back.
            const bool backlogged = serverFramesBacklogged(l.bus);
            if (backlogged)
                timeoutMs = 1;
            if (l.socket != net::NO_SOCKET)
                waiter_.add(l.socket, l.stage != Link::Connecting && !backlogged,
                            l.stage == Link::Connecting || !l.client.outgoing().empty());
        }
        waiter_.addNotification(j.wake);
        waiter_.wait(timeoutMs);
        for (Link &l : links_) {
            if (l.socket == net::NO_SOCKET)
                continue;
            if (l.stage == Link::Connecting) {
                std::string error;
                if (!waiter_.writable(l.socket))
                    continue;
                if (!net::connectResult(l.socket, &error))
                    fail(l, error);
                else
                    l.stage = Link::Greeting;
                continue;
            }
            if (waiter_.readable(l.socket))
                readFrom(l);
        }
    }
}

void Network::restart() noexcept
{
    for (Link &l : links_) {
        if (l.stage != Link::Down) {
            try {
                fail(l, "the driver's network thread starts again");
            } catch (...) {
                if (l.socket != net::NO_SOCKET)
                    net::close(l.socket);
                l.socket = net::NO_SOCKET;
                l.stage = Link::Down;
            }
        }
        l.retryAt = Steady::now() + std::chrono::milliseconds(RETRY_MS);
    }
}

void Network::close()
{
    std::string lines;
    {
        Held g;
        for (Link &l : links_) {
            if (l.socket != net::NO_SOCKET)
                net::close(l.socket);
            SharedState &s = *joins().buses[l.index];
            const uint64_t lost = (l.stage == Link::Up ? l.client.unwritten() : 0) + s.outgoingFrames;
            if (lost) {
                s.dropped += lost;
                lines += busText(s) + std::to_string(lost) + " frames for the server's bus " + serverText(s.server) +
                         " dropped as the driver stopped: the server had not taken them\n";
            }
        }
    }
    links_.clear();
    if (!lines.empty())
        tellHost(lines);
}

void run()
{
    nameDriverThread("simdrv network");
    Network network;
    while (!joins().stop.load()) {
        try {
            network.serve();
        } catch (...) {
            tellFailure("the driver's network thread failed; its buses work locally and join again in a second",
                        std::current_exception());
            network.restart();
            if (!joins().stop.load()) // a fault that comes back at once does not spin
                std::this_thread::sleep_for(std::chrono::milliseconds(RETRY_MS));
        }
    }
    try {
        network.close();
    } catch (...) {
        tellFailure("the driver's network thread could not close its connections", std::current_exception());
    }
}

bool startThread(std::string *error)
{
    Joins &j = joins();
    if (j.thread.joinable())
        return true;
    static bool atExitSet = false;
    if (!atExitSet) {
        // Before the statics that the thread uses are torn down.
        std::atexit([] { stopJoinedBuses(); });
        atExitSet = true;
    }
    j.stop = false;
    try {
        j.thread = std::thread(run);
    } catch (const std::system_error &e) {
        *error = std::string("no thread for the driver's network: ") + e.what();
        return false;
    }
    return true;
}

#endif

} // namespace

bool joinBus(int bus, const ServerBus &server, std::string *error)
{
#if SIMDRV_HAS_THREADS
    Joins &j = joins();
    {
        Held g;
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
        Held g;
        if (!startThread(error)) {
            if (s->greeting.socket != net::NO_SOCKET)
                net::close(s->greeting.socket);
            return false;
        }
        if (!s->up && j.toldDown.insert(serverText(server)).second)
            line = busText(*s) + "not joined to the server's bus " + serverText(server) + " (" + s->greeting.why +
                   "); its frames for the server are dropped, and it tries again every second\n";
        j.buses.push_back(std::move(s));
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
    Held g;
    for (auto &s : joins().buses) {
        if (s->bus != bus)
            continue;
        if (!s->up) {
            ++s->dropped;
            continue;
        }
        const bool wasEmpty = s->outgoing.empty();
        s->outgoing += socketcand::send(frame.payload.msg);
        ++s->outgoingFrames;
        ++s->queued;
        if (wasEmpty)
            net::signalNotification(joins().wake);
    }
}

bool serverBacklogFull(int bus)
{
    Held g;
    for (const auto &s : joins().buses)
        if (s->bus == bus && s->up && s->outgoing.size() >= MAX_OUTGOING)
            return true;
    return false;
}

bool anyJoinedBus()
{
    Held g;
    return !joins().buses.empty();
}

bool joinedBusUp(int bus)
{
    Held g;
    for (const auto &s : joins().buses)
        if (s->bus == bus && s->up)
            return true;
    return false;
}

void awaitSentToServers(int ms)
{
#if SIMDRV_HAS_THREADS
    // A wait that runs out leaves the frames to go whenever the server takes
    // them, and the port's other channels, closing next, do not wait for the
    // same frames again: a port closes within one wait.
    const auto waiting = [](const SharedState &s) { return s.up && s.written != s.queued && s.givenUpAt != s.queued; };
    const auto deadline = Steady::now() + std::chrono::milliseconds(ms);
    for (;;) {
        {
            Held g;
            const auto &buses = joins().buses;
            if (std::none_of(buses.begin(), buses.end(), [&](const auto &s) { return waiting(*s); }))
                return;
            if (Steady::now() >= deadline) {
                for (const auto &s : buses)
                    if (waiting(*s))
                        s->givenUpAt = s->queued;
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
#else
    (void)ms;
#endif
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
    std::string lines;
    {
        Held g;
        for (const auto &s : j.buses) {
            if (s->greeting.socket != net::NO_SOCKET)
                net::close(s->greeting.socket); // made as the bench loaded, never taken over
            if (s->dropped)
                lines += busText(*s) + std::to_string(s->dropped) + " frames for the server's bus " +
                         serverText(s->server) + " dropped in all\n";
        }
        j.buses.clear();
    }
    if (!lines.empty())
        tellHost(lines);
#endif
}

} // namespace simdrv

using namespace simdrv;

extern "C" {

int simdrv_joined_buses(void)
{
    Held g;
    return static_cast<int>(joins().buses.size());
}

int64_t simdrv_joined_bus_dropped(int bus)
{
    Held g;
    for (const auto &s : joins().buses)
        if (s->bus == bus)
            return static_cast<int64_t>(s->dropped);
    return -1;
}

} // extern "C"
