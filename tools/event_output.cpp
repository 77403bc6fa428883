#include "event_output.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include <unistd.h>

#include "text/frame_text.h"
#include "printing.h"

namespace candrv {

namespace {

// The controller bits of SocketCAN's error frame for a counter level.
uint8_t controllerBits(uint8_t txErrors, uint8_t rxErrors, uint8_t level, uint8_t txBit, uint8_t rxBit)
{
    const uint8_t bits = static_cast<uint8_t>((txErrors >= level ? txBit : 0) | (rxErrors >= level ? rxBit : 0));
    return bits ? bits : static_cast<uint8_t>(txBit | rxBit); // the state without the counter that caused it
}

// candump's frame: identifier, "   [length]", then "  " and the data bytes,
// "remote request" for a remote frame, or ERRORFRAME after an error frame's.
// `indent`: a standard identifier in the column of an extended one.
std::string screenFrame(const VcanEvent &event, bool indent)
{
    const VcanMessage &m = event.payload.msg;
    const bool errorFrame = (m.flags & VCAN_ERROR_FRAME) != 0;
    const unsigned length = m.dlc < 8 ? m.dlc : 8;
    char text[96];
    int n = errorFrame || (m.id & VCAN_EXT_ID)
                ? std::snprintf(
                      text, sizeof text, "%08lX   [%u] ",
                      static_cast<unsigned long>(errorFrame ? frametext::ERROR_FLAG | m.id : m.id & VCAN_EXT_ID_MASK),
                      length)
                : std::snprintf(text, sizeof text, "%s%03lX   [%u] ", indent ? "     " : "",
                                static_cast<unsigned long>(m.id & VCAN_STD_ID_MASK), length);
    std::string line(text, static_cast<size_t>(n));
    if (!errorFrame && (m.flags & VCAN_REMOTE_FRAME))
        return line + " remote request";
    for (unsigned i = 0; i < length; i++) {
        n = std::snprintf(text, sizeof text, " %02X", static_cast<unsigned>(m.data[i]));
        line.append(text, static_cast<size_t>(n));
    }
    if (errorFrame)
        line += std::string(3 * (8 - length) + 3, ' ') + "ERRORFRAME";
    return line;
}

} // namespace

OutputForm readOutputForm(const Arguments &args)
{
    OutputForm form;
    form.capture = args.value("-w");
    const int chosen = args.has("-L") + (args.has("--candump") || args.has("-t")) + !form.capture.empty();
    if (chosen > 1)
        throw UsageError("-L, --candump (or -t) and -w are outputs of their own; choose one");
    if (args.has("-L"))
        form.kind = OutputForm::LOG;
    if (args.has("--candump") || args.has("-t"))
        form.kind = OutputForm::SCREEN;
    const std::string times = args.value("-t");
    if (args.has("-t") && (times.size() != 1 || std::string("aAdz").find(times[0]) == std::string::npos))
        throw UsageError("-t takes a, A, d or z, not '" + times + "'");
    form.times = times.empty() ? 0 : times[0];
    return form;
}

EventOutput::EventOutput(const OutputForm &form, const std::vector<Channel> &channels, const EventClock &clock)
    : form_(form), clock_(clock), terminal_(isatty(STDOUT_FILENO) != 0), start_(std::chrono::steady_clock::now()),
      lastCount_(start_)
{
    if (!form.capture.empty())
        capture_ = std::make_unique<CaptureWriter>(form.capture, channels);
    for (const Channel &c : channels)
        nameWidth_ = std::max(nameWidth_, static_cast<int>(("can" + std::to_string(c.index)).size()));
}

std::string EventOutput::screenLine(const VcanEvent &event, uint64_t us)
{
    char time[64] = "";
    if (!anyShown_)
        firstUs_ = previousUs_ = us;
    anyShown_ = true;
    const uint64_t since = form_.times == 'd' ? us - std::min(us, previousUs_) : us - std::min(us, firstUs_);
    previousUs_ = us;
    if (form_.times == 'a') {
        std::snprintf(time, sizeof time, "(%010llu.%06lu) ", static_cast<unsigned long long>(us / 1000000),
                      static_cast<unsigned long>(us % 1000000));
    } else if (form_.times == 'A') {
        const std::time_t seconds = static_cast<std::time_t>(us / 1000000);
        char date[32] = "";
        if (const std::tm *tm = std::localtime(&seconds))
            std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", tm);
        std::snprintf(time, sizeof time, "(%s.%06lu) ", date, static_cast<unsigned long>(us % 1000000));
    } else if (form_.times == 'd' || form_.times == 'z') {
        std::snprintf(time, sizeof time, "(%03llu.%06lu) ", static_cast<unsigned long long>(since / 1000000),
                      static_cast<unsigned long>(since % 1000000));
    }
    char name[16];
    std::snprintf(name, sizeof name, "%*s", nameWidth_, ("can" + std::to_string(event.chanIndex)).c_str());
    // As candump does: once an extended identifier is shown, the standard
    // ones line up with it.
    indentStandard_ = indentStandard_ || (event.payload.msg.id & VCAN_EXT_ID);
    return std::string(" ") + time + " " + name + "  " + screenFrame(event, indentStandard_);
}

EventOutput::~EventOutput()
{
    try {
        finish();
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
        if (e.tag == VCAN_CHIP_STATE)
            chipStates_[e.chanIndex] = e.payload.chipState;
        const VcanEvent logged = frametext::isErrorFrame(e) ? socketCanForm(e) : e;
        if (!form_.filters.passes(e, logged.payload.msg.id))
            continue;
        if (frametext::isFrame(e)) {
            frames_++;
            overruns_ += (e.payload.msg.flags & VCAN_OVERRUN) ? 1 : 0;
        } else if (frametext::isErrorFrame(e)) {
            errors_++;
        }
        if (form_.kind == OutputForm::EVENT_LINES && !capture_) {
            std::printf("%s\n", eventLine(e).c_str());
            written_++;
            continue;
        }
        if (!frametext::isLogged(e))
            continue;
        const uint64_t us = clock_.epochUs(e);
        if (capture_)
            capture_->write(logged, us);
        else if (form_.kind == OutputForm::SCREEN)
            std::printf("%s\n", screenLine(logged, us).c_str());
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
    printCounter();
    counterShown_ = true;
}

void EventOutput::printCounter()
{
    std::printf("\r\033[K%llu frames, %.0f frames/s, %llu errors, %llu overruns",
                static_cast<unsigned long long>(frames_), rate_, static_cast<unsigned long long>(errors_),
                static_cast<unsigned long long>(overruns_));
    flushOutput();
}

void EventOutput::finish()
{
    if (!counterShown_)
        return;
    printCounter(); // the last counts
    std::printf("\n");
    flushOutput();
    counterShown_ = false;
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
