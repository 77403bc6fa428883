// Buses shared between processes at load: candrv serve on one bus, two
// library hosts in processes of their own joined to it (their bench is the
// server's, MIRVAK_PELLOX_BENCH=socketcand://...), sending each other
// numbered frames as fast as they may, and, when asked, python-can's
// socketcand client on the same bus, which must see every frame too.
#pragma once

#include <cstdint>
#include <string>

namespace sharedbus {

struct Programs {
    std::string candrv, host, benchFile; // the server, the hosts, the server's bench
    std::string python, listener;        // python-can's interpreter and the listener's script
};

struct Load {
    uint32_t frames; // each way
    // How far a host may run ahead of what its readers have taken: 1 sends
    // each frame alone, for the latency of one; more keeps the way full.
    uint32_t window;
    bool pythonCan; // the listener on the bus as well
};

struct Result {
    std::string error; // empty when the run went through
    // Over both hosts: the other's frames they got, and those missing, seen
    // twice, or seen after a later one.
    uint64_t received = 0, lost = 0, duplicated = 0, reordered = 0;
    uint64_t listenerSeen = 0, listenerLost = 0, listenerDuplicated = 0, listenerReordered = 0;
    double wallSeconds = 0;     // from the first host's start to the last one's last frame
    double framesPerSecond = 0; // both ways together, over the wall time
    // From a frame's ncdTransmit in one host to its ncdReceive in the other.
    double latencyMedianUs = 0, latency99Us = 0;
};

Result exchange(const Programs &programs, const Load &load);

} // namespace sharedbus
