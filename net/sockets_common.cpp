// What both socket platforms share: IPv4 addresses as text, sending what
// waits, and the bookkeeping of a wait's sockets.
#include "sockets.h"

namespace net {

bool parseAddress(const std::string &host, uint32_t *address)
{
    const std::string text = host == "localhost" ? "127.0.0.1" : host;
    uint32_t value = 0;
    size_t pos = 0;
    for (int part = 0; part < 4; part++) {
        size_t digits = 0;
        uint32_t n = 0;
        // Three digits at most keep n below 1000, so it cannot overflow; a fourth digit stays
        // unread and fails the test for a dot or the end.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 3) {
            n = n * 10 + static_cast<uint32_t>(text[pos++] - '0');
            digits++;
        }
        if (digits == 0 || n > 255)
            return false;
        value = value << 8 | n;
        if (part < 3 && (pos >= text.size() || text[pos++] != '.'))
            return false;
    }
    if (pos != text.size())
        return false;
    *address = value;
    return true;
}

bool isLoopback(uint32_t address) { return (address >> 24) == 127; }

std::string addressText(uint32_t address)
{
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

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
