// IPv4 addresses as numbers and as text.
#include "address.h"

namespace net {

bool parseAddress(const std::string &host, uint32_t *address)
{
    const std::string text = host == "localhost" ? "127.0.0.1" : host;
    uint32_t value = 0;
    size_t pos = 0;
    for (int part = 0; part < 4; part++) {
        size_t digits = 0;
        uint32_t n = 0;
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

} // namespace net
