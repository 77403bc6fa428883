/*
 * Turns a received event into an error frame in SocketCAN's form, and spells such a frame out as
 * text. take passes over ordinary frames and remembers the last chip state of a channel, so that a
 * later error frame there, which brings no state of its own, can still report bus-off, passive,
 * warning and the counters. Events must therefore go through one object in the order they came.
 * explained keeps no state: it reads only the identifier and data bytes 1, 6 and 7.
 */
#include "socketcan_errors.h"

#include <cstring>

#include "text/frame_text.h"

namespace candrv {

namespace {

// The controller bits of SocketCAN's error frame for a counter level.
uint8_t controllerBits(const VcanChipState &s, uint8_t level, uint8_t txBit, uint8_t rxBit)
{
    // With the passive level of 128, a transmit count of 130 and a receive count of 20 give txBit
    // alone.
    const uint8_t bits = static_cast<uint8_t>((s.txErrCnt >= level ? txBit : 0) | (s.rxErrCnt >= level ? rxBit : 0));
    return bits ? bits : static_cast<uint8_t>(txBit | rxBit); // the state without the counter that caused it
}

// The error levels of a CAN controller's counters.
constexpr uint8_t WARNING_LEVEL = 96, PASSIVE_LEVEL = 128;

} // namespace

bool SocketCanErrors::take(const VcanEvent &event, VcanEvent *frame)
{
    const bool chipState = event.tag == VCAN_CHIP_STATE;
    if (!chipState && !frametext::isErrorFrame(event))
        return false;
    // A reference that holds the state before this event until the end of the method: that is how
    // a chip state with none of the three status bits is told as a restart when bus-off came just
    // before it.
    VcanChipState &last = states_[event.chanIndex];
    const VcanChipState s = chipState ? event.payload.chipState : last;
    VcanEvent e = event;
    // Cleared so that data bytes not set below are 0; what is still needed is read from event, not
    // from e.
    std::memset(&e.payload, 0, sizeof e.payload);
    e.tag = VCAN_RX_MSG;
    VcanMessage &m = e.payload.msg;
    // An error frame keeps its own flags (the echo of one this port sent).
    m.flags = chipState ? static_cast<uint8_t>(VCAN_ERROR_FRAME) : event.payload.msg.flags;
    m.id = frametext::ERROR_CLASS_BUSERROR;
    m.dlc = frametext::ERROR_FRAME_LENGTH;
    if (s.busStatus & VCAN_BUSOFF) {
        m.id |= frametext::ERROR_CLASS_BUSOFF;
    } else if (s.busStatus & VCAN_PASSIVE) {
        m.id |= frametext::ERROR_CLASS_CONTROLLER;
        m.data[1] = controllerBits(s, PASSIVE_LEVEL, frametext::ERROR_CONTROLLER_TX_PASSIVE,
                                   frametext::ERROR_CONTROLLER_RX_PASSIVE);
    } else if (s.busStatus & VCAN_WARNING) {
        m.id |= frametext::ERROR_CLASS_CONTROLLER;
        m.data[1] = controllerBits(s, WARNING_LEVEL, frametext::ERROR_CONTROLLER_TX_WARNING,
                                   frametext::ERROR_CONTROLLER_RX_WARNING);
    } else if (chipState && (last.busStatus & VCAN_BUSOFF)) {
        m.id |= frametext::ERROR_CLASS_RESTARTED;
    } else if (chipState) {
        m.id |= frametext::ERROR_CLASS_CONTROLLER;
        m.data[1] = frametext::ERROR_CONTROLLER_ACTIVE;
    }
    if (s.txErrCnt || s.rxErrCnt) {
        m.id |= frametext::ERROR_CLASS_COUNTERS;
        m.data[6] = s.txErrCnt;
        m.data[7] = s.rxErrCnt;
    }
    if (chipState)
        last = s;
    *frame = e;
    return true;
}

std::string explained(const VcanMessage &errorFrame)
{
    // SocketCAN's classes from bit 0 on, and the controller's details.
    static const char *const CLASSES[] = {"tx-timeout",
                                          "lost-arbitration",
                                          "controller-problem",
                                          "protocol-violation",
                                          "transceiver-status",
                                          "no-acknowledgement-on-tx",
                                          "bus-off",
                                          "bus-error",
                                          "restarted-after-bus-off"};
    static const char *const CONTROLLER[] = {"rx-overflow",         "tx-overflow",      "rx-error-warning",
                                             "tx-error-warning",    "rx-error-passive", "tx-error-passive",
                                             "back-to-error-active"};
    const uint32_t classes = errorFrame.id & frametext::ERROR_CLASS_MASK;
    std::string text;
    for (unsigned i = 0; i < sizeof CLASSES / sizeof *CLASSES; i++) {
        // A name's place in the table is its bit: class bits 84 (hex) print controller-problem and
        // bus-error.
        if (!(classes & 1u << i))
            continue;
        text += std::string("\t") + CLASSES[i];
        if (1u << i == frametext::ERROR_CLASS_CONTROLLER) {
            std::string details;
            for (unsigned bit = 0; bit < sizeof CONTROLLER / sizeof *CONTROLLER; bit++)
                if (errorFrame.data[1] & 1u << bit)
                    details += (details.empty() ? "" : ",") + std::string(CONTROLLER[bit]);
            text += "{" + details + "}";
        }
        text += "\n";
    }
    // The counters' class has no name in the table, so the loop does not print it; counts of 136
    // and 0 give error-counter-tx-rx{{136}{0}}.
    if (classes & frametext::ERROR_CLASS_COUNTERS)
        text += "\terror-counter-tx-rx{{" + std::to_string(errorFrame.data[6]) + "}{" +
                std::to_string(errorFrame.data[7]) + "}}\n";
    return text;
}

} // namespace candrv
