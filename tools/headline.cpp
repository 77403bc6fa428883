#include "headline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace eventpaths {

namespace {

// 32 channels at 1 Mbit/s, each carrying its shortest frames back to back.
constexpr double CHANNELS = 32;
constexpr double FRAMES_PER_SECOND = 21277;

enum Bound { NONE, AT_MOST, AT_LEAST };

struct Limit {
    const char *what;
    std::string figure;
    const char *does;
};

using Ratio = double (*)(const Figures &);

struct Row {
    const char *what;
    double Figures::*figure; // the path's own figure; null: none
    const char *against;     // what the ratio compares it with
    Ratio value;             // the ratio, share or rate, within one round
    const char *unit;
    Bound bound;
    double target;
};

// A target met to within this share of itself: jitter alone fails no check.
constexpr double JITTER = 0.01;

// The fastest of the rounds; NaN when none measured it.
double fastest(const std::vector<Figures> &rounds, double Figures::*figure)
{
    double best = NAN;
    for (const Figures &f : rounds)
        best = std::fmin(best, f.*figure);
    return best;
}

// The median of the rounds' own values. Not the best: a round in which
// other programs slowed the limit and not the path would flatter the path.
double median(const std::vector<Figures> &rounds, const Row &r)
{
    std::vector<double> values;
    for (const Figures &f : rounds)
        if (!std::isnan(r.value(f)))
            values.push_back(r.value(f));
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string format(const char *form, double value)
{
    if (std::isnan(value))
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, form, value);
    return text;
}

std::string perEvent(double ns) { return format("%.2f ns", ns); }

// The target's text and the verdict on `value`, a missed one counted.
void judge(Bound bound, double target, double value, std::string *targetText, std::string *verdict, int *missed)
{
    if (bound == NONE)
        return;
    *targetText = (bound == AT_MOST ? "<= " : ">= ") + format(target >= 1e4 ? "%.0f" : "%g", target);
    if (std::isnan(value)) {
        *verdict = "not measured";
    } else if (bound == AT_MOST ? value <= target * (1 + JITTER) : value >= target * (1 - JITTER)) {
        *verdict = "met";
    } else {
        *verdict = "MISSED";
        ++*missed;
    }
}

// A figure of the wire in real time, judged less what was measured beside
// it in the same round (where there is such a figure).
struct WireRow {
    const char *what;
    double Figures::*figure;
    const char *form, *unit;
    const char *beside;        // what was measured beside it; null: nothing
    double Figures::*besideBy; // its figure
    Bound bound;
    double target;
    bool fault; // frames amiss: the worst round counts, not the best
};

const WireRow WIRE_ROWS[] = {
    {"32 buses at full load: the driver", &Figures::wireDriverCore, "%.1f", " % of a core", nullptr, nullptr, AT_MOST,
     100, false},
    {"  its time a frame", &Figures::wireDriverPerFrame, "%.0f", " ns", nullptr, nullptr, NONE, 0, false},
    {"  frames lost or off schedule", &Figures::wireAmiss, "%.0f", "", nullptr, nullptr, AT_MOST, 0, true},
    {"  late at the ring, p50", &Figures::wireLateP50, "%.0f", " us", nullptr, nullptr, NONE, 0, false},
    {"  late at the ring, p99", &Figures::wireLateP99, "%.0f", " us", nullptr, nullptr, AT_MOST, 1000, false},
    {"  late at the ring, max", &Figures::wireLateMax, "%.0f", " us", nullptr, nullptr, NONE, 0, false},
    {"a node every 10 ms: late, p50", &Figures::scheduleP50, "%.0f", " us", "a timed sleep", &Figures::sleepP50,
     AT_MOST, 25, false},
    {"  late, p99", &Figures::scheduleP99, "%.0f", " us", "a timed sleep", &Figures::sleepP99, AT_MOST, 50, false},
    {"  late, max", &Figures::scheduleMax, "%.0f", " us", "a timed sleep", &Figures::sleepMax, NONE, 0, false},
    {"  frames off schedule", &Figures::scheduleAmiss, "%.0f", "", nullptr, nullptr, AT_MOST, 0, true},
};

double judged(const WireRow &r, const Figures &f) { return f.*r.figure - (r.besideBy ? f.*r.besideBy : 0); }

// What picks a row's round: the judged value, or a figure without a target
// on its own.
double rank(const WireRow &r, const Figures &f) { return r.bound == NONE ? f.*r.figure : judged(r, f); }

// The round a row is shown and judged by: the best one; for a fault the
// worst; for a figure held against one beside it, the median, as the ratios'
// (the best would be a round in which the one beside it was slowed).
const Figures *roundOf(const std::vector<Figures> &rounds, const WireRow &r)
{
    std::vector<const Figures *> measured;
    for (const Figures &f : rounds)
        if (!std::isnan(rank(r, f)))
            measured.push_back(&f);
    if (measured.empty())
        return nullptr;
    std::sort(measured.begin(), measured.end(),
              [&r](const Figures *a, const Figures *b) { return rank(r, *a) < rank(r, *b); });
    return r.fault ? measured.back() : r.besideBy ? measured[(measured.size() - 1) / 2] : measured.front();
}

int printWire(const std::vector<Figures> &rounds)
{
    bool measured = false;
    for (const WireRow &r : WIRE_ROWS)
        measured = measured || roundOf(rounds, r);
    if (!measured)
        return 0;
    int missed = 0;
    std::printf("\n%-34s %16s  %-26s %-18s %s\n", "the bench's wire in real time", "figure", "beside it", "target", "");
    for (const WireRow &r : WIRE_ROWS) {
        const Figures *f = roundOf(rounds, r);
        const double figure = f ? f->*r.figure : NAN;
        std::string value = format(r.form, figure);
        if (value != "-")
            value += r.unit;
        std::string beside, target, verdict;
        if (r.beside)
            beside = std::string(r.beside) + ": " + format("%.0f", f ? f->*r.besideBy : NAN) + " us";
        judge(r.bound, r.target, f ? judged(r, *f) : NAN, &target, &verdict, &missed);
        if (r.beside && !target.empty())
            target += " us more";
        std::printf("%-34s %16s  %-26s %-18s %s\n", r.what, value.c_str(), beside.c_str(), target.c_str(),
                    verdict.c_str());
    }
    std::printf("(the 32 buses of benchmarks/full_load.bench in this process, 2 s of frames read as they land, how\n"
                " late after the first 10 ms; a bench node every 10 ms alone on a 125 kbit/s bus, 1,000 frames, each\n"
                " one's end against its exact time, beside a thread that sleeps as the driver's does until halfway\n"
                " between two frames; each row from its best round, one held against the sleep from its median round,\n"
                " a fault's from its worst)\n");
    return missed;
}

} // namespace

int printHeadline(const std::vector<Figures> &rounds)
{
    // What each limit does: the fastest honest loop of a ring path's work.
    const Limit limits[] = {
        {"memcpy one record", perEvent(fastest(rounds, &Figures::copyOne)),
         "22 bytes a record into one record, the index wrapped with a compare"},
        {"memcpy runs of 16", perEvent(fastest(rounds, &Figures::copyRun16)),
         "up to 16 contiguous slots a memcpy into an array, a run ending at the ring's end"},
        {"memcpy runs of 256", perEvent(fastest(rounds, &Figures::copyRun256)), "the same in runs of up to 256 slots"},
        {"read() per frame", perEvent(fastest(rounds, &Figures::readPerFrame)),
         "one read() system call per 22-byte record from a socket pair kept full"},
    };
    // The one-event exports against the floor, with targets; against the
    // copy limits, for what they show.
    const Row rows[] = {
        {"a call per record (the floor)", &Figures::copyCalls, "memcpy one",
         [](const Figures &f) { return f.copyCalls / f.copyOne; }, "x", NONE, 0},
        {"ncdReceive1", &Figures::receive1, "the floor", [](const Figures &f) { return f.receive1 / f.copyCalls; }, "x",
         AT_MOST, 2.0},
        {"dvGetEvent, messages", &Figures::dvMessages, "the floor",
         [](const Figures &f) { return f.dvMessages / f.copyCalls; }, "x", AT_MOST, 2.5},
        {"dvGetEvent, mix", &Figures::dvMix, "the floor", [](const Figures &f) { return f.dvMix / f.copyCalls; }, "x",
         AT_MOST, 2.5},
        {"dvextGetEvent, messages", &Figures::dvextMessages, "the floor",
         [](const Figures &f) { return f.dvextMessages / f.copyCalls; }, "x", AT_MOST, 2.5},
        {"dvextGetEvent, mix", &Figures::dvextMix, "the floor",
         [](const Figures &f) { return f.dvextMix / f.copyCalls; }, "x", AT_MOST, 2.5},
        {"ncdReceive, room for 1", &Figures::receiveRoom1, "memcpy one",
         [](const Figures &f) { return f.receiveRoom1 / f.copyOne; }, "x", NONE, 0},
        {"ncdReceive, room for 16", &Figures::receiveRoom16, "memcpy runs of 16",
         [](const Figures &f) { return f.receiveRoom16 / f.copyRun16; }, "x", NONE, 0},
        {"ncdReceive, room for 256", &Figures::receiveRoom256, "memcpy runs of 256",
         [](const Figures &f) { return f.receiveRoom256 / f.copyRun256; }, "x", NONE, 0},
        {"ncdReceive1", &Figures::receive1, "memcpy one", [](const Figures &f) { return f.receive1 / f.copyOne; }, "x",
         NONE, 0},
        {"dvGetEvent, messages", &Figures::dvMessages, "memcpy one",
         [](const Figures &f) { return f.dvMessages / f.copyOne; }, "x", NONE, 0},
        {"dvextGetEvent, messages", &Figures::dvextMessages, "memcpy one",
         [](const Figures &f) { return f.dvextMessages / f.copyOne; }, "x", NONE, 0},
        {"ring: ncdReceive (256)", nullptr, "read() per frame",
         [](const Figures &f) { return f.readPerFrame / f.receiveRoom256; }, "x faster", AT_LEAST, 300},
        {"ring: ncdReceive1", nullptr, "read() per frame", [](const Figures &f) { return f.readPerFrame / f.receive1; },
         "x faster", NONE, 0},
        {"ring: dvGetEvent", nullptr, "read() per frame",
         [](const Figures &f) { return f.readPerFrame / f.dvMessages; }, "x faster", NONE, 0},
        {"32 channels at full load", nullptr, "ncdReceive (256)",
         [](const Figures &f) { return f.receiveRoom256 * CHANNELS * FRAMES_PER_SECOND / 1e7; }, "% of a core", AT_MOST,
         0.5},
        {"32 channels at full load", nullptr, "dvGetEvent",
         [](const Figures &f) { return f.dvMessages * CHANNELS * FRAMES_PER_SECOND / 1e7; }, "% of a core", AT_MOST,
         0.5},
        {"end to end, transmit to receive", &Figures::endToEnd, "", [](const Figures &f) { return 1e9 / f.endToEnd; },
         " frames/s", AT_LEAST, 1e6},
        {"config queries inside the window", nullptr, "device opens", [](const Figures &f) { return f.queryOpens; },
         " per round", AT_MOST, 0},
        {"config queries inside the window", nullptr, "device requests",
         [](const Figures &f) { return f.queryRequests; }, " per round", AT_MOST, 0},
        {"candrv dump, quiet bus", nullptr, "", [](const Figures &f) { return f.idleDump; }, "% of a core", AT_MOST,
         0.5},
    };

    std::printf("\n%-34s %10s  %s\n", "limit", "per event", "what it does");
    for (const Limit &l : limits)
        std::printf("%-34s %10s  %s\n", l.what, l.figure.c_str(), l.does);
    int missed = 0;
    std::printf("\n%-34s %10s  %-20s %22s  %-8s %s\n", "path", "per event", "against", "ratio", "target", "");
    for (const Row &r : rows) {
        const double ratio = median(rounds, r);
        const bool big = ratio >= 1e4;
        std::string value = format(big ? "%.0f" : ratio < 10 ? "%.2f" : "%.1f", ratio);
        if (value != "-")
            value += r.unit;
        std::string target, verdict;
        judge(r.bound, r.target, ratio, &target, &verdict, &missed);
        const std::string figure = r.figure ? perEvent(fastest(rounds, r.figure)) : "";
        std::printf("%-34s %10s  %-20s %22s  %-8s %s\n", r.what, figure.c_str(), r.against, value.c_str(),
                    target.c_str(), verdict.c_str());
    }
    std::printf("(the floor: the single copy in a function called once a record, its index stored where the next\n"
                " call loads it: the least any one-event export costs; full load: %.0f frames/s on each of %.0f\n"
                " channels; figures the fastest of %zu interleaved rounds, each ratio within one round, their median,\n"
                " each target met to within %.0f %%)\n",
                FRAMES_PER_SECOND, CHANNELS, rounds.size(), 100 * JITTER);
    return missed + printWire(rounds);
}

} // namespace eventpaths
