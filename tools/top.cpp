// candrv top: a live view of the bench's traffic, as cansniffer gives one:
// on a terminal redrawn twice a second, with keys to sort and to quit; into
// a pipe, the view once at the end.
#include <cstdio>
#include <memory>

#ifdef _WIN32
#include <conio.h>
#else
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#endif
#include <unistd.h>

#include "bench_run.h"
#include "commands.h"
#include "printing.h"
#include "receive_queue.h"
#include "simdrv.h"
#include "top_view.h"

namespace candrv {

namespace {

constexpr uint64_t REDRAW_US = 500000;
// Idle, the view sleeps on its port's notification; a key is seen this soon.
constexpr uint64_t KEY_WAIT_US = 50000;

// The terminal while the view runs: its own screen, no cursor, and keys
// read one at a time without echo; all as it was when this goes.
class Terminal {
public:
    // Outside Windows, keys are read only when standard input is a terminal whose settings could
    // be saved; otherwise keys_ stays false, key() gives 0 and the destructor leaves those
    // settings alone. The escapes switch to the alternate screen, so the shell's text is there
    // again afterwards.
    Terminal()
    {
#ifndef _WIN32
        keys_ = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_) == 0;
        if (keys_) {
            termios raw = saved_;
            raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO)); // Ctrl-C still interrupts
            tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        }
#endif
        std::fputs("\033[?1049h\033[?25l", stdout);
    }
    ~Terminal()
    {
        // Undone in reverse order, and flushed so that the normal screen is back before anything
        // else is written, to standard error too.
        std::fputs("\033[?25h\033[?1049l", stdout);
        std::fflush(stdout);
#ifndef _WIN32
        if (keys_)
            tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
#endif
    }
    // A copy would restore the terminal while the view still runs.
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    // A key pressed, or 0.
    int key()
    {
#ifdef _WIN32
        return _kbhit() ? _getch() : 0;
#else
        // A timeout of 0 makes poll return at once, so read is reached only when it will not hold
        // up the view; end of input gives 0, like no key.
        pollfd in{STDIN_FILENO, POLLIN, 0};
        unsigned char c = 0;
        return keys_ && poll(&in, 1, 0) == 1 && read(STDIN_FILENO, &c, 1) == 1 ? c : 0;
#endif
    }

    // The lines that fit, from the top of the screen.
    void draw(const std::vector<std::string> &lines)
    {
        size_t rows = 1000;
#ifndef _WIN32
        winsize size{};
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0)
            rows = size.ws_row;
#endif
        std::string screen = "\033[H";
        // Lines are drawn over the old ones and the rest of each is erased, as clearing the screen
        // first would flicker. The last line drawn gets no newline: with 24 rows, one after row 24
        // would scroll the top line away.
        for (size_t i = 0; i < lines.size() && i < rows; i++)
            screen += lines[i] + "\033[K" + (i + 1 < lines.size() && i + 1 < rows ? "\n" : "");
        std::fputs((screen + "\033[J").c_str(), stdout);
        flushOutput();
    }

private:
#ifndef _WIN32
    termios saved_{};
#endif
    bool keys_ = false;
};

int top(const Arguments &args, const Options &options)
{
    const bool virtualTime = args.has("--virtual");
    std::vector<uint32_t> listened =
        args.has("-c") ? parseChannelList(args.value("-c"), "-c") : std::vector<uint32_t>();
    const uint64_t limitUs = readLimitUs(args);
    const int32_t queueSize = readQueueSize(args);
    const std::vector<OtherNode> nodes = readNodes(args);
    if (!args.operands().empty())
        throw UsageError("top does not know '" + args.operands().front() + "'");
    if (virtualTime && limitUs == 0)
        throw UsageError("--virtual needs -T: virtual time runs as fast as the machine goes");

    openBench(options.registry);
    const std::vector<Channel> channels = driverChannels();
    Port port("candrv", listened.empty() ? maskOf(channels) : maskOf(channels, listened), queueSize);
    check(ncdActivateChannel(port.handle(), port.mask()), "ncdActivateChannel");
    addNodes(nodes);
    check(ncdResetClock(port.handle()), "ncdResetClock");
    TopView view(channelsIn(channels, port.mask()));
    const bool live = isatty(STDOUT_FILENO) != 0;
    std::unique_ptr<Terminal> terminal;
    // Made only after the set-up calls above, whose errors thus appear on the normal screen; the
    // unique_ptr puts the terminal back when an exception unwinds through here.
    if (live)
        terminal = std::make_unique<Terminal>();
    const uint64_t startUs = simdrv_now_us();
    uint64_t nextUs = 0;
    check(ncdRequestChipState(port.handle(), port.mask()), "ncdRequestChipState");
    runBench(
        virtualTime, limitUs,
        [&] {
            // One pass of the run; returning false ends it. Events are drained before the update,
            // so the new rates include them.
            const uint64_t nowUs = simdrv_now_us() - startUs;
            for (const VcanEvent &e : port.drain())
                view.add(e, nowUs);
            bool redraw = nowUs >= nextUs;
            if (redraw) {
                view.update(nowUs);
                // Asked for again at each update, as the view's bus state and error counters
                // change only when a chip state event comes through the port.
                check(ncdRequestChipState(port.handle(), port.mask()), "ncdRequestChipState");
                // Counted from this pass, not from the time it was due: a pass at 620000 us puts
                // the next redraw at 1120000, so late passes do not pile up.
                nextUs = nowUs + REDRAW_US;
            }
            // Takes all the keys waiting, not just one; the body is entered only with a terminal,
            // so the step needs no second test.
            for (int key = terminal ? terminal->key() : 0; key; key = terminal->key()) {
                if (key == 'q' || key == 'Q')
                    return false;
                if (key == 'i' || key == 'c' || key == 'r') {
                    view.sortBy(key == 'i' ? TopView::BY_ID : key == 'c' ? TopView::BY_CHANNEL : TopView::BY_RATE);
                    // Drawn in this pass even when no update is due: the rates stay as last
                    // measured while the rows take their new order.
                    redraw = true;
                }
            }
            if (redraw && terminal)
                terminal->draw(view.lines(nowUs, true));
            return true;
        },
        &port, KEY_WAIT_US);
    // The normal screen must be back before the loss report, since text on the alternate screen
    // disappears with it.
    terminal.reset();
    const uint64_t endUs = simdrv_now_us() - startUs;
    for (const VcanEvent &e : port.drain())
        view.add(e, endUs);
    if (!live) {
        // update ran during the loop too, so the rates printed cover the time since its last call,
        // not the whole run.
        view.update(endUs);
        for (const std::string &line : view.lines(endUs, false))
            std::printf("%s\n", line.c_str());
    }
    check(ncdDeactivateChannel(port.handle(), port.mask()), "ncdDeactivateChannel");
    return reportLosses("top", port, channelsIn(channels, port.mask()), queueSize, false) ? 1 : 0;
}

} // namespace

// The keys are named here, in top's loop and in the heading of TopView::lines; a new one needs all
// three.
const Command topCommand = {{"top",
                             "",
                             "a live view of the traffic, one line per identifier",
                             "A live view of the bench's traffic, as cansniffer gives one: per channel its\n"
                             "frames per second, bus load (the frames' bits, without stuff bits, against\n"
                             "the bit rate), error frames, bus state and error counters; then one line per\n"
                             "identifier of a channel with its frames per second, length and last data,\n"
                             "the bytes that changed in the last second in reverse video. Redrawn twice a\n"
                             "second until q, SECONDS (-T) or Ctrl-C. Keys: i sorts by identifier, c by\n"
                             "channel, r by rate; q quits. Into a pipe it prints the view once, at the end.\n",
                             {LISTEN_OPTION, LIMIT_OPTION, VIRTUAL_OPTION, NODE_OPTION, QUEUE_OPTION},
                             "",
                             "candrv top --node 123#0A0B/10ms --node 18FF0001#01/100ms\n"
                             "candrv --bench tools/example.bench top -c can0,can2\n"
                             "candrv top --virtual -T 2 --node 123#0A0B/10 | cat"},
                            top};

} // namespace candrv
