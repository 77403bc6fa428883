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

// Resets the simulated driver, loads the default bench and, when `registry`
// is not empty and the file exists, the registry saved there; then opens the
// driver.
void openBench(const std::string &registry);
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

// A port over a channel mask with a receive ring; closed when it goes.
class Port {
public:
    // Asks for init access on every channel of the mask.
    Port(const char *appName, uint32_t mask);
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

// The event as the library renders it (ncdGetEventString).
std::string eventLine(const VcanEvent &event);

// Columns padded to their widest cell, two blanks apart.
void printTable(const std::vector<std::vector<std::string>> &rows);

// Strict number parsing for the command line; `what` names the argument.
uint32_t parseNumber(const std::string &text, const std::string &what, int base = 0);

} // namespace candrv
