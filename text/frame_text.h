// The text form of a CAN frame, as can-utils writes it: "123#0A0B" (standard
// identifier, three hex digits), "12345678#0A0B" (extended, eight digits),
// "123#R" or "123#R2" (remote frame, with its length when not 0); data bytes
// may be separated by dots on input. One parser and one printer, which
// round-trip: printing what was parsed gives the canonical text (upper case,
// no dots), parsing what was printed gives the same frame.
//
// The candump log line of a received or sent frame is built on the printer.
//
// The frame lives in a VcanEvent's message: bit 31 of the identifier marks
// an extended identifier, VCAN_REMOTE_FRAME in the flags a remote frame.
// An error frame has SocketCAN's form, "20000080#0000000000000000": the
// error flag in the identifier, the error classes in the rest of it, and the
// error details in the data; the event keeps VCAN_ERROR_FRAME in the flags,
// the classes in the identifier and the details in the data.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "vcan_records.h"

namespace frametext {

// SocketCAN's error frame: the flag in the identifier word, the classes
// below it, and the detail bytes of its eight data bytes.
constexpr uint32_t ERROR_FLAG = 0x20000000u;
constexpr uint32_t ERROR_CLASS_MASK = 0x1FFFFFFFu;
constexpr uint32_t ERROR_CLASS_CONTROLLER = 0x004u; // data[1]: the controller's state
constexpr uint32_t ERROR_CLASS_BUSOFF = 0x040u;
constexpr uint32_t ERROR_CLASS_BUSERROR = 0x080u;
constexpr uint32_t ERROR_CLASS_RESTARTED = 0x100u;
constexpr uint32_t ERROR_CLASS_COUNTERS = 0x200u; // data[6], data[7]: the error counters
constexpr uint8_t ERROR_CONTROLLER_RX_WARNING = 0x04, ERROR_CONTROLLER_TX_WARNING = 0x08,
                  ERROR_CONTROLLER_RX_PASSIVE = 0x10, ERROR_CONTROLLER_TX_PASSIVE = 0x20,
                  ERROR_CONTROLLER_ACTIVE = 0x40;
constexpr uint8_t ERROR_FRAME_LENGTH = 8;

// The data bytes that a length code stands for: classic CAN's codes 9 to 15
// all mean 8. Every text form of a frame carries that many, and socketcand's
// messages carry it as the length too, as their form allows no more.
inline uint8_t dataLength(uint8_t dlc) { return dlc < VCAN_MAX_DATA_LENGTH ? dlc : VCAN_MAX_DATA_LENGTH; }

inline int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// 1 to `maxDigits` hex digits and nothing else, into `*value`; false (and
// `*value` untouched) for anything else.
inline bool hexNumber(const std::string &text, size_t maxDigits, uint32_t *value)
{
    if (text.empty() || text.size() > maxDigits)
        return false;
    uint32_t v = 0;
    for (char c : text) {
        const int d = hexDigit(c);
        if (d < 0)
            return false;
        v = v << 4 | static_cast<uint32_t>(d);
    }
    *value = v;
    return true;
}

// Parses `text` into a VCAN_TX_MSG transmit request (tag, id, flags, dlc,
// data; everything else zero). Returns an empty string, or what is wrong.
inline std::string parse(const std::string &text, VcanEvent *event)
{
    const size_t hash = text.find('#');
    if (hash == std::string::npos)
        return "no '#' between identifier and data";
    const size_t idDigits = hash;
    if (idDigits != 3 && idDigits != 8)
        return "the identifier takes 3 hex digits (standard) or 8 (extended)";
    uint32_t id = 0;
    for (size_t i = 0; i < idDigits; i++) {
        const int d = hexDigit(text[i]);
        if (d < 0)
            return "the identifier is not hexadecimal";
        id = id << 4 | static_cast<uint32_t>(d);
    }
    const bool extended = idDigits == 8;
    const bool errorFrame = extended && (id & ~ERROR_CLASS_MASK) == ERROR_FLAG;
    if (!errorFrame && id > (extended ? VCAN_EXT_ID_MASK : VCAN_STD_ID_MASK))
        return extended ? "an extended identifier is at most 1FFFFFFF, or an error frame 2xxxxxxx"
                        : "a standard identifier is at most 7FF";

    VcanEvent e;
    std::memset(&e, 0, sizeof e);
    e.tag = VCAN_TX_MSG;
    if (errorFrame) {
        e.payload.msg.id = id & ERROR_CLASS_MASK;
        e.payload.msg.flags = VCAN_ERROR_FRAME;
    } else {
        e.payload.msg.id = extended ? id | VCAN_EXT_ID : id;
    }

    size_t pos = hash + 1;
    if (!errorFrame && pos < text.size() && (text[pos] == 'R' || text[pos] == 'r')) {
        e.payload.msg.flags = VCAN_REMOTE_FRAME;
        pos++;
        if (pos < text.size()) {
            if (pos + 1 != text.size() || text[pos] < '0' || text[pos] > '8')
                return "a remote frame takes at most its length, one digit 0 to 8, after the R";
            e.payload.msg.dlc = static_cast<uint8_t>(text[pos] - '0');
        }
        *event = e;
        return "";
    }
    uint8_t dlc = 0;
    while (pos < text.size()) {
        if (text[pos] == '.' && dlc > 0 && pos + 1 < text.size()) {
            pos++;
            continue;
        }
        const int hi = hexDigit(text[pos]);
        const int lo = pos + 1 < text.size() ? hexDigit(text[pos + 1]) : -1;
        if (hi < 0 || lo < 0)
            return "data are bytes of two hex digits, optionally separated by dots";
        if (dlc == 8)
            return "at most 8 data bytes";
        e.payload.msg.data[dlc++] = static_cast<uint8_t>(hi << 4 | lo);
        pos += 2;
    }
    e.payload.msg.dlc = dlc;
    *event = e;
    return "";
}

// The canonical text of a message event (VCAN_RX_MSG or VCAN_TX_MSG):
// identifier, '#', then "R" and the length for a remote frame, or the data
// bytes.
inline std::string print(const VcanEvent &event)
{
    const VcanMessage m = event.payload.msg;
    char buffer[40];
    const bool errorFrame = (m.flags & VCAN_ERROR_FRAME) != 0;
    const bool extended = (m.id & VCAN_EXT_ID) != 0;
    int n = errorFrame ? std::snprintf(buffer, sizeof buffer, "%08lX#",
                                       static_cast<unsigned long>(ERROR_FLAG | (m.id & ERROR_CLASS_MASK)))
                       : std::snprintf(buffer, sizeof buffer, extended ? "%08lX#" : "%03lX#",
                                       static_cast<unsigned long>(m.id & ~VCAN_EXT_ID));
    std::string text(buffer, static_cast<size_t>(n));
    if (!errorFrame && (m.flags & VCAN_REMOTE_FRAME)) {
        text += 'R';
        if (m.dlc > 0)
            text += static_cast<char>('0' + dataLength(m.dlc));
        return text;
    }
    const unsigned count = dataLength(m.dlc);
    for (unsigned i = 0; i < count; i++) {
        n = std::snprintf(buffer, sizeof buffer, "%02X", static_cast<unsigned>(m.data[i]));
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

// A 32-bit time stamp in the 64-bit ticks of a clock that reads nowTicks:
// of the wrap that puts it nearest to now, so that now may be read a little
// before the event as well as after it (hours less than a wrap).
inline uint64_t unwrapTicks(uint32_t stamp, uint64_t nowTicks)
{
    const uint64_t wrap = uint64_t(1) << 32;
    uint64_t ticks = (nowTicks & ~(wrap - 1)) | stamp;
    if (ticks > nowTicks && ticks - nowTicks > wrap / 2 && ticks >= wrap)
        ticks -= wrap;
    else if (nowTicks > ticks && nowTicks - ticks > wrap / 2)
        ticks += wrap;
    return ticks;
}

// Whether the event is a frame of the bus (received or sent): not an error
// frame, chip state, statistics or timer tick.
inline bool isFrame(const VcanEvent &event)
{
    return event.tag == VCAN_TX_MSG || (event.tag == VCAN_RX_MSG && !(event.payload.msg.flags & VCAN_ERROR_FRAME));
}

inline bool isErrorFrame(const VcanEvent &event)
{
    return event.tag == VCAN_RX_MSG && (event.payload.msg.flags & VCAN_ERROR_FRAME);
}

// What the logs keep: frames and error frames.
inline bool isLogged(const VcanEvent &event) { return isFrame(event) || isErrorFrame(event); }

// The candump log line "(seconds.micros) canN frame" of a frame or error
// frame at `timeUs` (candump's time base is the epoch), N being its channel
// index; empty for other events.
inline std::string logLine(const VcanEvent &event, uint64_t timeUs)
{
    if (!isLogged(event))
        return "";
    char prefix[48];
    std::snprintf(prefix, sizeof prefix, "(%llu.%06lu) can%u ", static_cast<unsigned long long>(timeUs / 1000000),
                  static_cast<unsigned long>(timeUs % 1000000), static_cast<unsigned>(event.chanIndex));
    return prefix + print(event);
}

// Parses a candump log line "(seconds.micros) IFACE frame" into the frame (a
// transmit request, as parse gives it), its time in microseconds and its
// interface name. The time may carry up to nine digits after the point
// (nanoseconds); what lies after the frame (candump's R or T mark) is left
// alone. Returns an empty string, or what is wrong.
inline std::string parseLogLine(const std::string &line, VcanEvent *event, uint64_t *timeUs, std::string *iface)
{
    const size_t close = line.find(") ");
    if (line.empty() || line[0] != '(' || close == std::string::npos)
        return "a log line starts with the time in parentheses, (seconds.micros)";
    const std::string time = line.substr(1, close - 1);
    const size_t dot = time.find('.');
    const char *const timeForm = "the time is seconds and six digits of microseconds (up to nine), (1436509052.249713)";
    if (dot == std::string::npos || dot == 0 || dot > 12 || time.size() - dot - 1 < 6 || time.size() - dot - 1 > 9)
        return timeForm;
    uint64_t us = 0;
    for (size_t i = 0; i < time.size(); i++) {
        if (i == dot)
            continue;
        if (time[i] < '0' || time[i] > '9')
            return timeForm;
        if (i <= dot + 6)
            us = us * 10 + static_cast<uint64_t>(time[i] - '0');
    }
    const size_t blank = line.find(' ', close + 2);
    if (blank == std::string::npos || blank == close + 2)
        return "the time is followed by the interface and the frame, can0 123#0A0B";
    const size_t end = line.find(' ', blank + 1);
    const std::string frame = line.substr(blank + 1, end == std::string::npos ? std::string::npos : end - blank - 1);
    if (frame.find("##") != std::string::npos)
        return "a CAN FD frame (##), which a channel of classic CAN cannot carry";
    const std::string error = parse(frame, event);
    if (!error.empty())
        return error;
    *timeUs = us;
    *iface = line.substr(close + 2, blank - close - 2);
    return "";
}

} // namespace frametext
