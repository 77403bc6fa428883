// What every candrv command stands on: the simulated bench brought up in this
// process, the driver configuration read through the public interface, and
// ports, real-time mode and event clocks that each end with their scope.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "ncd.h"

namespace candrv {

// A failure to report and stop on: the text names the call that failed.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws a Failure naming `call` unless `status` is VSUCCESS.
void check(NcdStatus status, const std::string &call);

// The bench file that openBench loads in place of the default bench.
void useBenchFile(const std::string &file);

// Resets the simulated driver, loads the registry saved in `registry` (when
// it is not empty and the file exists), then the bench (the file of
// useBenchFile, else the one a host of the library gets: the file that
// MIRVAK_PELLOX_BENCH names, else the default bench); then opens the driver.
void openBench(const std::string &registry);
// Whether the run is on the default bench.
bool onDefaultBench();
void saveRegistry(const std::string &registry);

struct Channel {
    uint32_t index;
    uint32_t mask;
    std::string name;
    uint32_t hwType, hwIndex, hwChannel;
    uint32_t transceiverType;
    VcanChipParams chipParams;
};
// The channels of ncdGetDriverConfig, asked for twice (count, then entries).
std::vector<Channel> driverChannels();
// The channel of a table index, or a Failure that says which indexes exist.
Channel channelAt(const std::vector<Channel> &channels, uint32_t index);
// The mask of all the channels.
uint32_t maskOf(const std::vector<Channel> &channels);
// The mask of the channels at `indexes`; a Failure, as channelAt's, for an
// index the bench lacks.
uint32_t maskOf(const std::vector<Channel> &channels, const std::vector<uint32_t> &indexes);
// The channels of a mask.
std::vector<Channel> channelsIn(const std::vector<Channel> &channels, uint32_t mask);
// The simulated bus the channel is on, or -1 when the driver shows none.
int busOf(const Channel &channel);

// A port over a channel mask with a receive ring; closed when it goes.
class Port {
public:
    // Asks for init access on every channel of the mask, unless askInit is
    // false; a queue size of 0 leaves the driver's own.
    Port(const char *appName, uint32_t mask, int32_t queueSize = 0, bool askInit = true);
    ~Port();
    Port(const Port &) = delete;
    Port &operator=(const Port &) = delete;

    int32_t handle() const { return handle_; }
    uint32_t mask() const { return mask_; }
    uint32_t initGranted() const { return permission_; }
    // Every event waiting in the ring, in order.
    std::vector<VcanEvent> drain();

private:
    int32_t handle_ = -1;
    uint32_t mask_;
    uint32_t permission_ = 0;
};

// Transmits the frame on the channels of the mask, waiting while their
// transmit queue is full (the bus is busy, or its server reads slowly), until
// Ctrl-C or for at most `waitMs` (0: no limit); a Failure for any other
// refusal, or for a queue still full after the wait.
void transmit(const Port &port, uint32_t mask, const VcanEvent &frame, uint32_t waitMs = 0);

// Every event until the echoes of `echoes` frames sent have come (they come
// when a frame has crossed the wire), for at most a second of the bench's
// time, or until a channel reports error passive or bus-off: an
// unacknowledged frame never echoes. `missing`: the echoes that did not come.
std::vector<VcanEvent> awaitEchoes(Port &port, size_t echoes, size_t *missing);
// After awaitEchoes: frames sent without their echo never went out, and go
// as the port closes. Says so on standard error, when there are any, as
// "candrv COMMAND: N frames never went out ..."; whether there were.
bool reportUnsent(const char *command, size_t unsent);
// A frame or error frame that a channel of the port sent, back from the bus.
inline bool isEcho(const VcanEvent &e) { return e.tag == VCAN_RX_MSG && (e.payload.msg.flags & VCAN_TX); }
// The echoes among the events.
size_t echoesIn(const std::vector<VcanEvent> &events);

// The simulated driver in real time (its own thread sends the nodes'
// traffic) while this lives, when `on`; else it stays on its virtual clock.
// Back to the virtual clock when it goes, also when a command throws.
// Within another one's time in real time, it leaves that to the other.
class RealTime {
public:
    explicit RealTime(bool on);
    ~RealTime();
    RealTime(const RealTime &) = delete;
    RealTime &operator=(const RealTime &) = delete;

private:
    bool on_;
};

// Event times on one time base. It resets the clocks of every open port
// together (ncdResetClock), so that a frame has one time on every channel
// that saw it, and counts from that moment: on the epoch's scale (candump's
// time base), or from 0 for a run on the virtual clock, whose logs are then
// the same on every run. Time stamps are unwrapped into 64 bits by the
// driver's clock, so that no gap between two events is too long.
class EventClock {
public:
    EventClock(const Port &port, bool virtualTime);
    // Microseconds on the time base, of an event received just now.
    uint64_t epochUs(const VcanEvent &event) const { return epochUs(event, ticksNow()); }
    // The same with a reading of the driver's clock taken within hours of
    // the event, before or after it: one reading serves many events (each
    // reading takes the driver's lock).
    uint64_t ticksNow() const;
    uint64_t epochUs(const VcanEvent &event, uint64_t ticksNow) const;

private:
    uint64_t baseUs_;
    uint64_t resetAtUs_; // the driver's clock at the reset
};

// Ctrl-C ends a run that watches interrupted() instead of the process.
void catchInterrupt();
bool interrupted();

} // namespace candrv
