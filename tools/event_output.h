// Where the events of a run go: the library's event lines or candump's log
// form on standard output, or a capture file; and on a terminal, once a run
// lasts a second, a live counter line beneath them (none into a pipe).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture.h"
#include "session.h"

namespace candrv {

class EventOutput {
public:
    // `logForm`: candump's log form; a `capturePath`: that file instead of
    // standard output. Both keep frames and error frames only, an error frame
    // in SocketCAN's form with what the channel's last chip state said.
    EventOutput(bool logForm, const std::string &capturePath, const std::vector<Channel> &channels,
                const EventClock &clock);
    ~EventOutput();
    EventOutput(const EventOutput &) = delete;
    EventOutput &operator=(const EventOutput &) = delete;

    // Writes the events, until `limit` are written (0: no limit).
    void add(const std::vector<VcanEvent> &events, uint64_t limit = 0);
    // Redraws the counter line when it is due.
    void tick();

    // Lines or packets written: event lines, log lines or captured packets.
    uint64_t written() const { return written_; }

private:
    // The counter line: redrawn every 250 ms, or at once after lines that
    // pushed it away (`again`).
    void draw(bool again);
    void clearCounter();
    // The library's error frame in the frame text's form.
    VcanEvent socketCanForm(const VcanEvent &errorFrame) const;

    bool logForm_;
    std::unique_ptr<CaptureWriter> capture_;
    const EventClock &clock_;
    bool terminal_;
    bool counterShown_ = false;
    std::array<VcanChipState, 256> chipStates_{}; // the last of each channel index
    std::chrono::steady_clock::time_point start_, lastCount_;
    uint64_t written_ = 0, frames_ = 0, errors_ = 0, overruns_ = 0, framesAtCount_ = 0;
    double rate_ = 0;
};

} // namespace candrv
