/*
 * Turns the --node and -T options into extra bus traffic and a time limit, then calls a command's
 * step while the bench's time goes by. readNodes and readLimitUs only parse, addNodes hands the
 * nodes to the simulated driver, and runBench holds the loop. Elapsed time comes from the driver's
 * clock in both modes, so one limit check serves both.
 */
#include "bench_run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "event_wait.h"
#include "session.h"
#include "simdrv.h"

namespace candrv {

namespace {
constexpr int NODE_BUS = 0;
constexpr uint64_t STEP_US = 1000;
} // namespace

std::vector<OtherNode> readNodes(const Arguments &args)
{
    std::vector<OtherNode> nodes;
    for (const std::string &text : args.values("--node")) {
        // The last slash splits the text: 123#0A0B/100 gives the frame 123#0A0B and the time 100.
        const size_t slash = text.rfind('/');
        if (slash == std::string::npos)
            throw UsageError("--node takes FRAME/TIME, not '" + text + "'");
        const std::string frame = text.substr(0, slash);
        OtherNode node{{}, parseSpanUs(text.substr(slash + 1), "the node's period")};
        if (frame == "error") {
            node.frame.tag = VCAN_RX_MSG;
            node.frame.payload.msg.flags = VCAN_ERROR_FRAME;
        } else {
            node.frame = parseFrame(frame);
        }
        nodes.push_back(node);
    }
    return nodes;
}

void addNodes(const std::vector<OtherNode> &nodes)
{
    for (const OtherNode &n : nodes) {
        const VcanMessage &m = n.frame.payload.msg;
        if (simdrv_add_periodic_frame(NODE_BUS, m.id, m.flags, m.dlc, m.data, static_cast<uint32_t>(n.periodUs)) < 0)
            throw Failure("simdrv_add_periodic_frame failed");
    }
}

uint64_t readLimitUs(const Arguments &args)
{
    return args.has("-T") ? static_cast<uint64_t>(std::llround(parsePositive(args.value("-T"), "-T") * 1e6)) : 0;
}

void runBench(bool virtualTime, uint64_t limitUs, const std::function<bool()> &step, const Port *waitOn,
              uint64_t longestWaitUs)
{
    catchInterrupt();
    const RealTime realTime(!virtualTime);
    std::unique_ptr<EventWait> waiting;
    if (waitOn && !virtualTime)
        waiting = std::make_unique<EventWait>(*waitOn);
    const uint64_t start = simdrv_now_us();
    for (;;) {
        // The step comes before the limit check, so what arrived during the last stretch of time
        // is still taken.
        if (!step() || interrupted())
            return;
        const uint64_t elapsedUs = simdrv_now_us() - start;
        if (limitUs && elapsedUs >= limitUs)
            return;
        // The check above keeps limitUs - elapsedUs positive. A limit of 2500 us advances the
        // virtual clock by 1000, 1000 and 500. The wait is in whole milliseconds, and the + 1
        // keeps it from being 0: 400 us left waits 1 ms.
        if (virtualTime)
            simdrv_advance_us(limitUs ? std::min(STEP_US, limitUs - elapsedUs) : STEP_US);
        else if (waiting)
            waiting->wait(
                static_cast<int>(std::min(longestWaitUs, limitUs ? limitUs - elapsedUs : longestWaitUs) / 1000 + 1));
        else
            std::this_thread::sleep_for(std::chrono::microseconds(STEP_US));
    }
}

} // namespace candrv
