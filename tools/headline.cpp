#include "headline.h"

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

struct Row {
    const char *what;
    std::string figure;  // the path's own figure
    const char *against; // what the ratio compares it with
    double value;        // the ratio, share or rate
    const char *unit;
    Bound bound;
    double target;
};

std::string format(const char *form, double value)
{
    if (std::isnan(value))
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, form, value);
    return text;
}

std::string perEvent(double ns) { return format("%.2f ns", ns); }

} // namespace

int printHeadline(const Figures &f)
{
    const double loadEvents = CHANNELS * FRAMES_PER_SECOND;
    // What each limit does: the fastest honest loop of a ring path's work.
    const Limit limits[] = {
        {"memcpy one record", perEvent(f.copyOne),
         "22 bytes a record into one record, the index wrapped with a compare"},
        {"memcpy runs of 16", perEvent(f.copyRun16),
         "up to 16 contiguous slots a memcpy into an array, a run ending at the ring's end"},
        {"memcpy runs of 256", perEvent(f.copyRun256), "the same in runs of up to 256 slots"},
        {"read() per frame", perEvent(f.readPerFrame),
         "one read() system call per 22-byte record from a socket pair kept full"},
    };
    const Row rows[] = {
        {"a call per record (the floor)", perEvent(f.copyCalls), "memcpy one", f.copyCalls / f.copyOne, "x", NONE, 0},
        {"ncdReceive, room for 1", perEvent(f.receiveRoom1), "memcpy one", f.receiveRoom1 / f.copyOne, "x", NONE, 0},
        {"ncdReceive, room for 16", perEvent(f.receiveRoom16), "memcpy runs of 16", f.receiveRoom16 / f.copyRun16, "x",
         AT_MOST, 1.5},
        {"ncdReceive, room for 256", perEvent(f.receiveRoom256), "memcpy runs of 256", f.receiveRoom256 / f.copyRun256,
         "x", AT_MOST, 1.5},
        {"ncdReceive1", perEvent(f.receive1), "memcpy one", f.receive1 / f.copyOne, "x", AT_MOST, 2.5},
        {"dvGetEvent, messages", perEvent(f.dvMessages), "memcpy one", f.dvMessages / f.copyOne, "x", AT_MOST, 2.5},
        {"dvGetEvent, mix", perEvent(f.dvMix), "memcpy one", f.dvMix / f.copyOne, "x", AT_MOST, 3},
        {"dvextGetEvent, messages", perEvent(f.dvextMessages), "memcpy one", f.dvextMessages / f.copyOne, "x", AT_MOST,
         3},
        {"dvextGetEvent, mix", perEvent(f.dvextMix), "memcpy one", f.dvextMix / f.copyOne, "x", AT_MOST, 3},
        {"ring: ncdReceive (256)", "", "read() per frame", f.readPerFrame / f.receiveRoom256, "x faster", AT_LEAST,
         300},
        {"ring: ncdReceive1", "", "read() per frame", f.readPerFrame / f.receive1, "x faster", NONE, 0},
        {"ring: dvGetEvent", "", "read() per frame", f.readPerFrame / f.dvMessages, "x faster", NONE, 0},
        {"32 channels at full load", "", "ncdReceive (256)", f.receiveRoom256 * loadEvents / 1e7, "% of a core",
         AT_MOST, 0.5},
        {"32 channels at full load", "", "dvGetEvent", f.dvMessages * loadEvents / 1e7, "% of a core", AT_MOST, 0.5},
        {"end to end, transmit to receive", perEvent(f.endToEnd), "", 1e9 / f.endToEnd, " frames/s", AT_LEAST, 1e6},
        {"config queries inside the window", "", "device opens", f.queryOpens, " per round", AT_MOST, 0},
        {"config queries inside the window", "", "device requests", f.queryRequests, " per round", AT_MOST, 0},
        {"candrv dump, quiet bus", "", "", f.idleDump, "% of a core", AT_MOST, 0.5},
    };

    std::printf("\n%-34s %10s  %s\n", "limit", "per event", "what it does");
    for (const Limit &l : limits)
        std::printf("%-34s %10s  %s\n", l.what, l.figure.c_str(), l.does);
    int missed = 0;
    std::printf("\n%-34s %10s  %-20s %22s  %-8s %s\n", "path", "per event", "against", "ratio", "target", "");
    for (const Row &r : rows) {
        const bool big = r.value >= 1e4;
        std::string value = format(big ? "%.0f" : r.value < 10 ? "%.2f" : "%.1f", r.value);
        if (value != "-")
            value += r.unit;
        std::string target, verdict;
        if (r.bound != NONE) {
            target = (r.bound == AT_MOST ? "<= " : ">= ") + format(r.target >= 1e4 ? "%.0f" : "%g", r.target);
            if (std::isnan(r.value)) {
                verdict = "not measured";
            } else if (r.bound == AT_MOST ? r.value <= r.target : r.value >= r.target) {
                verdict = "met";
            } else {
                verdict = "MISSED";
                missed++;
            }
        }
        std::printf("%-34s %10s  %-20s %22s  %-8s %s\n", r.what, r.figure.c_str(), r.against, value.c_str(),
                    target.c_str(), verdict.c_str());
    }
    std::printf("(the floor: the single copy in a function called once a record, its index stored where the next\n"
                " call loads it: the least any one-event export costs; full load: %.0f frames/s on each of %.0f\n"
                " channels; ratios from this run)\n",
                FRAMES_PER_SECOND, CHANNELS);
    return missed;
}

} // namespace eventpaths
