#include "event_output.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include <unistd.h>

#include "text/frame_text.h"
#include "printing.h"

namespace candrv {

namespace {

// candump's frame: identifier, "   [length]", then "  " and the data bytes,
// "remote request" for a remote frame, or ERRORFRAME after an error frame's;
// with `ascii`, after a data frame's bytes their text, as candump -a and
// log2long give it. `indent`: a standard identifier in the column of an
// extended one.
std::string screenFrame(const VcanEvent &event, bool indent, bool ascii)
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
    if (!errorFrame && !ascii)
        return line;
    line += std::string(3 * (8 - length) + 3, ' ');
    if (errorFrame)
        return line + "ERRORFRAME";
    line += '\'';
    for (unsigned i = 0; i < length; i++)
        line += m.data[i] > 0x1F && m.data[i] < 0x7F ? static_cast<char>(m.data[i]) : '.';
    return line + '\'';
}

// candump -l's file name: the local time.
std::string logFileName()
{
    const std::time_t now = std::time(nullptr);
    char name[64] = "candump.log";
    if (const std::tm *tm = std::localtime(&now))
        std::strftime(name, sizeof name, "candump-%Y-%m-%d_%H%M%S.log", tm);
    return name;
}

} // namespace

OutputForm readOutputForm(const Arguments &args)
{
    OutputForm form;
    form.capture = args.value("-w");
    const bool log = args.has("-L") || args.has("-l");
    const bool screen = args.has("--candump") || args.has("-t") || args.has("-a") || (args.has("-x") && !log);
    const int chosen = args.has("-L") + args.has("-l") + screen + !form.capture.empty();
    if (chosen > 1)
        throw UsageError("-L, -l, --candump (or -t, -a, -x) and -w are outputs of their own; choose one");
    if (log)
        form.kind = OutputForm::LOG;
    if (screen)
        form.kind = OutputForm::SCREEN;
    const std::string times = args.value("-t");
    if (args.has("-t") && (times.size() != 1 || std::string("aAdz").find(times[0]) == std::string::npos))
        throw UsageError("-t takes a, A, d or z, not '" + times + "'");
    form.times = times.empty() ? 0 : times[0];
    form.ascii = args.has("-a");
    form.extra = args.has("-x");
    form.explain = args.has("-e");
    if (form.explain)
        form.filters.passErrorFrames();
    if (args.has("-l"))
        form.logFile = logFileName();
    return form;
}

EventOutput::EventOutput(const OutputForm &form, const std::vector<Channel> &channels, const EventClock &clock)
    : form_(form), clock_(clock), terminal_(isatty(STDOUT_FILENO) != 0), start_(std::chrono::steady_clock::now()),
      lastCount_(start_)
{
    if (!form.capture.empty())
        capture_ = std::make_unique<CaptureWriter>(form.capture, channels);
    if (!form.logFile.empty() && !(logFile_ = std::fopen(form.logFile.c_str(), "w")))
        throw Failure("the log file " + form.logFile + " cannot be created");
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
    const char *direction = !form_.extra ? "" : (event.payload.msg.flags & VCAN_TX) ? "  TX - -" : "  RX - -";
    std::string line =
        std::string(" ") + time + " " + name + direction + "  " + screenFrame(event, indentStandard_, form_.ascii);
    if (form_.explain && (event.payload.msg.flags & VCAN_ERROR_FRAME)) {
        std::string text = explained(event.payload.msg);
        text.pop_back(); // the line's own end comes after it
        line += "\n" + text;
    }
    return line;
}

EventOutput::~EventOutput()
{
    try {
        finish();
    } catch (...) {
        // standard output's failure is the command's to report, not the destructor's
    }
    if (logFile_)
        std::fclose(logFile_);
}

void EventOutput::add(const std::vector<VcanEvent> &events, uint64_t limit)
{
    if (events.empty())
        return;
    // Lines on standard output push the counter line away; it comes back
    // beneath them.
    const bool lines = !capture_ && !logFile_;
    const bool pushed = counterShown_ && lines;
    if (pushed)
        clearCounter();
    const bool eventLines = form_.kind == OutputForm::EVENT_LINES && lines;
    for (const VcanEvent &e : events) {
        if (limit && written_ >= limit)
            break;
        // What the candump forms show: an error frame, or a chip state, as
        // SocketCAN's error frame. The event lines show a chip state as such,
        // and filter an error frame by its classes.
        VcanEvent shown = e;
        errorFrames_.take(e, &shown);
        const VcanEvent &judged = eventLines && e.tag == VCAN_CHIP_STATE ? e : shown;
        if (!form_.filters.passes(judged))
            continue;
        if (frametext::isFrame(e)) {
            frames_++;
            overruns_ += (e.payload.msg.flags & VCAN_OVERRUN) ? 1 : 0;
        } else if (frametext::isErrorFrame(judged)) {
            errors_++;
        }
        if (eventLines) {
            std::printf("%s\n", eventLine(e).c_str());
            written_++;
            continue;
        }
        if (!frametext::isLogged(shown))
            continue;
        const uint64_t us = clock_.epochUs(e);
        if (capture_)
            capture_->write(shown, us);
        else if (form_.kind == OutputForm::SCREEN)
            std::printf("%s\n", screenLine(shown, us).c_str());
        else
            writeLogLine(shown, us);
        written_++;
    }
    if (logFile_ && std::fflush(logFile_) != 0)
        throw Failure("writing " + form_.logFile + " failed");
    flushOutput();
    draw(pushed);
}

void EventOutput::writeLogLine(const VcanEvent &event, uint64_t us)
{
    // candump -x marks a log line R, received, or T, sent on the channel.
    const char *direction = !form_.extra ? "" : (event.payload.msg.flags & VCAN_TX) ? " T" : " R";
    std::fprintf(logFile_ ? logFile_ : stdout, "%s%s\n", frametext::logLine(event, us).c_str(), direction);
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
