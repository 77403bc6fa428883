// A frame's way from one process to another and back, one at a time, beside
// the transport's floor in the same run: TCP on 127.0.0.1 with no delay, 16
// bytes answered by a thread of another connection's end, and two raw
// clients of one served bus, the second answering each frame of the first.
// One way is half a round trip, from the send to the answer's arrival.
#pragma once

#include <cstdint>
#include <string>

namespace roundtrip {

struct Result {
    std::string error; // empty when the run went through
    double medianUs = 0, p99Us = 0;
};

// The floor: `rounds` round trips of 16 bytes over TCP on 127.0.0.1.
Result tcpFloor(uint32_t rounds);

// `rounds` frames there and back between two raw clients of can0 of the
// server listening on 127.0.0.1:port.
Result servedRawClients(uint16_t port, uint32_t rounds);

} // namespace roundtrip
