// Error frames in SocketCAN's form, as candump, python-can and Wireshark know
// them: what the logs, the captures and candrv serve write. A SocketCAN driver
// sends an error frame for each bus error and another for each change of the
// controller's state; the library gives the first as an error frame and the
// second as a chip state, and both become error frames here. Each keeps the
// bus-error class, by which python-can tells an error frame from a frame.
#pragma once

#include <array>
#include <string>

#include "vcan_records.h"

namespace candrv {

class SocketCanErrors {
public:
    // Whether the event is an error frame or a chip state; *frame is then its
    // SocketCAN form, an error frame of the event's channel and time with the
    // classes in the identifier and the details in its eight data bytes. It
    // says the state of the channel (the chip state's own, or for an error
    // frame the last one its channel gave): bus-off by its class; warning and
    // passive by the controller class, with data[1] saying which counter
    // reached the level; the counters in data[6] and data[7] when not 0. A
    // chip state of error active says the controller is back to it, or that
    // it restarted after a bus-off.
    bool take(const VcanEvent &event, VcanEvent *frame);

private:
    std::array<VcanChipState, 256> states_{}; // the last of each channel index
};

// What candump -e prints beneath an error frame: each of its classes, the
// controller's in braces, and the counters, each line after a tab.
std::string explained(const VcanMessage &errorFrame);

} // namespace candrv
