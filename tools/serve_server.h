// candrv serve: the channels of the channel table over the socketcand
// protocol. A host like any other: it opens, sets, sends and receives
// through the public ncd interface. One thing is not public: the events'
// time stamps become wall-clock time through EventClock, which reads the
// simulated driver's clock and its tick, since the interface gives neither
// a reading of the kernel driver's clock nor its unit. candrv is built on
// the simulated builds only, and serves the simulated bench (and the buses
// of a bench joined to another server).
//
// A served bus is one channel, "can<index>". One port over every channel
// of the table carries them all, since the library has fewer ports than a
// table has channels: it opens with the first client of any bus and closes
// when the last client leaves, and each channel is activated while its bus
// has clients. One thread: the loop waits on the sockets, the port's
// notification handle and the next timer together, and each turn does the
// work of what is ready, never of every connection.
//
// Every client's output has a bound, and all of them together another (see
// serve_state.h); what a bound refuses is counted, in the client's
// < stat > and in the line the server logs when it leaves.
//
// The files of the server, as the protocol's states divide it:
// serve_server.cpp the loop, the port's life and the connections';
// serve_raw_mode.cpp a client without a bus, raw mode and the frames to
// the clients; serve_bcm.cpp BCM jobs, subscriptions and throttles;
// serve_control.cpp control mode and the bus settings; serve_beacon.cpp the
// beacon; serve_output.cpp each client's output within its bounds.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/socketcand.h"
#include "net/server_sockets.h"
#include "output_budget.h"
#include "session.h"
#include "socketcan_errors.h"

namespace candrv {

struct ServeConfig {
    uint32_t listenAddress = 0x7F000001; // 127.0.0.1
    uint16_t listenPort = socketcand::DEFAULT_PORT;
    bool beacon = false;
    uint32_t beaconAddress = 0;
    uint16_t beaconPort = socketcand::BEACON_PORT;
    bool readOnly = false;
    // Connections served at once; one more is refused with an error.
    size_t maxClients = 4096;
    // A connection that has opened no bus this long after it came is
    // closed; 0: never.
    uint32_t openTimeoutSeconds = 60;
};

class Server {
public:
    Server(const ServeConfig &config, const std::vector<Channel> &channels);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Listens, prints the ready line, serves until a stop signal; closes
    // every port and connection on the way out. A Failure when it cannot
    // listen.
    void run();

private:
    struct Bus;
    struct Client;
    struct Job;
    struct Subscription;

    void acceptClients();
    // The client's open time-out, counted from now.
    void awaitOpen(const Client &client);
    // A connection beyond the cap: told why, and closed.
    void refuse(net::Socket s, const std::string &peer);
    // The listener rests until a client leaves, or a while at most.
    void pauseListening(const std::string &why);
    void listenAgain();
    void readClient(Client &client);
    // The messages the client's reader holds, in order, until one waits.
    void takeMessages(Client &client);
    // A frame that found its bus's transmit queue full, kept for another try.
    void holdSend(Client &client, const VcanMessage &frame);
    // The held frames tried again, once the port has given events back.
    void retryHeldSends();
    void handle(Client &client, const std::string &body);
    void handleNoBus(Client &client, const socketcand::Message &m);
    void handleOpenBus(Client &client, const socketcand::Message &m);
    // The commands of BCM mode: cyclic jobs and subscriptions.
    void handleBcm(Client &client, const socketcand::Message &m);
    void setBitTiming(Client &client, Bus &bus, const socketcand::Message &m);
    void setControlMode(Client &client, Bus &bus, const socketcand::Message &m);
    void setStatistics(Client &client, const socketcand::Message &m);
    NcdStatus transmit(Client &client, const VcanMessage &frame);
    void addJob(Client &client, const socketcand::Message &m);
    void subscribe(Client &client, const socketcand::Message &m);
    void unsubscribe(Client &client, uint32_t id);

    Bus *busNamed(const std::string &name);
    // Takes the bus for the client (its channel is activated with the first
    // client); false, with an error queued, when it cannot be.
    bool takeBus(Client &client, Bus &bus);
    bool openPort(Client &client, const Bus &bus);
    void closePort();
    void leaveBus(Client &client);
    // Whether the client is among its bus's receivers of frames, and among
    // the clients with timers, as its mode, subscriptions, jobs and
    // statistics now say.
    void updateReceiving(Client &client);
    void updateTimers(Client &client);
    // Every event waiting in the port, to the clients.
    void pumpBuses();
    void deliver(Bus &bus, const VcanEvent &event, uint64_t ticksNow);
    void deliverFrame(Client &client, const VcanMessage &frame, uint64_t epochUs, std::string &text);
    // A data frame to a BCM client, as its subscription to the id says.
    void deliverSubscribed(Client &client, const VcanMessage &frame, uint64_t epochUs, std::string &text);
    // The frame's message: `text` once printed, else printed into it.
    static const std::string &frameText(const VcanMessage &frame, uint64_t epochUs, std::string &text);
    void runTimers();
    void runClientTimers(Client &client, uint64_t now);
    // A control-mode client's < stat >, when its period is up.
    void reportStatistics(Client &client, uint64_t now);
    // Connections that opened no bus in time, closed.
    void closeUnopened(uint64_t now);
    // The wait's end: the next job, throttle, statistics, time-out or
    // beacon, and the pump's turn when it is pumpInUs away.
    int nextTimeoutMs(uint64_t pumpInUs);
    // How long until the port's notification is waited on again (0: now).
    uint64_t pumpDueInUs() const;

    // Output, each kind within its bound: a reply to the client's command,
    // a message of the server's own (statistics, a cyclic job's failure),
    // a frame. What does not fit is counted, not queued.
    void queue(Client &client, const std::string &message);
    void notify(Client &client, const std::string &message);
    void queueFrame(Client &client, const std::string &message);
    // Whether a message of the server's own or a frame would find room.
    static bool hasRoom(const Client &client);
    bool enqueue(Client &client, const std::string &message, size_t limit);
    // A message that found no room: a frame, or one of the server's.
    void drop(Client &client, bool frame);
    // For flushChanged: the client's output changed, or its socket has room.
    void markChanged(Client &client);
    // Sends what waits for every client whose output changed, and watches
    // each for what it now needs.
    void flushChanged();
    void flush(Client &client);
    void closeClient(Client &client, const char *why);
    void eraseClosed();
    void beaconWhenDue(uint64_t now);
    void sendBeacon();

    ServeConfig config_;
    std::vector<std::unique_ptr<Bus>> buses_;
    Bus *busOfChannel_[32] = {};                     // by table index, as events name it
    std::map<int, std::unique_ptr<Client>> clients_; // by id, in the order they came
    std::unordered_map<net::Socket, Client *> clientOfSocket_;
    std::vector<Client *> changed_;                 // output or interest changed this turn
    std::map<int, Client *> timed_;                 // with jobs, subscriptions or statistics
    std::vector<int> closed_;                       // closed this turn, erased at its end
    std::vector<Client *> held_;                    // with a frame held, in the order they came
    int messagesSincePump_ = 0;                     // the clients' messages handled since the last look
    std::deque<std::pair<uint64_t, int>> unopened_; // (deadline, id), in the order they came
    OutputBudget budget_;
    uint32_t channelsMask_ = 0;
    std::unique_ptr<Port> port_;
    void *notification_ = nullptr; // signalled when events wait in the port
    int activeBuses_ = 0;
    std::unique_ptr<EventClock> clock_;
    SocketCanErrors errorFrames_;               // the channels' chip states, for their error frames
    uint64_t clockTicks_ = 0, clockReadUs_ = 0; // the driver's clock, last read
    uint64_t lastPumpUs_ = 0;
    // Frames queued for the clients since sendsSinceUs_; whether the port's
    // looks are spaced to take batches, as their rate said at the last look.
    uint64_t framesSent_ = 0, sendsSinceUs_ = 0;
    bool batching_ = false;
    std::string frameText_; // the message of the frame being delivered
    std::unique_ptr<net::SocketSet> sockets_;
    net::Socket listener_ = net::NO_SOCKET;
    bool listening_ = true;
    bool pauseLogged_ = false;
    uint64_t listenAgainUs_ = 0;
    uint64_t refused_ = 0; // connections beyond the cap
    bool totalFullLogged_ = false;
    size_t tableEntries_ = 0; // cyclic jobs and subscriptions of every client
    net::Socket beaconSocket_ = net::NO_SOCKET;
    uint16_t boundPort_ = 0;
    uint64_t nextBeaconUs_ = 0;
    int nextClientId_ = 1;
};

} // namespace candrv
