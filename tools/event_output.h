// Where the events of a run go: the library's event lines, candump's screen
// or log form on standard output, or a capture file; and on a terminal, once
// a run lasts a second, a live counter line beneath them (none into a pipe).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "capture.h"
#include "command_line.h"
#include "frame_filters.h"
#include "session.h"
#include "socketcan_errors.h"

namespace candrv {

// How a run shows its events. Every form but the event lines keeps frames
// and error frames only, an error frame in SocketCAN's form with what the
// channel's last chip state said, and each chip state an error frame too.
struct OutputForm {
    enum Kind { EVENT_LINES, SCREEN, LOG } kind = EVENT_LINES;
    char times = 0;       // the screen form's time: candump's -t a, A, d or z; 0 none
    bool ascii = false;   // the screen form's data as text too (candump -a)
    bool extra = false;   // each frame's direction (candump -x)
    bool explain = false; // the screen form explains each error frame (candump -e)
    std::string capture;  // a capture file instead of standard output
    std::string logFile;  // the log form into this file instead of standard output
    FrameFilters filters;
};

inline constexpr Option LOG_OPTION = {"-L", nullptr,
                                      "candump's log form, \"(1436509052.249713) can0 123#DEADBEEF\":\n"
                                      "seconds since the epoch, canN for the channel at index N;\n"
                                      "an error frame in SocketCAN's form (20000080#0000000000000000)",
                                      false};
inline constexpr Option SCREEN_OPTION = {"--candump", nullptr,
                                         "candump's screen form, \"  can0  123   [2]  0A 0B\", an error\n"
                                         "frame marked ERRORFRAME",
                                         false};
inline constexpr Option TIMES_OPTION = {"-t", "MODE",
                                        "candump's screen form with candump's time: a absolute,\n"
                                        "A absolute with the date, d since the frame before,\n"
                                        "z since the first frame",
                                        false};
inline constexpr Option CAPTURE_OPTION = {"-w", "FILE",
                                          "a capture file instead of standard output: pcapng when\n"
                                          "FILE ends in .pcapng (an interface per channel, named canN,\n"
                                          "and each packet's direction), else pcap with the SocketCAN\n"
                                          "link type",
                                          false};
inline constexpr Option LOG_FILE_OPTION = {"-l", nullptr,
                                           "the log form into a file named after the time it starts,\n"
                                           "candump-2024-05-17_143005.log, as candump -l names it",
                                           false};
inline constexpr Option ASCII_OPTION = {"-a", nullptr,
                                        "candump's screen form with each frame's data as text too,\n"
                                        "'AB.' (a byte that is no printable character as a dot)",
                                        false};
inline constexpr Option EXTRA_OPTION = {"-x", nullptr,
                                        "each frame's direction, as candump -x gives it: RX (from\n"
                                        "the bus) or TX (sent on the channel) after the channel in\n"
                                        "the screen form (the form without -L or -l), R or T after\n"
                                        "the frame in the log form",
                                        false};
inline constexpr Option ERRORS_OPTION = {"-e", nullptr,
                                         "error frames of every class on every channel, also one\n"
                                         "with filters; the screen form explains each beneath it,\n"
                                         "as candump -e does",
                                         false};

// The form that -L, -l, --candump (or -t, -a, -x) and -w choose; a
// UsageError for two.
OutputForm readOutputForm(const Arguments &args);

class EventOutput {
public:
    // The events of `channels` in `form`, on the clock's time base.
    EventOutput(const OutputForm &form, const std::vector<Channel> &channels, const EventClock &clock);
    ~EventOutput();
    EventOutput(const EventOutput &) = delete;
    EventOutput &operator=(const EventOutput &) = delete;

    // Writes the events, until `limit` are written (0: no limit).
    void add(const std::vector<VcanEvent> &events, uint64_t limit = 0);
    // Redraws the counter line when it is due.
    void tick();
    // At the end: the counter line, with the last counts, stays on the
    // screen (also when the output goes without it).
    void finish();

    // Lines or packets written: event lines, log lines or captured packets.
    uint64_t written() const { return written_; }

private:
    // The counter line: redrawn every 250 ms, or at once after lines that
    // pushed it away (`again`).
    void draw(bool again);
    void printCounter();
    void clearCounter();
    // candump's screen line: the time, the channel's name, the frame (and
    // with -e the lines that explain an error frame).
    std::string screenLine(const VcanEvent &event, uint64_t us);
    // The log line, on standard output or into the log file.
    void writeLogLine(const VcanEvent &event, uint64_t us);

    OutputForm form_;
    std::unique_ptr<CaptureWriter> capture_;
    std::FILE *logFile_ = nullptr;
    int nameWidth_ = 4; // of the widest canN
    uint64_t firstUs_ = 0, previousUs_ = 0;
    bool anyShown_ = false, indentStandard_ = false;
    const EventClock &clock_;
    bool terminal_;
    bool counterShown_ = false;
    SocketCanErrors errorFrames_;
    std::chrono::steady_clock::time_point start_, lastCount_;
    uint64_t written_ = 0, frames_ = 0, errors_ = 0, overruns_ = 0, framesAtCount_ = 0;
    double rate_ = 0;
};

} // namespace candrv
