// A client's output, each kind within its bound, and its sending.
#include "serve_state.h"

#include <cstdio>

namespace candrv {

// Keeps one output string per client and bounds what may wait in it. Replies may run REPLY_ROOM
// past CLIENT_QUEUE_BYTES, while notices and frames stop at that limit; what finds no room is
// counted as dropped. Queueing itself sends nothing: accepted text puts the client on changed_,
// and flushChanged later sends it, settles the budget and renews the socket's watch.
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
    framesSent_++;
    if (!enqueue(client, message, CLIENT_QUEUE_BYTES))
        drop(client, true);
}

bool Server::hasRoom(const Client &client) { return client.out.size() < CLIENT_QUEUE_BYTES; }

// All or nothing: a message that finds no room leaves the queue as it was, so the client never
// gets a cut-off one.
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
    // However many messages a turn brings, the flag keeps the client on the list once.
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
        // Cleared before the flush, so that a later change can list the client again.
        c.changed = false;
        if (c.closed)
            continue;
        flush(c);
        // A failed send closes the client, which releases its budget and forgets its socket;
        // neither may be touched after that.
        if (c.closed)
            continue;
        budget_.settle(&c.out);
        // A full queue or a held send stops the reading.
        sockets_->watch(c.socket, c.out.size() < CLIENT_QUEUE_BYTES && !c.sendHeld, !c.out.empty());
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

} // namespace candrv
