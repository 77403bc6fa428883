#include "serve_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "text/frame_text.h"

namespace candrv {

namespace {

const char APP_NAME[] = "candrv serve";
// Events the port holds between two looks, for every bus together: as
// many as sixteen ports of a bus each would hold, some 190 ms of 32 buses
// at full load.
constexpr int32_t PORT_QUEUE_SIZE = 16 * 8192;
// Output waiting for a client: frames and the server's own messages beyond
// it are dropped and counted, and a client that reads nothing is not read
// from either. Replies to what it sent before that may take REPLY_ROOM
// more.
constexpr size_t CLIENT_QUEUE_BYTES = 256 * 1024;
constexpr size_t REPLY_ROOM = 64 * 1024;
// The output of every client together, beyond what each may always hold
// (OutputBudget::FLOOR).
constexpr size_t TOTAL_QUEUE_BYTES = 64 * 1024 * 1024;
// Cyclic jobs and subscriptions of one client (more than a bus can carry),
// and of every client together: some 30 MiB.
constexpr size_t MAX_JOBS = 256;
constexpr size_t MAX_SUBSCRIPTIONS = 2048;
constexpr size_t MAX_TABLE_ENTRIES = 256 * 1024;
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
constexpr uint64_t BEACON_PERIOD_US = 2000000;
// Cyclic jobs no faster than this.
constexpr uint64_t SHORTEST_PERIOD_US = 1000;
// How often the driver's clock is read for the events' time stamps: each
// reading takes the driver's lock, and on the simulated bench catches the
// bus up on this thread.
constexpr uint64_t CLOCK_READ_PERIOD_US = 100000;
// Frames awaiting their echo; beyond it the oldest is forgotten, so that a
// channel that echoes nothing cannot grow the list.
constexpr size_t IN_FLIGHT_LIMIT = 4096;

// A busy port signals again within microseconds of each look. Looking no
// more often than this lets each look take a batch for every client, at
// most this much later; an idle port still costs no wake-up.
constexpr uint64_t PUMP_INTERVAL_US = 1000;

uint64_t nowUs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

std::string statusText(NcdStatus status) { return ncdGetErrorString(status); }

bool isDataFrame(const VcanMessage &m) { return !(m.flags & (VCAN_ERROR_FRAME | VCAN_REMOTE_FRAME)); }

std::string notSent(NcdStatus status) { return socketcand::error("the frame is not sent: " + statusText(status)); }

// Why a client's table of `size` entries (`most` at most) takes no new one
// while every client's tables hold `entries`; empty when it does.
std::string noRoom(size_t size, size_t most, const char *what, size_t entries)
{
    if (size >= most)
        return "a client has at most " + std::to_string(most) + " " + what;
    if (entries >= MAX_TABLE_ENTRIES)
        return "the server holds at most " + std::to_string(MAX_TABLE_ENTRIES) +
               " cyclic jobs and subscriptions of all its clients together";
    return "";
}

} // namespace

struct Server::Job {
    VcanMessage frame;
    uint64_t periodUs;
    uint64_t dueUs;
};

// subscribe (every frame of the id) or filter (a frame whose masked content
// differs from the last one), at most one per throttle time; a frame held
// back by the throttle goes out when the time is up.
struct Server::Subscription {
    uint64_t throttleUs = 0;
    bool contentFilter = false;
    VcanMessage mask{};
    bool seen = false;
    VcanMessage last{};
    uint64_t lastSentUs = 0;
    bool held = false;
    VcanMessage heldFrame{};
    uint64_t heldEpochUs = 0;
};

struct Server::Bus {
    std::string name;
    Channel channel;
    std::vector<Client *> clients;   // the channel is activated while there are any
    std::vector<Client *> receivers; // those that take frames: raw, or BCM with subscriptions
    // Frames this server transmitted, in order, with their tid and sender,
    // until their echo comes back.
    std::deque<std::pair<uint8_t, int>> inFlight;
    uint8_t nextTid = 0;
    uint64_t rxBytes = 0, rxPackets = 0, txBytes = 0, txPackets = 0;
};

struct Server::Client {
    enum class Mode { NoBus, Bcm, Raw, Control };
    int id;
    net::Socket socket;
    std::string peer;
    socketcand::Reader reader;
    std::string out;
    Mode mode = Mode::NoBus;
    Bus *bus = nullptr; // taken: by open, or by bit timing before it
    bool closed = false;
    bool changed = false;   // in changed_
    bool receiving = false; // in its bus's receivers
    std::map<uint32_t, Job> jobs;
    std::map<uint32_t, Subscription> subscriptions;
    size_t throttled = 0; // subscriptions with a throttle time
    uint64_t statPeriodUs = 0, statDueUs = 0;
    uint64_t framesDropped = 0, repliesDropped = 0;
    bool dropLogged = false; // the first drop is logged, the rest counted
};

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
        if (!notification_ || watching)
            pumpBuses();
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
    int sincePump = 0;
    while (!client.closed && taken < READ_PER_TURN && client.out.size() < CLIENT_QUEUE_BYTES) {
        const long n = net::receive(client.socket, buffer, sizeof buffer);
        if (n == net::WOULD_BLOCK)
            return;
        if (n == 0 || n == net::FAILED) {
            closeClient(client, client.reader.pending() ? "left in the middle of a message" : "left");
            return;
        }
        taken += static_cast<size_t>(n);
        client.reader.feed(buffer, static_cast<size_t>(n));
        std::string body;
        for (;;) {
            const socketcand::Reader::Result r = client.reader.next(&body);
            if (r == socketcand::Reader::Result::Need)
                break;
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
            if (client.closed)
                return;
            if (++sincePump == MESSAGES_PER_PUMP) {
                pumpBuses();
                sincePump = 0;
            }
        }
    }
}

void Server::handle(Client &client, const std::string &body)
{
    socketcand::Message m;
    const std::string why = socketcand::parse(body, &m);
    if (!why.empty()) {
        queue(client, socketcand::error(why));
        return;
    }
    using socketcand::Command;
    if (m.command == Command::Echo) {
        queue(client, socketcand::echo());
        return;
    }
    if (client.mode == Client::Mode::NoBus)
        handleNoBus(client, m);
    else
        handleOpenBus(client, m);
}

void Server::handleNoBus(Client &client, const socketcand::Message &m)
{
    using socketcand::Command;
    if (m.command != Command::Open && m.command != Command::BitTiming && m.command != Command::ControlMode) {
        queue(client, socketcand::error("open a bus first"));
        return;
    }
    Bus *bus = busNamed(m.bus);
    if (!bus) {
        std::string names;
        for (const auto &b : buses_)
            names += " " + b->name;
        queue(client, socketcand::error("no bus " + m.bus + " (there are" + (names.empty() ? " none" : names) + ")"));
        if (m.command == Command::Open)
            closeClient(client, "asked for a bus that is not there");
        return;
    }
    if (m.command != Command::Open && config_.readOnly) {
        queue(client, socketcand::error("read-only: the bus settings stay as they are"));
        return;
    }
    if (client.bus != bus) {
        leaveBus(client);
        if (!takeBus(client, *bus)) {
            if (m.command == Command::Open)
                closeClient(client, "could not open its bus");
            return;
        }
    }
    if (m.command == Command::BitTiming) {
        setBitTiming(client, *bus, m);
    } else if (m.command == Command::ControlMode) {
        setControlMode(client, *bus, m);
    } else {
        client.mode = Client::Mode::Bcm;
        updateReceiving(client);
        queue(client, socketcand::ok());
    }
}

void Server::handleOpenBus(Client &client, const socketcand::Message &m)
{
    using socketcand::Command;
    const bool readOnlyRefuses = m.command == Command::Send || m.command == Command::SendRtr ||
                                 m.command == Command::Add || m.command == Command::Update;
    if (readOnlyRefuses && config_.readOnly) {
        queue(client, socketcand::error("read-only: nothing goes onto the bus"));
        return;
    }
    const bool bcmOnly = m.command == Command::Add || m.command == Command::Update || m.command == Command::Delete ||
                         m.command == Command::Subscribe || m.command == Command::Unsubscribe ||
                         m.command == Command::Filter;
    if (bcmOnly && client.mode != Client::Mode::Bcm) {
        queue(client, socketcand::error("that is a command of the BCM mode: bcmmode first"));
        return;
    }
    switch (m.command) {
    case Command::RawMode:
    case Command::BcmMode:
    case Command::ControlModeSwitch:
        client.mode = m.command == Command::RawMode   ? Client::Mode::Raw
                      : m.command == Command::BcmMode ? Client::Mode::Bcm
                                                      : Client::Mode::Control;
        updateReceiving(client);
        queue(client, socketcand::ok());
        return;
    case Command::Send:
    case Command::SendRtr: {
        if (client.mode == Client::Mode::Control)
            break;
        const NcdStatus status = transmit(client, m.frame);
        if (status != VSUCCESS)
            queue(client, notSent(status));
        return;
    }
    case Command::Add: addJob(client, m); return;
    case Command::Update: {
        auto job = client.jobs.find(m.frame.id);
        if (job == client.jobs.end()) {
            queue(client, socketcand::error("no cyclic job for that identifier: add one first"));
            return;
        }
        job->second.frame = m.frame;
        return;
    }
    case Command::Delete:
        if (client.jobs.erase(m.frame.id) == 0)
            queue(client, socketcand::error("no cyclic job for that identifier"));
        else
            tableEntries_--;
        updateTimers(client);
        return;
    case Command::Subscribe:
    case Command::Filter: subscribe(client, m); return;
    case Command::Unsubscribe: unsubscribe(client, m.frame.id); return;
    case Command::Statistics:
        if (client.mode != Client::Mode::Control)
            break;
        client.statPeriodUs = m.values[0] * 1000;
        client.statDueUs = nowUs() + client.statPeriodUs;
        updateTimers(client);
        return;
    case Command::IsoTpMode: queue(client, socketcand::error("ISO-TP is not offered")); return;
    case Command::Open:
    case Command::BitTiming:
    case Command::ControlMode:
        queue(client, socketcand::error("the bus is open already: settings and open come before"));
        return;
    default: break;
    }
    queue(client, socketcand::error("not a command of this mode"));
}

void Server::setBitTiming(Client &client, Bus &bus, const socketcand::Message &m)
{
    // bitrate sample_point tq prop_seg phase_seg1 phase_seg2 sjw brp: the
    // segments when given, else the library's own search for the bit rate.
    const std::vector<uint64_t> &v = m.values;
    if (!(port_->initGranted() & bus.channel.mask)) {
        queue(client, socketcand::error("no init access on " + bus.name + ": another application holds it"));
        return;
    }
    // Each value alone first: their sum could wrap.
    if (v[0] == 0 || v[0] > 1000000 || v[3] > 255 || v[4] > 255 || v[3] + v[4] > 255 || v[5] > 255 || v[6] > 255) {
        queue(client, socketcand::error("bit timing out of range"));
        return;
    }
    NcdStatus status;
    if (v[5] != 0) {
        VcanChipParams p{};
        p.bitRate = static_cast<uint32_t>(v[0]);
        p.tseg1 = static_cast<uint8_t>(v[3] + v[4]);
        p.tseg2 = static_cast<uint8_t>(v[5]);
        p.sjw = static_cast<uint8_t>(v[6] ? v[6] : 1);
        p.sam = 1;
        status = ncdSetChannelParams(port_->handle(), bus.channel.mask, &p);
    } else {
        status = ncdSetChannelBitrate(port_->handle(), bus.channel.mask, static_cast<uint32_t>(v[0]));
    }
    queue(client, status == VSUCCESS ? socketcand::ok()
                                     : socketcand::error("the bit timing is refused: " + statusText(status)));
}

void Server::setControlMode(Client &client, Bus &bus, const socketcand::Message &m)
{
    const bool listenOnly = m.values[0] != 0, loopback = m.values[1] != 0, threeSamples = m.values[2] != 0;
    if (loopback) {
        queue(client, socketcand::error("loopback mode is not offered by the library"));
        return;
    }
    if (!(port_->initGranted() & bus.channel.mask)) {
        queue(client, socketcand::error("no init access on " + bus.name + ": another application holds it"));
        return;
    }
    NcdStatus status = ncdSetChannelOutput(port_->handle(), bus.channel.mask, listenOnly ? 0 : 1);
    VcanChannelStatus now{};
    now.size = sizeof now;
    if (status == VSUCCESS)
        status = ncdGetChannelStatus(bus.channel.index, &now);
    if (status == VSUCCESS) {
        VcanChipParams p = now.chipParams;
        p.sam = threeSamples ? 3 : 1;
        status = ncdSetChannelParams(port_->handle(), bus.channel.mask, &p);
    }
    queue(client, status == VSUCCESS ? socketcand::ok()
                                     : socketcand::error("the control mode is refused: " + statusText(status)));
}

NcdStatus Server::transmit(Client &client, const VcanMessage &frame)
{
    Bus &bus = *client.bus;
    VcanEvent event{};
    event.tag = VCAN_TX_MSG;
    event.tid = ++bus.nextTid;
    event.payload.msg = frame;
    const NcdStatus status = ncdTransmit(port_->handle(), bus.channel.mask, &event);
    if (status != VSUCCESS)
        return status;
    bus.inFlight.emplace_back(event.tid, client.id);
    if (bus.inFlight.size() > IN_FLIGHT_LIMIT)
        bus.inFlight.pop_front();
    return VSUCCESS;
}

void Server::addJob(Client &client, const socketcand::Message &m)
{
    const uint64_t period = m.time.totalUs();
    if (period < SHORTEST_PERIOD_US) {
        queue(client, socketcand::error("the period of a cyclic job is at least 1 ms"));
        return;
    }
    if (!client.jobs.count(m.frame.id)) {
        const std::string why = noRoom(client.jobs.size(), MAX_JOBS, "cyclic jobs", tableEntries_);
        if (!why.empty()) {
            queue(client, socketcand::error(why));
            return;
        }
        tableEntries_++;
    }
    client.jobs[m.frame.id] = Job{m.frame, period, nowUs() + period};
    updateTimers(client);
}

void Server::subscribe(Client &client, const socketcand::Message &m)
{
    const auto old = client.subscriptions.find(m.frame.id);
    if (old != client.subscriptions.end()) {
        client.throttled -= old->second.throttleUs != 0;
    } else {
        const std::string why = noRoom(client.subscriptions.size(), MAX_SUBSCRIPTIONS, "subscriptions", tableEntries_);
        if (!why.empty()) {
            queue(client, socketcand::error(why));
            return;
        }
        tableEntries_++;
    }
    Subscription s;
    s.throttleUs = m.time.totalUs();
    s.contentFilter = m.command == socketcand::Command::Filter;
    s.mask = m.frame;
    client.subscriptions[m.frame.id] = s;
    client.throttled += s.throttleUs != 0;
    updateReceiving(client);
    updateTimers(client);
}

void Server::unsubscribe(Client &client, uint32_t id)
{
    const auto it = client.subscriptions.find(id);
    if (it == client.subscriptions.end()) {
        queue(client, socketcand::error("no subscription for that identifier"));
        return;
    }
    client.throttled -= it->second.throttleUs != 0;
    client.subscriptions.erase(it);
    tableEntries_--;
    updateReceiving(client);
    updateTimers(client);
}

Server::Bus *Server::busNamed(const std::string &name)
{
    for (auto &b : buses_)
        if (b->name == name)
            return b.get();
    return nullptr;
}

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
}

void Server::deliver(Bus &bus, const VcanEvent &event, uint64_t ticksNow)
{
    // An error frame, or a chip state, goes out as SocketCAN's error frame
    // with the classes that the logs give it.
    VcanEvent shown = event;
    if (!errorFrames_.take(event, &shown) && event.tag != VCAN_RX_MSG)
        return;
    const VcanMessage &frame = shown.payload.msg;
    if (frame.flags & VCAN_TXRQ)
        return;
    int sender = 0; // none: the frame came over the bus
    if (frame.flags & VCAN_TX) {
        // Our own frame back: every client of the bus but its sender gets
        // it, as SocketCAN's local loopback does.
        while (!bus.inFlight.empty() && bus.inFlight.front().first != event.tid)
            bus.inFlight.pop_front();
        if (!bus.inFlight.empty()) {
            sender = bus.inFlight.front().second;
            bus.inFlight.pop_front();
        }
        bus.txPackets++;
        bus.txBytes += isDataFrame(frame) ? frame.dlc : 0;
    } else {
        bus.rxPackets++;
        bus.rxBytes += isDataFrame(frame) ? frame.dlc : 0;
    }
    VcanMessage clean = frame;
    clean.flags &= VCAN_ERROR_FRAME | VCAN_REMOTE_FRAME;
    clean.dlc = frametext::dataLength(clean.dlc);
    const uint64_t epochUs = clock_->epochUs(event, ticksNow);
    frameText_.clear(); // printed once, for every client that takes it
    for (Client *c : bus.receivers)
        if (c->id != sender)
            deliverFrame(*c, clean, epochUs, frameText_);
}

void Server::deliverFrame(Client &client, const VcanMessage &frame, uint64_t epochUs, std::string &text)
{
    if (client.mode == Client::Mode::Raw) {
        queueFrame(client, frameText(frame, epochUs, text));
        return;
    }
    if (client.mode != Client::Mode::Bcm || !isDataFrame(frame))
        return;
    auto it = client.subscriptions.find(frame.id);
    if (it == client.subscriptions.end())
        return;
    Subscription &s = it->second;
    if (s.contentFilter && s.seen) {
        bool changed = frame.dlc != s.last.dlc;
        for (int i = 0; i < frame.dlc && !changed; i++)
            changed = ((frame.data[i] ^ s.last.data[i]) & (i < s.mask.dlc ? s.mask.data[i] : 0)) != 0;
        if (!changed)
            return;
    }
    s.seen = true;
    s.last = frame;
    const uint64_t now = nowUs();
    if (s.throttleUs && s.lastSentUs && now - s.lastSentUs < s.throttleUs) {
        s.held = true;
        s.heldFrame = frame;
        s.heldEpochUs = epochUs;
        return;
    }
    s.held = false;
    s.lastSentUs = now;
    queueFrame(client, frameText(frame, epochUs, text));
}

const std::string &Server::frameText(const VcanMessage &frame, uint64_t epochUs, std::string &text)
{
    if (text.empty())
        socketcand::appendFrame(&text, frame, socketcand::Time::fromUs(epochUs));
    return text;
}

void Server::runTimers()
{
    const uint64_t now = nowUs();
    for (auto &c : timed_)
        runClientTimers(*c.second, now);
    closeUnopened(now);
    if (!listening_ && now >= listenAgainUs_)
        listenAgain();
    if (config_.beacon && now >= nextBeaconUs_) {
        sendBeacon();
        nextBeaconUs_ = now + BEACON_PERIOD_US;
    }
}

void Server::runClientTimers(Client &client, uint64_t now)
{
    for (auto &j : client.jobs) {
        Job &job = j.second;
        if (now < job.dueUs)
            continue;
        const NcdStatus status = transmit(client, job.frame);
        if (status != VSUCCESS && hasRoom(client))
            notify(client, notSent(status));
        else if (status != VSUCCESS)
            drop(client, false);
        // A late job goes on from now instead of catching up in a burst.
        job.dueUs += job.periodUs;
        if (job.dueUs <= now)
            job.dueUs = now + job.periodUs;
    }
    for (auto &s : client.subscriptions) {
        Subscription &sub = s.second;
        if (sub.held && now - sub.lastSentUs >= sub.throttleUs) {
            sub.held = false;
            sub.lastSentUs = now;
            if (hasRoom(client))
                queueFrame(client, socketcand::frame(sub.heldFrame, socketcand::Time::fromUs(sub.heldEpochUs)));
            else
                drop(client, true);
        }
    }
    if (client.statPeriodUs && now >= client.statDueUs && client.bus) {
        const Bus &b = *client.bus;
        // What this client lost so far, this message included when it finds
        // no room either.
        if (hasRoom(client))
            notify(client, socketcand::stat(b.rxBytes, b.rxPackets, b.txBytes, b.txPackets,
                                            client.framesDropped + client.repliesDropped));
        else
            drop(client, false);
        client.statDueUs = now + client.statPeriodUs;
    }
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
    const uint64_t since = nowUs() - lastPumpUs_;
    return since >= PUMP_INTERVAL_US ? 0 : PUMP_INTERVAL_US - since;
}

void Server::queue(Client &client, const std::string &message)
{
    if (!enqueue(client, message, CLIENT_QUEUE_BYTES + REPLY_ROOM))
        drop(client, false);
}

void Server::notify(Client &client, const std::string &message)
{
    if (!enqueue(client, message, CLIENT_QUEUE_BYTES))
        drop(client, false);
}

void Server::queueFrame(Client &client, const std::string &message)
{
    if (!enqueue(client, message, CLIENT_QUEUE_BYTES))
        drop(client, true);
}

bool Server::hasRoom(const Client &client) { return client.out.size() < CLIENT_QUEUE_BYTES; }

bool Server::enqueue(Client &client, const std::string &message, size_t limit)
{
    if (client.closed)
        return false;
    const OutputBudget::Room room = budget_.makeRoom(&client.out, message.size(), limit);
    if (room == OutputBudget::Room::OverTotal && !totalFullLogged_) {
        std::fprintf(stderr,
                     "candrv serve: the clients' queues hold %zu MiB together, the most they may: a queue takes "
                     "no more than %zu KiB until they hold less\n",
                     TOTAL_QUEUE_BYTES >> 20, OutputBudget::FLOOR >> 10);
        totalFullLogged_ = true;
    }
    if (room != OutputBudget::Room::Made)
        return false;
    client.out += message;
    markChanged(client);
    return true;
}

void Server::markChanged(Client &client)
{
    if (!client.changed)
        changed_.push_back(&client);
    client.changed = true;
}

void Server::drop(Client &client, bool frame)
{
    (frame ? client.framesDropped : client.repliesDropped)++;
    if (client.dropLogged)
        return;
    client.dropLogged = true;
    std::fprintf(stderr,
                 "candrv serve: %s reads too slowly: what finds no room in its queue is dropped and counted (%s)\n",
                 client.peer.c_str(), client.bus ? client.bus->name.c_str() : "no bus");
}

void Server::flushChanged()
{
    // By index: a client closed here adds nothing, but the list is not
    // walked by iterator while anything may touch it.
    for (size_t i = 0; i < changed_.size(); i++) {
        Client &c = *changed_[i];
        c.changed = false;
        if (c.closed)
            continue;
        flush(c);
        if (c.closed)
            continue;
        budget_.settle(&c.out);
        sockets_->watch(c.socket, c.out.size() < CLIENT_QUEUE_BYTES, !c.out.empty());
    }
    changed_.clear();
    // Said again the next time, once the queues have room again.
    if (budget_.held() < TOTAL_QUEUE_BYTES / 2)
        totalFullLogged_ = false;
}

void Server::flush(Client &client)
{
    if (!net::flush(client.socket, &client.out))
        closeClient(client, "went away");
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

void Server::sendBeacon()
{
    std::vector<std::string> names;
    for (const auto &b : buses_)
        names.push_back(b->name);
    net::sendDatagram(beaconSocket_, config_.beaconAddress, config_.beaconPort,
                      socketcand::beacon("candrv", net::addressText(config_.listenAddress), boundPort_, names));
}

} // namespace candrv
