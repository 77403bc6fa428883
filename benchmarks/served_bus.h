// candrv serve at the physical limit: the server run as its own process on a
// bench whose buses carry back-to-back shortest frames, raw-mode clients of
// our own on 127.0.0.1, and what they see. A frame lost anywhere between the
// bus and a client shows as a gap in the frames' time stamps, since every
// bus's node sends exactly one frame each FRAME_PERIOD_US.
#pragma once

#include <cstdint>
#include <string>

namespace servedbus {

// 1 Mbit/s over the 47 bits of the shortest classic frame.
constexpr uint32_t FRAME_PERIOD_US = 47;
constexpr double FRAMES_PER_SECOND = 1e6 / FRAME_PERIOD_US;

struct Load {
    int buses;         // can0 ... can<buses - 1>
    int clientsPerBus; // that read as fast as they can
    bool slowClient;   // one more on can0, that reads too slowly
    double seconds;    // of frames each fast client counts
};

struct Result {
    std::string error; // empty when the run went through
    uint64_t framesPerClient = 0;
    uint64_t delivered = 0; // frames counted, over every fast client
    uint64_t lost = 0;      // gaps in what the fast clients counted
    // The rate of every fast client, from its first counted frame's arrival
    // to its last one's, added up.
    double framesPerSecond = 0;
    double wallSeconds = 0;                      // from the start of the count until every fast client has its frames
    double serverCpuSeconds = 0;                 // of the server's own thread, over the wall time
    double driverCpuSeconds = 0;                 // of the simulated driver's threads, which carry the buses
    double latencyMedianUs = 0, latency99Us = 0; // from the frame's time stamp to its arrival
    // The slow client: frames it got, the gaps among them, and the frames its
    // statistics say the server dropped for it.
    uint64_t slowReceived = 0, slowGaps = 0, slowDropped = 0;
};

// Serves `benchFile` with `candrv` and runs the load against it.
Result run(const std::string &candrv, const std::string &benchFile, const Load &load);

// Idle connections beside one reader: a client's cyclic job puts a frame on
// the bus every IDLE_FRAME_PERIOD_US, a raw client reads them, and `idle`
// more clients have opened the bus in BCM mode and ask for nothing.
constexpr uint32_t IDLE_FRAME_PERIOD_US = 1000;

struct IdleLoad {
    int idle;
    double seconds; // of frames read
};

struct IdleResult {
    std::string error;
    double wallSeconds = 0, serverCpuSeconds = 0; // while the reader counts
    uint64_t frames = 0;                          // the reader got, after the warm-up
};

IdleResult idle(const std::string &candrv, const std::string &benchFile, const IdleLoad &load);

} // namespace servedbus
