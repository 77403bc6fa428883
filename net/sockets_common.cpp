// What both socket platforms share: sending what waits, and the
// bookkeeping of a wait's sockets.
#include "sockets.h"

namespace net {

bool flush(Socket s, std::string *pending)
{
    while (!pending->empty()) {
        const long n = send(s, pending->data(), pending->size());
        if (n == FAILED)
            return false;
        if (n == 0)
            return true;
        // A send may take only part: of 256 bytes with 100 taken, 156 stay for the next round.
        pending->erase(0, static_cast<size_t>(n));
    }
    return true;
}

void Waiter::clear()
{
    entries_.clear();
    notifications_.clear();
}

void Waiter::add(Socket s, bool read, bool write) { entries_.push_back({s, read, write, false, false}); }

void Waiter::addNotification(void *handle) { notifications_.push_back(handle); }

// The first entry wins when a socket was added twice; a socket that was not added gives nullptr,
// which readable and writable answer with false.
const Waiter::Entry *Waiter::find(Socket s) const
{
    for (const Entry &e : entries_)
        if (e.socket == s)
            return &e;
    return nullptr;
}

bool Waiter::readable(Socket s) const
{
    const Entry *e = find(s);
    return e && e->readable;
}

bool Waiter::writable(Socket s) const
{
    const Entry *e = find(s);
    return e && e->writable;
}

} // namespace net
