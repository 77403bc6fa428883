// What every candrv command stands on: the simulated bench brought up in this
// process, the driver configuration read through the public interface, ports
// that close themselves, and the two printed forms of an event.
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
// A command line the tool cannot follow; the usage is shown with it.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws a Failure naming `call` unless `status` is VSUCCESS.
void check(NcdStatus status, const std::string &call);

// The bench file that openBench loads in place of the default bench.
void useBenchFile(const std::string &file);

// Resets the simulated driver, loads the registry saved in `registry` (when
// it is not empty and the file exists), then the bench (the default bench,
// or the file of useBenchFile); then opens the driver.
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

// A frame in can-utils' text form, as a transmit request; a UsageError says
// what is wrong with it.
VcanEvent parseFrame(const std::string &text);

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

// Event times on one time base. It resets the clocks of every open port
// together (ncdResetClock), so that a frame has one time on every channel
// that saw it, and counts from that moment on the epoch's scale (candump's
// time base), past the 32-bit wrap of the time stamps.
class EventClock {
public:
    explicit EventClock(const Port &port);
    // Microseconds since the epoch. Events come in time order.
    uint64_t epochUs(const VcanEvent &event);
    // The same for a time stamp (10 us units since the reset).
    uint64_t epochUs(uint32_t timeStamp);

private:
    uint64_t resetUs_;
    uint64_t wraps_ = 0;
    uint32_t last_ = 0;
};

// The event as the library renders it (ncdGetEventString).
std::string eventLine(const VcanEvent &event);

// The channel table as candrv list prints it, each row after `indent`.
void printChannelTable(const std::vector<Channel> &channels, const std::string &indent);
// "tseg1 4, tseg2 3, sjw 1, sam 1, 8 quanta, sample point 62 %".
std::string bitTimingText(const VcanChipParams &bt);

// A measurement through the dv exports, on the open bench's virtual clock
// (candrv measure): the host's events as table rows under a header row, and
// their count by kind.
struct MeasureSummary {
    uint32_t received = 0, transmitted = 0, requests = 0, errorFrames = 0, chipStates = 0, statistics = 0,
             ticks = 0, overruns = 0, unknown = 0;
};
struct Measurement {
    std::vector<std::vector<std::string>> table;
    MeasureSummary summary;
};
Measurement runMeasurement(bool extended);

// Columns padded to their widest cell, two blanks apart.
void printTable(const std::vector<std::vector<std::string>> &rows);

// Prints `help` and returns true when the arguments ask for it (--help, -h).
bool helpAsked(const std::vector<std::string> &args, const char *help);
// The value of the option at args[i] (args[i + 1]); moves i past it.
const std::string &optionValue(const std::vector<std::string> &args, size_t &i);

// Ctrl-C ends a run that watches interrupted() instead of the process.
void catchInterrupt();
bool interrupted();

// A decimal number above 0 (at most a million) for option `what`.
double parsePositive(const std::string &text, const std::string &what);
// Strict number parsing for the command line; `what` names the argument.
uint32_t parseNumber(const std::string &text, const std::string &what, int base = 0);

} // namespace candrv
