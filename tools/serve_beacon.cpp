// The beacon: the server and its buses, told by UDP broadcast.
#include "serve_state.h"

namespace candrv {

namespace {

constexpr uint64_t BEACON_PERIOD_US = 2000000;

} // namespace

void Server::sendBeacon()
{
    std::vector<std::string> names;
    for (const auto &b : buses_)
        names.push_back(b->name);
    net::sendDatagram(beaconSocket_, config_.beaconAddress, config_.beaconPort,
                      socketcand::beacon("candrv", net::addressText(config_.listenAddress), boundPort_, names));
}

void Server::beaconWhenDue(uint64_t now)
{
    if (now < nextBeaconUs_)
        return;
    sendBeacon();
    nextBeaconUs_ = now + BEACON_PERIOD_US;
}

} // namespace candrv
