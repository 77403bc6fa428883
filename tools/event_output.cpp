#include "event_output.h"

#include <algorithm>
#include <cstdio>

#include <unistd.h>

#include "contract/frame_text.h"
#include "printing.h"

namespace candrv {

namespace {

// The controller bits of SocketCAN's error frame for a counter level.
uint8_t controllerBits(uint8_t txErrors, uint8_t rxErrors, uint8_t level, uint8_t txBit, uint8_t rxBit)
{
    const uint8_t bits = static_cast<uint8_t>((txErrors >= level ? txBit : 0) | (rxErrors >= level ? rxBit : 0));
    return bits ? bits : static_cast<uint8_t>(txBit | rxBit); // the state without the counter that caused it
}

} // namespace

EventOutput::EventOutput(bool logForm, const std::string &capturePath, const std::vector<Channel> &channels,
                         const EventClock &clock)
    : logForm_(logForm), clock_(clock), terminal_(isatty(STDOUT_FILENO) != 0),
      start_(std::chrono::steady_clock::now()), lastCount_(start_)
{
    if (!capturePath.empty())
        capture_ = std::make_unique<CaptureWriter>(capturePath, channels);
}

EventOutput::~EventOutput()
{
    try {
        clearCounter();
    } catch (...) {
        // standard output's failure is the command's to report, not the destructor's
    }
}

VcanEvent EventOutput::socketCanForm(const VcanEvent &errorFrame) const
{
    const VcanChipState s = chipStates_[errorFrame.chanIndex];
    VcanEvent e = errorFrame;
    VcanMessage &m = e.payload.msg;
    m.id = frametext::ERROR_CLASS_BUSERROR;
    m.dlc = frametext::ERROR_FRAME_LENGTH;
    std::fill(m.data, m.data + 8, 0);
    if (s.busStatus & VCAN_BUSOFF) {
        m.id |= frametext::ERROR_CLASS_BUSOFF;
    } else if (s.busStatus & VCAN_PASSIVE) {
        m.id |= frametext::ERROR_CLASS_CONTROLLER;
        m.data[1] = controllerBits(s.txErrCnt, s.rxErrCnt, 128, frametext::ERROR_CONTROLLER_TX_PASSIVE,
                                   frametext::ERROR_CONTROLLER_RX_PASSIVE);
    } else if (s.busStatus & VCAN_WARNING) {
        m.id |= frametext::ERROR_CLASS_CONTROLLER;
        m.data[1] = controllerBits(s.txErrCnt, s.rxErrCnt, 96, frametext::ERROR_CONTROLLER_TX_WARNING,
                                   frametext::ERROR_CONTROLLER_RX_WARNING);
    }
    if (s.txErrCnt || s.rxErrCnt) {
        m.id |= frametext::ERROR_CLASS_COUNTERS;
        m.data[6] = s.txErrCnt;
        m.data[7] = s.rxErrCnt;
    }
    return e;
}

void EventOutput::add(const std::vector<VcanEvent> &events, uint64_t limit)
{
    if (events.empty())
        return;
    // Lines on standard output push the counter line away; it comes back
    // beneath them.
    const bool pushed = counterShown_ && !capture_;
    if (pushed)
        clearCounter();
    for (const VcanEvent &e : events) {
        if (limit && written_ >= limit)
            break;
        if (frametext::isFrame(e)) {
            frames_++;
            overruns_ += (e.payload.msg.flags & VCAN_OVERRUN) ? 1 : 0;
        } else if (frametext::isErrorFrame(e)) {
            errors_++;
        } else if (e.tag == VCAN_CHIP_STATE) {
            chipStates_[e.chanIndex] = e.payload.chipState;
        }
        if (!capture_ && !logForm_) {
            std::printf("%s\n", eventLine(e).c_str());
            written_++;
            continue;
        }
        if (!frametext::isLogged(e))
            continue;
        const VcanEvent logged = frametext::isErrorFrame(e) ? socketCanForm(e) : e;
        const uint64_t us = clock_.epochUs(e);
        if (capture_)
            capture_->write(logged, us);
        else
            std::printf("%s\n", frametext::logLine(logged, us).c_str());
        written_++;
    }
    flushOutput();
    draw(pushed);
}

void EventOutput::tick() { draw(false); }

void EventOutput::draw(bool again)
{
    using namespace std::chrono;
    const auto now = steady_clock::now();
    if (!terminal_ || now - start_ < seconds(1))
        return;
    const double interval = duration<double>(now - lastCount_).count();
    if (interval >= 0.25) {
        rate_ = static_cast<double>(frames_ - framesAtCount_) / interval;
        lastCount_ = now;
        framesAtCount_ = frames_;
    } else if (counterShown_ || !again) {
        return;
    }
    std::printf("\r\033[K%llu frames, %.0f frames/s, %llu errors, %llu overruns",
                static_cast<unsigned long long>(frames_), rate_, static_cast<unsigned long long>(errors_),
                static_cast<unsigned long long>(overruns_));
    flushOutput();
    counterShown_ = true;
}

void EventOutput::clearCounter()
{
    if (!counterShown_)
        return;
    std::printf("\r\033[K");
    flushOutput();
    counterShown_ = false;
}

} // namespace candrv
