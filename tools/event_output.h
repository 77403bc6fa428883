// Where the events of a run go: the library's event lines, candump's screen
// or log form on standard output, or a capture file; and on a terminal, once
// a run lasts a second, a live counter line beneath them (none into a pipe).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture.h"
#include "command_line.h"
#include "frame_filters.h"
#include "session.h"

namespace candrv {

// How a run shows its events. Every form but the event lines keeps frames
// and error frames only, an error frame in SocketCAN's form with what the
// channel's last chip state said.
struct OutputForm {
    enum Kind { EVENT_LINES, SCREEN, LOG } kind = EVENT_LINES;
    char times = 0;      // the screen form's time: candump's -t a, A, d or z; 0 none
    std::string capture; // a capture file instead of standard output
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

// The form that -L, --candump, -t and -w choose; a UsageError for two.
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
    // The library's error frame in the frame text's form.
    VcanEvent socketCanForm(const VcanEvent &errorFrame) const;

    // candump's screen line: the time, the channel's name, the frame.
    std::string screenLine(const VcanEvent &event, uint64_t us);

    OutputForm form_;
    std::unique_ptr<CaptureWriter> capture_;
    int nameWidth_ = 4; // of the widest canN
    uint64_t firstUs_ = 0, previousUs_ = 0;
    bool anyShown_ = false, indentStandard_ = false;
    const EventClock &clock_;
    bool terminal_;
    bool counterShown_ = false;
    std::array<VcanChipState, 256> chipStates_{}; // the last of each channel index
    std::chrono::steady_clock::time_point start_, lastCount_;
    uint64_t written_ = 0, frames_ = 0, errors_ = 0, overruns_ = 0, framesAtCount_ = 0;
    double rate_ = 0;
};

} // namespace candrv
