// BCM mode: cyclic jobs, subscriptions and their throttles.
#include "serve_state.h"

namespace candrv {

namespace {

// Cyclic jobs and subscriptions of one client (more than a bus can carry),
// and of every client together: some 30 MiB.
constexpr size_t MAX_JOBS = 256;
constexpr size_t MAX_SUBSCRIPTIONS = 2048;
// Jobs and subscriptions count alike. A client with both tables full holds 256 + 2048 = 2304
// entries, so 113 such clients fit and a 114th meets this limit before its own.
constexpr size_t MAX_TABLE_ENTRIES = 256 * 1024;
// Cyclic jobs no faster than this.
constexpr uint64_t SHORTEST_PERIOD_US = 1000;

// Why a client's table of `size` entries (`most` at most) takes no new one
// while every client's tables hold `entries`; empty when it does.
std::string noRoom(size_t size, size_t most, const char *what, size_t entries)
{
    // Asked before the insertion, hence >=: with 256 jobs in the table, the 257th is refused.
    if (size >= most)
        return "a client has at most " + std::to_string(most) + " " + what;
    if (entries >= MAX_TABLE_ENTRIES)
        return "the server holds at most " + std::to_string(MAX_TABLE_ENTRIES) +
               " cyclic jobs and subscriptions of all its clients together";
    return "";
}

} // namespace

// Carries out one command of a client in BCM mode. Both tables are keyed by the frame's
// identifier, and tableEntries_ must equal the entries of all clients' tables together, so each
// insertion and removal adjusts it. Other commands are passed over without an answer.
void Server::handleBcm(Client &client, const socketcand::Message &m)
{
    using socketcand::Command;
    switch (m.command) {
    case Command::Add: addJob(client, m); return;
    case Command::Update: {
        auto job = client.jobs.find(m.frame.id);
        if (job == client.jobs.end()) {
            queue(client, socketcand::error("no cyclic job for that identifier: add one first"));
            return;
        }
        // Only the frame changes. Period and due time stay, so the job keeps its beat and the
        // timers need no update.
        job->second.frame = m.frame;
        return;
    }
    case Command::Delete:
        // The count drops only when an entry really went; otherwise repeated deletes of an unknown
        // identifier would wear down the shared total.
        if (client.jobs.erase(m.frame.id) == 0)
            queue(client, socketcand::error("no cyclic job for that identifier"));
        else
            tableEntries_--;
        updateTimers(client);
        return;
    case Command::Subscribe:
    case Command::Filter: subscribe(client, m); return;
    case Command::Unsubscribe: unsubscribe(client, m.frame.id); return;
    default: return;
    }
}

void Server::addJob(Client &client, const socketcand::Message &m)
{
    const uint64_t period = m.time.totalUs();
    if (period < SHORTEST_PERIOD_US) {
        queue(client, socketcand::error("the period of a cyclic job is at least 1 ms"));
        return;
    }
    // A job that replaces one with the same identifier takes no new entry, so it is accepted even
    // when the tables are full.
    if (!client.jobs.count(m.frame.id)) {
        const std::string why = noRoom(client.jobs.size(), MAX_JOBS, "cyclic jobs", tableEntries_);
        if (!why.empty()) {
            queue(client, socketcand::error(why));
            return;
        }
        tableEntries_++;
    }
    // The first frame goes out one full period from now, not at once; adding a job again restarts
    // its period.
    client.jobs[m.frame.id] = Job{m.frame, period, nowUs() + period};
    updateTimers(client);
}

void Server::subscribe(Client &client, const socketcand::Message &m)
{
    const auto old = client.subscriptions.find(m.frame.id);
    if (old != client.subscriptions.end()) {
        // client.throttled counts the subscriptions with a throttle. The old one is taken off here
        // and the new one added below, so replacing a throttle of 100 ms by none lowers the count
        // by 1.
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
    // Replaces the old subscription whole: its last frame, its last send time and any frame it
    // held back do not carry over.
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
    // Read before the erase, which makes the iterator invalid.
    client.throttled -= it->second.throttleUs != 0;
    client.subscriptions.erase(it);
    tableEntries_--;
    updateReceiving(client);
    updateTimers(client);
}

void Server::deliverSubscribed(Client &client, const VcanMessage &frame, uint64_t epochUs, std::string &text)
{
    auto it = client.subscriptions.find(frame.id);
    if (it == client.subscriptions.end())
        return;
    Subscription &s = it->second;
    // The first frame passes whatever it holds, as there is nothing to compare it with. Later ones
    // are compared with the last frame that passed this filter, even if the throttle then held
    // that one back.
    if (s.contentFilter && s.seen) {
        bool changed = frame.dlc != s.last.dlc;
        // Only bits set in the mask count, and bytes beyond the mask's length are ignored. With
        // mask F0, a change from 12 to 13 gives 01 & F0 = 0 and is dropped; from 12 to 22 gives 30
        // and passes.
        for (int i = 0; i < frame.dlc && !changed; i++)
            changed = ((frame.data[i] ^ s.last.data[i]) & (i < s.mask.dlc ? s.mask.data[i] : 0)) != 0;
        if (!changed)
            return;
    }
    s.seen = true;
    s.last = frame;
    const uint64_t now = nowUs();
    // A lastSentUs of 0 means nothing was sent yet. With a throttle of 100 ms, frames 30 and 60 ms
    // after a send are both held, the second in place of the first, and runClientTimers sends it
    // once the 100 ms are over.
    if (s.throttleUs && s.lastSentUs && now - s.lastSentUs < s.throttleUs) {
        s.held = true;
        s.heldFrame = frame;
        s.heldEpochUs = epochUs;
        return;
    }
    // A frame still held is older than this one and is given up, or it would go out after it.
    s.held = false;
    s.lastSentUs = now;
    queueFrame(client, frameText(frame, epochUs, text));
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
        // With a period of 10 ms and a job due at 100 ms, a run at 104 ms sets 110 and keeps the
        // beat; a run at 125 ms finds 110 already past and sets 135.
        if (job.dueUs <= now)
            job.dueUs = now + job.periodUs;
    }
    for (auto &s : client.subscriptions) {
        Subscription &sub = s.second;
        if (sub.held && now - sub.lastSentUs >= sub.throttleUs) {
            sub.held = false;
            // Set whether or not the client has room: a frame dropped below is not tried again,
            // and the throttle starts anew.
            sub.lastSentUs = now;
            // The text carries the time stored with the frame when it was held, not the time of
            // this late send.
            if (hasRoom(client))
                queueFrame(client, socketcand::frame(sub.heldFrame, socketcand::Time::fromUs(sub.heldEpochUs)));
            else
                drop(client, true);
        }
    }
    reportStatistics(client, now);
}

} // namespace candrv
