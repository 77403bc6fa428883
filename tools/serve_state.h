// candrv serve's own records, shared by the files of the server: a bus, a
// client, a cyclic job and a subscription, and the bounds and small helpers
// that more than one of those files needs.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "serve_server.h"

namespace candrv {

// Output waiting for a client: frames and the server's own messages beyond
// it are dropped and counted, and a client that reads nothing is not read
// from either. Replies to what it sent before that may take REPLY_ROOM
// more.
constexpr size_t CLIENT_QUEUE_BYTES = 256 * 1024;
constexpr size_t REPLY_ROOM = 64 * 1024;
// The output of every client together, beyond what each may always hold
// (OutputBudget::FLOOR).
constexpr size_t TOTAL_QUEUE_BYTES = 64 * 1024 * 1024;

inline uint64_t nowUs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

inline std::string statusText(NcdStatus status) { return ncdGetErrorString(status); }

inline std::string notSent(NcdStatus status)
{
    return socketcand::error("the frame is not sent: " + statusText(status));
}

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
    // A frame that found its bus's transmit queue full waits for room, and
    // nothing after it is read: TCP holds the client back to its bus's pace.
    bool sendHeld = false;
    VcanMessage heldFrame{};
};

} // namespace candrv
