/*
 * Carries bus events to text lines, pcap records and a live counter, and reads candump logs back
 * into frames for replay. EventOutput takes events in batches: the clock gives each a time, the
 * counts are updated, and the event then goes to the pcap file if one was opened, otherwise to
 * standard output. The counter line shares the terminal with the event lines, so it is erased
 * before they are printed and redrawn beneath them. Errors in opening, writing or parsing leave as
 * a Failure.
 */
#include "logs.h"

#include <cstring>
#include <fstream>

#include <unistd.h>

#include "contract/frame_text.h"
#include "session.h"

namespace candrv {

namespace {

// pcap's link type for Linux SocketCAN frames (struct can_frame, identifier
// word in network byte order).
constexpr uint32_t LINKTYPE_CAN_SOCKETCAN = 227;
constexpr uint32_t CAN_EFF_FLAG = 0x80000000u;
constexpr uint32_t CAN_RTR_FLAG = 0x40000000u;
constexpr uint32_t CAN_FRAME_SIZE = 16;

// Takes the bytes of the value from the lowest up by shifting, so the host's own byte order plays
// no part: 0x123 is stored as 23 01 00 00, or as 00 00 01 23 when bigEndian is set.
void put32(uint8_t *p, uint32_t v, bool bigEndian)
{
    for (int i = 0; i < 4; i++)
        p[bigEndian ? 3 - i : i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

PcapWriter::PcapWriter(const std::string &path) : file_(std::fopen(path.c_str(), "wb")), path_(path)
{
    if (!file_)
        throw Failure("the pcap file " + path + " cannot be created");
    // Bytes 8 to 15, pcap's time zone offset and time stamp accuracy, are not set below and stay
    // zero.
    uint8_t header[24] = {};
    put32(header, 0xA1B2C3D4u, false); // microsecond time stamps, little-endian
    header[4] = 2;                     // version 2.4
    header[6] = 4;
    put32(header + 16, 65535, false); // snapshot length
    put32(header + 20, LINKTYPE_CAN_SOCKETCAN, false);
    if (std::fwrite(header, sizeof header, 1, file_) != 1)
        throw Failure("writing " + path + " failed");
}

PcapWriter::~PcapWriter() { std::fclose(file_); }

void PcapWriter::write(const VcanEvent &event, uint64_t epochUs)
{
    if (!frametext::isFrame(event))
        return;
    const VcanMessage m = event.payload.msg;
    uint8_t record[16 + CAN_FRAME_SIZE] = {};
    put32(record, static_cast<uint32_t>(epochUs / 1000000), false);
    put32(record + 4, static_cast<uint32_t>(epochUs % 1000000), false);
    put32(record + 8, CAN_FRAME_SIZE, false);
    put32(record + 12, CAN_FRAME_SIZE, false);
    uint8_t *frame = record + 16;
    // The extended marker is translated from the library's flag to SocketCAN's: 0x456 with
    // VCAN_EXT_ID is stored as 0x80000456.
    uint32_t id = m.id & VCAN_EXT_ID ? (m.id & VCAN_EXT_ID_MASK) | CAN_EFF_FLAG : m.id & VCAN_STD_ID_MASK;
    if (m.flags & REMOTE_FRAME)
        id |= CAN_RTR_FLAG;
    put32(frame, id, true);
    // The record has room for eight data bytes, so a larger dlc is cut to 8; this also bounds the
    // copy below.
    frame[4] = m.dlc < 8 ? m.dlc : 8;
    // A remote frame keeps its length but carries no data; its data bytes stay zero.
    if (!(m.flags & REMOTE_FRAME))
        std::memcpy(frame + 8, m.data, frame[4]);
    // Flushing after each record brings a write error out at the frame that met it, and lets the
    // file be read while the run goes on.
    if (std::fwrite(record, sizeof record, 1, file_) != 1 || std::fflush(file_) != 0)
        throw Failure("writing " + path_ + " failed");
}

std::vector<LoggedFrame> readCandumpLog(const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        throw Failure("the log " + path + " cannot be read");
    std::vector<LoggedFrame> frames;
    std::string line;
    for (int number = 1; std::getline(in, line); number++) {
        // getline takes off only the newline, so a file with CRLF line ends leaves a carriage
        // return here.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        LoggedFrame f;
        std::string iface;
        std::string error = frametext::parseLogLine(line, &f.frame, &f.timeUs, &iface);
        if (error.empty()) {
            // Accepts "can" and one or two digits, can0 to can99, so stoul below always gets a
            // small valid number; "vcan0" and "can100" are refused.
            const bool named = iface.size() > 3 && iface.compare(0, 3, "can") == 0 &&
                               iface.find_first_not_of("0123456789", 3) == std::string::npos && iface.size() <= 5;
            if (named)
                f.channel = static_cast<uint32_t>(std::stoul(iface.substr(3)));
            else
                error = "the interface is canN, N the channel index, not '" + iface + "'";
        }
        if (!error.empty())
            throw Failure(path + ", line " + std::to_string(number) + ": " + error);
        frames.push_back(f);
    }
    return frames;
}

} // namespace candrv

namespace candrv {

// lastCount_ can copy start_ because start_ is declared before it, and members are initialised in
// that order.
EventOutput::EventOutput(bool logForm, const std::string &pcapPath, EventClock &clock)
    : logForm_(logForm), clock_(clock), terminal_(isatty(STDOUT_FILENO) != 0),
      start_(std::chrono::steady_clock::now()), lastCount_(start_)
{
    if (!pcapPath.empty())
        pcap_ = std::make_unique<PcapWriter>(pcapPath);
}

EventOutput::~EventOutput() { clearCounter(); }

void EventOutput::add(const std::vector<VcanEvent> &events)
{
    if (events.empty())
        return;
    // Lines on standard output push the counter line away; it comes back
    // beneath them.
    const bool pushed = counterShown_ && !pcap_;
    // With a pcap file nothing is printed per event, so the counter line can stay where it is.
    if (pushed)
        clearCounter();
    for (const VcanEvent &e : events) {
        const uint64_t us = clock_.epochUs(e);
        if (frametext::isFrame(e)) {
            frames_++;
            overruns_ += (e.payload.msg.flags & OVERRUN) ? 1 : 0;
        } else if (e.tag == RX_MSG) {
            errors_++;
        }
        if (pcap_) {
            pcap_->write(e, us);
            continue;
        }
        const std::string line = logForm_ ? frametext::logLine(e, us) : eventLine(e);
        if (!line.empty())
            std::printf("%s\n", line.c_str());
    }
    std::fflush(stdout);
    draw(pushed);
}

void EventOutput::tick() { draw(false); }

// Two callers with different needs: tick() redraws only when 250 ms have passed, while add() also
// wants the line back at once if it erased it.
void EventOutput::draw(bool again)
{
    using namespace std::chrono;
    const auto now = steady_clock::now();
    if (!terminal_ || now - start_ < seconds(1))
        return;
    const double interval = duration<double>(now - lastCount_).count();
    if (interval >= 0.25) {
        // The rate covers only the frames since the last count: 50 frames in 0.25 s show as 200
        // frames/s. A redraw before the next count shows the old rate again beside the new totals.
        rate_ = static_cast<double>(frames_ - framesAtCount_) / interval;
        lastCount_ = now;
        framesAtCount_ = frames_;
    } else if (counterShown_ || !again) {
        return;
    }
    // The carriage return and the erase sequence clear the line, and no newline follows, so the
    // next redraw lands on the same line.
    std::printf("\r\033[K%llu frames, %.0f frames/s, %llu errors, %llu overruns",
                static_cast<unsigned long long>(frames_), rate_, static_cast<unsigned long long>(errors_),
                static_cast<unsigned long long>(overruns_));
    std::fflush(stdout);
    counterShown_ = true;
}

void EventOutput::clearCounter()
{
    if (!counterShown_)
        return;
    std::printf("\r\033[K");
    std::fflush(stdout);
    counterShown_ = false;
}

} // namespace candrv
