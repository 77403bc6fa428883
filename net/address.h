// IPv4 addresses as numbers and as text: no socket needed.
#pragma once

#include <cstdint>
#include <string>

namespace net {

// A numeric IPv4 address, or "localhost".
bool parseAddress(const std::string &host, uint32_t *address);
bool isLoopback(uint32_t address);
std::string addressText(uint32_t address);

} // namespace net
