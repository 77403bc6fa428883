// The loop, the port's life, and the connections' coming and going.
#include "serve_state.h"

#include <algorithm>
#include <cstdio>

namespace candrv {

namespace {

const char APP_NAME[] = "candrv serve";
// Events the port holds between two looks, for every bus together: as
// many as sixteen ports of a bus each would hold, some 190 ms of 32 buses
// at full load.
constexpr int32_t PORT_QUEUE_SIZE = 16 * 8192;
// Messages of one client between two looks at the ports, so that a burst
// cannot overflow a port's queue with its own echoes.
constexpr int MESSAGES_PER_PUMP = 256;
constexpr size_t READ_PER_TURN = 64 * 1024;
constexpr int ACCEPTS_PER_TURN = 64;
// Files the server holds beside its clients' connections: the listener,
// the port's, the bench's.
constexpr size_t FILES_BESIDE_CLIENTS = 64;
// How long the listener rests at most when no connection can be taken.
constexpr uint64_t LISTEN_PAUSE_US = 1000000;
// How often the driver's clock is read for the events' time stamps: each
// reading takes the driver's lock, and on the simulated bench catches the
// bus up on this thread.
constexpr uint64_t CLOCK_READ_PERIOD_US = 100000;

// A busy port signals again within microseconds of each look. While the
// clients are sent more than BATCH_ABOVE_SENDS frames in PUMP_INTERVAL_US,
// the port is looked at no more often than that, so that each look takes
// a batch for every client, at most this much later. Below it (a frame
// that answers another, a bus of few receivers) each frame goes out as it
// comes; an idle port costs no wake-up either way.
constexpr uint64_t PUMP_INTERVAL_US = 1000;
constexpr uint64_t BATCH_ABOVE_SENDS = 64;
// Beyond this many receivers of frames, the batches' spacing grows by an
// interval for each as many more, up to MOST_INTERVALS: each look's sends
// cost the thread the most with many clients.
constexpr uint64_t RECEIVERS_PER_INTERVAL = 128;
constexpr uint64_t MOST_INTERVALS = 4;

} // namespace

Server::Server(const ServeConfig &config, const std::vector<Channel> &channels)
    : config_(config), budget_(TOTAL_QUEUE_BYTES)
{
    for (const Channel &c : channels) {
        auto bus = std::make_unique<Bus>();
        bus->name = "can" + std::to_string(c.index);
        bus->channel = c;
        if (c.index < 32)
            busOfChannel_[c.index] = bus.get();
        channelsMask_ |= c.mask;
        buses_.push_back(std::move(bus));
    }
}

Server::~Server()
{
    for (auto &c : clients_)
        if (!c.second->closed)
            closeClient(*c.second, "the server stops");
    if (listener_ != net::NO_SOCKET)
        net::close(listener_);
    if (beaconSocket_ != net::NO_SOCKET)
        net::close(beaconSocket_);
}

void Server::run()
{
    std::string error;
    if (!net::start(&error))
        throw Failure(error);
    net::catchStopSignals();
    if (!(sockets_ = net::SocketSet::create(&error)))
        throw Failure("no wait over sockets: " + error);
    const size_t files = net::raiseOpenFileLimit(config_.maxClients + FILES_BESIDE_CLIENTS);
    if (files < config_.maxClients + FILES_BESIDE_CLIENTS)
        std::fprintf(stderr,
                     "candrv serve: the limit on open files (%zu) holds fewer connections than --max-clients %zu; "
                     "beyond it they wait until a client leaves\n",
                     files, config_.maxClients);
    listener_ = net::listenTcp(config_.listenAddress, config_.listenPort, &boundPort_, &error);
    if (listener_ == net::NO_SOCKET)
        throw Failure("cannot listen on " + net::addressText(config_.listenAddress) + ":" +
                      std::to_string(config_.listenPort) + ": " + error);
    if (config_.beacon && (beaconSocket_ = net::udpSocket(&error)) == net::NO_SOCKET)
        throw Failure("no socket for the beacon: " + error);
    sockets_->watch(listener_, true, false);

    std::string names;
    for (const auto &b : buses_)
        names += " " + b->name;
    std::printf("candrv serve: listening on %s:%u, buses%s%s\n", net::addressText(config_.listenAddress).c_str(),
                static_cast<unsigned>(boundPort_), names.empty() ? " (none)" : names.c_str(),
                config_.readOnly ? " (read-only)" : "");
    std::fflush(stdout);

    while (!net::stopRequested()) {
        // One reading of the pump's turn for both: read twice, the turn could
        // come between them, leaving a wait without end and without the
        // notification while events wait.
        const uint64_t pumpInUs = notification_ ? pumpDueInUs() : 0;
        const bool watching = notification_ && pumpInUs == 0;
        sockets_->watchNotification(watching ? notification_ : nullptr);
        sockets_->wait(nextTimeoutMs(pumpInUs));

        for (const net::SocketSet::Ready &r : sockets_->ready()) {
            if (r.socket == listener_) {
                acceptClients();
                continue;
            }
            const auto it = clientOfSocket_.find(r.socket);
            if (it == clientOfSocket_.end())
                continue; // closed this turn
            Client &c = *it->second;
            if (r.readable)
                readClient(c);
            if (r.writable)
                markChanged(c);
        }
        // The port is looked at when its notification was waited on; a look
        // before its time would put the next one off again, so that the wait
        // never came to the notification.
        if (!notification_ || watching) {
            pumpBuses();
            if (!held_.empty())
                retryHeldSends();
        }
        runTimers();
        flushChanged();
        eraseClosed();
    }
    std::fprintf(stderr, "candrv serve: stopping; %zu clients left; connections refused at the cap: %llu\n",
                 clients_.size(), static_cast<unsigned long long>(refused_));
}

void Server::acceptClients()
{
    for (int i = 0; i < ACCEPTS_PER_TURN; i++) {
        std::string peer, error;
        const net::Socket s = net::accept(listener_, &peer, &error);
        if (s == net::NO_SOCKET) {
            if (!error.empty())
                pauseListening(error);
            return;
        }
        if (pauseLogged_) {
            std::fprintf(stderr, "candrv serve: taking connections again\n");
            pauseLogged_ = false;
        }
        if (clients_.size() - closed_.size() >= config_.maxClients) {
            refuse(s, peer);
            continue;
        }
        auto owned = std::make_unique<Client>();
        Client &client = *owned;
        client.id = nextClientId_++;
        client.socket = s;
        client.peer = peer;
        clients_.emplace(client.id, std::move(owned));
        clientOfSocket_.emplace(s, &client);
        if (config_.openTimeoutSeconds)
            awaitOpen(client);
        sockets_->watch(s, true, false);
        queue(client, socketcand::hi());
    }
}

void Server::awaitOpen(const Client &client)
{
    // Those that left or opened go first once they are most of the list,
    // so that connections that come and go cannot grow it.
    if (unopened_.size() > 2 * clients_.size() + ACCEPTS_PER_TURN)
        unopened_.erase(std::remove_if(unopened_.begin(), unopened_.end(),
                                       [this](const auto &u) {
                                           const auto it = clients_.find(u.second);
                                           return it == clients_.end() || it->second->closed ||
                                                  it->second->mode != Client::Mode::NoBus;
                                       }),
                        unopened_.end());
    unopened_.emplace_back(nowUs() + config_.openTimeoutSeconds * uint64_t{1000000}, client.id);
}

void Server::refuse(net::Socket s, const std::string &peer)
{
    const std::string why = "the server serves at most " + std::to_string(config_.maxClients) + " clients";
    const std::string message = socketcand::error(why + ": try again later");
    net::send(s, message.data(), message.size());
    net::close(s);
    refused_++;
    std::fprintf(stderr, "candrv serve: %s refused: %s\n", peer.c_str(), why.c_str());
}

void Server::pauseListening(const std::string &why)
{
    if (listening_)
        sockets_->watch(listener_, false, false);
    listening_ = false;
    listenAgainUs_ = nowUs() + LISTEN_PAUSE_US;
    if (!pauseLogged_)
        std::fprintf(stderr,
                     "candrv serve: cannot take a connection (%s) with %zu clients; more wait until a client "
                     "leaves\n",
                     why.c_str(), clients_.size() - closed_.size());
    pauseLogged_ = true;
}

void Server::listenAgain()
{
    if (!listening_)
        sockets_->watch(listener_, true, false);
    listening_ = true;
}

void Server::readClient(Client &client)
{
    char buffer[4096];
    size_t taken = 0;
    while (!client.closed && !client.sendHeld && taken < READ_PER_TURN && client.out.size() < CLIENT_QUEUE_BYTES) {
        const long n = net::receive(client.socket, buffer, sizeof buffer);
        if (n == net::WOULD_BLOCK)
            return;
        if (n == 0 || n == net::FAILED) {
            closeClient(client, client.reader.pending() ? "left in the middle of a message" : "left");
            return;
        }
        taken += static_cast<size_t>(n);
        client.reader.feed(buffer, static_cast<size_t>(n));
        takeMessages(client);
    }
}

void Server::takeMessages(Client &client)
{
    std::string body;
    while (!client.closed && !client.sendHeld) {
        const socketcand::Reader::Result r = client.reader.next(&body);
        if (r == socketcand::Reader::Result::Need)
            return;
        if (r == socketcand::Reader::Result::TooLong) {
            queue(client, socketcand::error("a message is at most " + std::to_string(socketcand::MAX_MESSAGE) +
                                            " characters; closing"));
            closeClient(client, "sent an over-long message");
            return;
        }
        if (r == socketcand::Reader::Result::Stray)
            queue(client, socketcand::error("text outside a message: " + body));
        else
            handle(client, body);
        if (++messagesSincePump_ >= MESSAGES_PER_PUMP)
            pumpBuses();
    }
}

void Server::holdSend(Client &client, const VcanMessage &frame)
{
    client.sendHeld = true;
    client.heldFrame = frame;
    held_.push_back(&client);
    markChanged(client); // its socket is no longer read
}

void Server::retryHeldSends()
{
    // Each in its turn; one that sends and is held again goes to the end.
    std::vector<Client *> waiting;
    waiting.swap(held_);
    for (size_t i = 0; i < waiting.size(); i++) {
        Client &c = *waiting[i];
        if (c.closed)
            continue;
        const NcdStatus status = transmit(c, c.heldFrame);
        if (status == VERR_QUEUE_IS_FULL) {
            held_.push_back(&c);
            continue;
        }
        c.sendHeld = false;
        if (status != VSUCCESS)
            queue(c, notSent(status));
        takeMessages(c);
        markChanged(c); // read again
    }
}

Server::Bus *Server::busNamed(const std::string &name)
{
    for (auto &b : buses_)
        if (b->name == name)
            return b.get();
    return nullptr;
}

// Puts the client on the bus. The first client of a bus activates its channel, and the first on
// any bus also opens the port; later ones are only added to the list. On failure the client has
// been told why and holds no bus.
bool Server::takeBus(Client &client, Bus &bus)
{
    if (bus.clients.empty()) {
        if (!port_ && !openPort(client, bus))
            return false;
        // What the port holds of the bus's last time on it goes nowhere.
        pumpBuses();
        const NcdStatus status = ncdActivateChannel(port_->handle(), bus.channel.mask);
        if (status != VSUCCESS) {
            queue(client, socketcand::error("cannot open " + bus.name + ": ncdActivateChannel: " + statusText(status)));
            // A port that was opened just for this bus is closed again, so the port exists only
            // while some bus is active.
            if (activeBuses_ == 0)
                closePort();
            return false;
        }
        activeBuses_++;
        bus.inFlight.clear();
        std::fprintf(stderr, "candrv serve: %s open\n", bus.name.c_str());
    }
    bus.clients.push_back(&client);
    client.bus = &bus;
    return true;
}

// Opens one port for all channels, none of them active yet; takeBus activates them one by one. A
// Failure at any step is undone by closePort and becomes an error for the client instead of ending
// the server.
bool Server::openPort(Client &client, const Bus &bus)
{
    try {
        // Read-only asks for no init access: another application may keep
        // the bus settings.
        port_ = std::make_unique<Port>(APP_NAME, channelsMask_, PORT_QUEUE_SIZE, !config_.readOnly);
        notification_ = net::newNotification();
        if (!notification_)
            throw Failure("no notification handle for the port");
        check(ncdSetNotification(port_->handle(), &notification_, 1), "ncdSetNotification");
        clock_ = std::make_unique<EventClock>(*port_, false);
        // Gives pumpBuses a first clock reading to use until CLOCK_READ_PERIOD_US has passed.
        clockTicks_ = clock_->ticksNow();
        clockReadUs_ = nowUs();
        return true;
    } catch (const Failure &e) {
        closePort();
        queue(client, socketcand::error("cannot open " + bus.name + ": " + e.what()));
        return false;
    }
}

void Server::closePort()
{
    port_.reset();
    clock_.reset();
    // Not watched once closed: a handle made later may have its number.
    sockets_->watchNotification(nullptr);
    net::closeNotification(notification_);
    notification_ = nullptr;
}

void Server::leaveBus(Client &client)
{
    Bus *bus = client.bus;
    if (!bus)
        return;
    if (client.receiving)
        bus->receivers.erase(std::find(bus->receivers.begin(), bus->receivers.end(), &client));
    client.receiving = false;
    client.bus = nullptr;
    tableEntries_ -= client.jobs.size() + client.subscriptions.size();
    client.jobs.clear();
    client.subscriptions.clear();
    client.throttled = 0;
    updateTimers(client);
    bus->clients.erase(std::find(bus->clients.begin(), bus->clients.end(), &client));
    if (!bus->clients.empty())
        return;
    ncdDeactivateChannel(port_->handle(), bus->channel.mask);
    bus->inFlight.clear();
    std::fprintf(stderr, "candrv serve: %s closed\n", bus->name.c_str());
    if (--activeBuses_ == 0)
        closePort();
}

void Server::updateReceiving(Client &client)
{
    const bool takes = client.bus && (client.mode == Client::Mode::Raw ||
                                      (client.mode == Client::Mode::Bcm && !client.subscriptions.empty()));
    if (takes == client.receiving)
        return;
    std::vector<Client *> &receivers = client.bus->receivers;
    if (takes)
        receivers.push_back(&client);
    else
        receivers.erase(std::find(receivers.begin(), receivers.end(), &client));
    client.receiving = takes;
}

void Server::updateTimers(Client &client)
{
    if (!client.closed && (!client.jobs.empty() || client.throttled || client.statPeriodUs))
        timed_[client.id] = &client;
    else
        timed_.erase(client.id);
}

void Server::pumpBuses()
{
    if (!port_)
        return;
    const std::vector<VcanEvent> events = port_->drain();
    messagesSincePump_ = 0;
    const uint64_t now = nowUs();
    lastPumpUs_ = now;
    if (now - clockReadUs_ >= CLOCK_READ_PERIOD_US) {
        clockTicks_ = clock_->ticksNow();
        clockReadUs_ = now;
    }
    const uint64_t ticksNow = clockTicks_;
    for (const VcanEvent &e : events) {
        Bus *bus = e.chanIndex < 32 ? busOfChannel_[e.chanIndex] : nullptr;
        if (bus && !bus->clients.empty())
            deliver(*bus, e, ticksNow);
    }
    const uint64_t windowUs = now - sendsSinceUs_;
    if (windowUs >= PUMP_INTERVAL_US) {
        batching_ = framesSent_ * PUMP_INTERVAL_US > BATCH_ABOVE_SENDS * windowUs;
        framesSent_ = 0;
        sendsSinceUs_ = now;
    }
}

void Server::runTimers()
{
    const uint64_t now = nowUs();
    for (auto &c : timed_)
        runClientTimers(*c.second, now);
    closeUnopened(now);
    if (!listening_ && now >= listenAgainUs_)
        listenAgain();
    if (config_.beacon)
        beaconWhenDue(now);
}

void Server::closeUnopened(uint64_t now)
{
    while (!unopened_.empty() && unopened_.front().first <= now) {
        const auto it = clients_.find(unopened_.front().second);
        unopened_.pop_front();
        if (it == clients_.end() || it->second->closed || it->second->mode != Client::Mode::NoBus)
            continue;
        queue(*it->second, socketcand::error("no bus opened within " + std::to_string(config_.openTimeoutSeconds) +
                                             " s of connecting; closing"));
        closeClient(*it->second, "opened no bus in time");
    }
}

int Server::nextTimeoutMs(uint64_t pumpInUs)
{
    const uint64_t now = nowUs();
    uint64_t due = UINT64_MAX;
    for (const auto &t : timed_) {
        const Client &c = *t.second;
        for (const auto &j : c.jobs)
            due = std::min(due, j.second.dueUs);
        for (const auto &s : c.subscriptions)
            if (s.second.held)
                due = std::min(due, s.second.lastSentUs + s.second.throttleUs);
        if (c.statPeriodUs)
            due = std::min(due, c.statDueUs);
    }
    if (!unopened_.empty())
        due = std::min(due, unopened_.front().first);
    if (!listening_)
        due = std::min(due, listenAgainUs_);
    if (config_.beacon)
        due = std::min(due, nextBeaconUs_);
    int timeout = -1;
    if (due != UINT64_MAX)
        timeout = due <= now ? 0 : static_cast<int>(std::min<uint64_t>((due - now + 999) / 1000, 60000));
    if (pumpInUs) {
        // The notification waits its turn: no longer than that.
        const int pumpMs = static_cast<int>((pumpInUs + 999) / 1000);
        timeout = timeout < 0 ? pumpMs : std::min(timeout, pumpMs);
    }
    return timeout;
}

uint64_t Server::pumpDueInUs() const
{
    if (!batching_)
        return 0;
    size_t receivers = 0;
    for (const auto &b : buses_)
        receivers += b->receivers.size();
    const uint64_t interval = PUMP_INTERVAL_US * std::min(MOST_INTERVALS, 1 + receivers / RECEIVERS_PER_INTERVAL);
    const uint64_t since = nowUs() - lastPumpUs_;
    return since >= interval ? 0 : interval - since;
}

void Server::closeClient(Client &client, const char *why)
{
    if (client.closed)
        return;
    // What is queued (the error that ends it) gets one last chance to go.
    if (!client.out.empty())
        net::send(client.socket, client.out.data(), client.out.size());
    const std::string bus = client.bus ? client.bus->name : "no bus";
    leaveBus(client);
    client.closed = true;
    updateTimers(client);
    budget_.release(&client.out);
    sockets_->forget(client.socket);
    clientOfSocket_.erase(client.socket);
    held_.erase(std::remove(held_.begin(), held_.end(), &client), held_.end());
    net::close(client.socket);
    closed_.push_back(client.id);
    // A descriptor is free again.
    listenAgain();
    std::fprintf(stderr, "candrv serve: %s %s (%s, %llu frames and %llu replies dropped)\n", client.peer.c_str(), why,
                 bus.c_str(), static_cast<unsigned long long>(client.framesDropped),
                 static_cast<unsigned long long>(client.repliesDropped));
}

void Server::eraseClosed()
{
    for (int id : closed_)
        clients_.erase(id);
    closed_.clear();
}

} // namespace candrv
