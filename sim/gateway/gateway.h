// The gateway as the bench loader sees it: a bench bus joined to a bus of a
// socketcand server, and the count of the buses a server opens. The
// driver's side of the gateway is the seam (gateway_seam.h). Called without
// the driver's lock: each connects, within a bounded time.
#pragma once

#include <cstdint>
#include <string>

namespace simdrv {

struct ServerBus {
    uint32_t address;
    uint16_t port;
    std::string name; // the server's name of the bus
};

bool joinBus(int bus, const ServerBus &server, std::string *error);

// How many buses the server opens of can0, can1, ..., at most `most`,
// asked until the deadline; 0 where the server does not answer.
int countServerBuses(uint32_t address, uint16_t port, int most, int ms);

} // namespace simdrv
