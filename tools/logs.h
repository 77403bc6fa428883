// The logs other tools read: candump's log form (written through the frame
// text printer, read back for replay) and pcap files with the SocketCAN link
// type, which Wireshark and tshark open.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "contract/event_names.h"

namespace candrv {

// A pcap file of frames; closed when it goes.
class PcapWriter {
public:
    // Creates the file (a Failure when it cannot) and writes its header.
    explicit PcapWriter(const std::string &path);
    ~PcapWriter();
    PcapWriter(const PcapWriter &) = delete;
    PcapWriter &operator=(const PcapWriter &) = delete;

    // One record for a frame (frametext::isFrame) at `epochUs`; other events
    // are left out.
    void write(const VcanEvent &event, uint64_t epochUs);

private:
    std::FILE *file_;
    std::string path_;
};

// A frame of a candump log, with its time and the channel index of its
// interface name canN.
struct LoggedFrame {
    VcanEvent frame; // a transmit request
    uint64_t timeUs;
    uint32_t channel;
};
// Every frame of a candump log file; a Failure naming the file and line of
// the first line that is not one (blank lines are skipped).
std::vector<LoggedFrame> readCandumpLog(const std::string &path);

class EventClock;

// Where the events of a run go: the library's event lines or candump's log
// form on standard output, or a pcap file; and on a terminal, once a run
// lasts a second, a live counter line beneath them (none into a pipe).
class EventOutput {
public:
    EventOutput(bool logForm, const std::string &pcapPath, EventClock &clock);
    ~EventOutput();
    EventOutput(const EventOutput &) = delete;
    EventOutput &operator=(const EventOutput &) = delete;

    void add(const std::vector<VcanEvent> &events);
    // Redraws the counter line when it is due.
    void tick();

    uint64_t frames() const { return frames_; }

private:
    // The counter line: redrawn every 250 ms, or at once after lines that
    // pushed it away (`again`).
    void draw(bool again);
    void clearCounter();

    bool logForm_;
    std::unique_ptr<PcapWriter> pcap_;
    EventClock &clock_;
    bool terminal_;
    bool counterShown_ = false;
    std::chrono::steady_clock::time_point start_, lastCount_;
    uint64_t frames_ = 0, errors_ = 0, overruns_ = 0, framesAtCount_ = 0;
    double rate_ = 0;
};

} // namespace candrv
