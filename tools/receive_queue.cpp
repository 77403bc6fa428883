/*
 * Reads the queue size for a command and, when the command ends, tells what its receive queue
 * dropped. reportLosses gets the driver's statistics through overrunCounts, adds up the overruns
 * and writes them as one line to standard error. The port must still be open, and whatever its
 * queue holds is thrown away to make room for the answers, so a caller takes the events it wants
 * first.
 */
#include "receive_queue.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

namespace candrv {

int32_t readQueueSize(const Arguments &args)
{
    if (!args.has("--queue"))
        return DEFAULT_QUEUE;
    const std::string text = args.value("--queue");
    const uint32_t size = parseNumber(text, "the queue size");
    if (size < MIN_QUEUE || size > MAX_QUEUE)
        throw UsageError("--queue takes " + std::to_string(MIN_QUEUE) + " to " + std::to_string(MAX_QUEUE) +
                         " events, not " + text);
    return static_cast<int32_t>(size);
}

namespace {

// The driver answers a statistics request inside the call; the wait is for
// a driver that would not.
constexpr auto ANSWER_WAIT = std::chrono::seconds(1);

// The overrun count of each channel's statistics.
std::map<uint32_t, uint32_t> overrunCounts(Port &port, const std::vector<Channel> &channels)
{
    // Room for the answers: what still waits came after the output's end.
    check(ncdFlushReceiveQueue(port.handle()), "ncdFlushReceiveQueue");
    check(ncdRequestStatistic(port.handle(), port.mask()), "ncdRequestStatistic");
    std::map<uint32_t, uint32_t> counts;
    const auto deadline = std::chrono::steady_clock::now() + ANSWER_WAIT;
    for (;;) {
        for (const VcanEvent &e : port.drain())
            if (e.tag == VCAN_STATISTIC_EXT)
                counts[e.chanIndex] = e.payload.statisticExt.ovr;
        if (counts.size() >= channels.size())
            return counts;
        if (std::chrono::steady_clock::now() >= deadline)
            throw Failure("ncdRequestStatistic: no statistics came back, so the overruns are not known");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

bool reportLosses(const std::string &command, Port &port, const std::vector<Channel> &channels, int32_t queueSize,
                  bool always)
{
    const std::map<uint32_t, uint32_t> counts = overrunCounts(port, channels);
    std::string line;
    // Wider than the 32-bit counts, so that their sum cannot wrap round to 0 and hide a loss.
    uint64_t lost = 0;
    for (const Channel &c : channels) {
        const auto count = counts.find(c.index);
        const uint32_t n = count == counts.end() ? 0 : count->second;
        line += (line.empty() ? "" : ", ") + ("can" + std::to_string(c.index)) + " " + std::to_string(n);
        lost += n;
    }
    if (lost)
        line +=
            " (the receive queue of " + std::to_string(queueSize) + " events was full; --queue N holds a longer burst)";
    // Without losses the line reads like "can0 0, can1 0", which only a caller that sets `always`
    // gets to see.
    if (lost || always)
        std::fprintf(stderr, "candrv %s: events lost to overruns: %s\n", command.c_str(), line.c_str());
    return lost != 0;
}

} // namespace candrv
