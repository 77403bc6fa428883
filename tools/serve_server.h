// candrv serve: the channels of the channel table over the socketcand
// protocol. A host like any other: it reaches the channels through the
// public ncd interface only, so the same server serves the simulated bench
// and real hardware.
//
// A served bus is one channel, "can<index>". One port over every channel
// of the table carries them all, since the library has fewer ports than a
// table has channels: it opens with the first client of any bus and closes
// when the last client leaves, and each channel is activated while its bus
// has clients. One thread: the loop waits on the sockets, the port's
// notification handle and the next timer together.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/socketcand.h"
#include "net/sockets.h"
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
    void readClient(Client &client);
    void handle(Client &client, const std::string &body);
    void handleNoBus(Client &client, const socketcand::Message &m);
    void handleOpenBus(Client &client, const socketcand::Message &m);
    void setBitTiming(Client &client, Bus &bus, const socketcand::Message &m);
    void setControlMode(Client &client, Bus &bus, const socketcand::Message &m);
    void transmit(Client &client, const VcanMessage &frame);
    void addJob(Client &client, const socketcand::Message &m);
    void subscribe(Client &client, const socketcand::Message &m);

    Bus *busNamed(const std::string &name);
    // Takes the bus for the client (its channel is activated with the first
    // client); false, with an error queued, when it cannot be.
    bool takeBus(Client &client, Bus &bus);
    bool openPort(Client &client, const Bus &bus);
    void closePort();
    void leaveBus(Client &client);
    // Every event waiting in the port, to the clients.
    void pumpBuses();
    void deliver(Bus &bus, const VcanEvent &event, uint64_t ticksNow);
    void deliverFrame(Client &client, const VcanMessage &frame, uint64_t epochUs, std::string &text);
    // The frame's message: `text` once printed, else printed into it.
    static const std::string &frameText(const VcanMessage &frame, uint64_t epochUs, std::string &text);
    void runTimers();
    // The wait's end: the next job, throttle, statistics or beacon, and the
    // pump's turn when it is pumpInUs away.
    int nextTimeoutMs(uint64_t pumpInUs);
    // How long until the port's notification is waited on again (0: now).
    uint64_t pumpDueInUs() const;
    void flush(Client &client);
    void queue(Client &client, const std::string &message);
    void queueFrame(Client &client, const std::string &message);
    void closeClient(Client &client, const char *why);
    void sendBeacon();

    ServeConfig config_;
    std::vector<std::unique_ptr<Bus>> buses_;
    Bus *busOfChannel_[32] = {}; // by table index, as events name it
    std::vector<std::unique_ptr<Client>> clients_;
    uint32_t channelsMask_ = 0;
    std::unique_ptr<Port> port_;
    void *notification_ = nullptr; // signalled when events wait in the port
    int activeBuses_ = 0;
    std::unique_ptr<EventClock> clock_;
    SocketCanErrors errorFrames_;               // the channels' chip states, for their error frames
    uint64_t clockTicks_ = 0, clockReadUs_ = 0; // the driver's clock, last read
    uint64_t lastPumpUs_ = 0;
    std::string frameText_; // the message of the frame being delivered
    net::Socket listener_ = net::NO_SOCKET;
    net::Socket beaconSocket_ = net::NO_SOCKET;
    uint16_t boundPort_ = 0;
    uint64_t nextBeaconUs_ = 0;
    int nextClientId_ = 1;
};

} // namespace candrv
