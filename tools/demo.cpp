// candrv demo: what the library does, in short captioned steps on the
// default bench, with no hardware: channels, a port, traffic in real time, a
// fault and its recovery, an overrun, a measurement, and the ring's speed.
#include <chrono>
#include <cstdio>
#include <thread>

#include "commands.h"
#include "text/frame_text.h"
#include "event_paths.h"
#include "measurement.h"
#include "printing.h"
#include "session.h"
#include "simdrv.h"

namespace candrv {

namespace {

const char APP_NAME[] = "candrv";
constexpr int BUS = 0;                     // the default bench's one bus
constexpr uint64_t RECOVERY_US = 3000;     // a bus-off recovery at 500 kbit/s is 2816 us
constexpr uint32_t NODE_ID = 0x100;        // the other node's frame
constexpr uint32_t NODE_PERIOD_US = 50000; // every 50 ms
constexpr int SENT_IN_TRAFFIC = 3;         // by Channel 1, every 60 ms
constexpr uint32_t SMALL_QUEUE = 16;       // the smallest queue a port gets
constexpr int BURST = 20;                  // frames into the small queue
constexpr int RING_ROUNDS = 1280;          // ring speed: rounds of a full queue

void step(int n, const char *caption) { std::printf("\n%d. %s\n", n, caption); }

// On the virtual clock: time enough for what was sent to cross the wire.
void crossWire() { simdrv_advance_us(5000); }

// transmit() raises `sent` and show() raises the other three. The demo's exit status rests on
// `sent` against `echoed`, so the events of its ports have to pass through show(), even those that
// are not printed.
struct Totals {
    uint32_t sent = 0, received = 0, echoed = 0, overrunMarks = 0;
};

// Counts the events and, unless `quiet`, prints them.
void show(const std::vector<VcanEvent> &events, Totals &totals, bool quiet = false)
{
    for (const VcanEvent &e : events) {
        // Events that are not frames, such as chip states, are printed but not counted. Among
        // frames the VCAN_TX flag tells an echo of the port's own transmission from a reception.
        if (frametext::isFrame(e)) {
            (e.payload.msg.flags & VCAN_TX ? totals.echoed : totals.received)++;
            // Counts marked events and not lost ones: a single mark can stand for several dropped
            // frames.
            totals.overrunMarks += (e.payload.msg.flags & VCAN_OVERRUN) ? 1 : 0;
        }
        if (!quiet)
            std::printf("   %s\n", eventLine(e).c_str());
    }
}

// The count goes up only after the driver has accepted the frame. A caller that expects no echo
// has to take it back, as the bus-off step does.
void transmit(const Port &port, uint32_t mask, const std::string &text, uint8_t tid, Totals &totals)
{
    VcanEvent frame = parseFrame(text);
    frame.tid = tid;
    check(ncdTransmit(port.handle(), mask, &frame), "ncdTransmit");
    totals.sent++;
}

// The channel's chip state as the driver reports it (ncdRequestChipState).
void showChipState(Port &port, uint32_t mask, Totals &totals)
{
    // The request itself returns no state; the answer comes as an event in the port's queue, which
    // is why a drain follows.
    check(ncdRequestChipState(port.handle(), mask), "ncdRequestChipState");
    show(port.drain(), totals);
}

// The events per second ncdReceive takes from a full ring, in batches, by
// the benchmarks' own queue and drain.
double ringSpeed(const Channel &channel)
{
    eventpaths::NcdQueue queue(channel.mask, APP_NAME);
    // Adds up the draining alone. Filling the queue happens outside the two clock readings, so its
    // cost does not lower the result.
    std::chrono::steady_clock::duration spent{};
    uint64_t events = 0;
    for (int round = 0; round < RING_ROUNDS; round++) {
        queue.fill();
        const auto start = std::chrono::steady_clock::now();
        events += queue.drainReceive(256);
        spent += std::chrono::steady_clock::now() - start;
    }
    // A total of zero is possible if the clock is too coarse for the drains, and the next line
    // then returns 0 instead of dividing by it.
    const double seconds = std::chrono::duration<double>(spent).count();
    return seconds > 0 ? static_cast<double>(events) / seconds : 0;
}

int demo(const Arguments &args, const Options &)
{
    if (!args.operands().empty())
        throw UsageError("demo takes no arguments");
    if (!onDefaultBench())
        throw UsageError("demo tells its story on the default bench; leave out --bench and " SIMDRV_BENCH_VARIABLE);
    const auto began = std::chrono::steady_clock::now();
    openBench(""); // nothing of a saved registry: the story is the same everywhere
    std::printf("candrv demo: the Mirvak CAN driver library on the simulated default bench\n");
    Totals totals;

    step(1, "The channel table (ncdOpenDriver, ncdGetDriverConfig)");
    const std::vector<Channel> channels = driverChannels();
    printChannelTable(channels, "   ");
    const Channel one = channelAt(channels, 0), two = channelAt(channels, 1);
    const Channel three = channelAt(channels, 2), four = channelAt(channels, 3);

    step(2, "A port over two channels on bus 0 at 500 kbit/s (ncdOpenPort)");
    {
        Port port(APP_NAME, one.mask | two.mask);
        std::printf("   port %ld over %s and %s, init access on mask 0x%lX\n", static_cast<long>(port.handle()),
                    one.name.c_str(), two.name.c_str(), static_cast<unsigned long>(port.initGranted()));
        check(ncdSetChannelBitrate(port.handle(), port.mask(), 500000), "ncdSetChannelBitrate");
        const VcanChipParams bt = channelAt(driverChannels(), one.index).chipParams;
        std::printf("   bit timing: %s\n", bitTimingText(bt).c_str());
        check(ncdActivateChannel(port.handle(), port.mask()), "ncdActivateChannel");
        check(ncdResetClock(port.handle()), "ncdResetClock");
        std::printf("   on the bus (ncdActivateChannel), clocks reset together (ncdResetClock)\n");

        step(3, "Traffic in real time, through the mapped ring (ncdTransmit, ncdReceive)");
        std::printf("   another node sends %03lX every %lu ms; %s sends %d frames, one every\n"
                    "   60 ms; t counts 10 us since the clock reset\n",
                    static_cast<unsigned long>(NODE_ID), static_cast<unsigned long>(NODE_PERIOD_US / 1000),
                    one.name.c_str(), SENT_IN_TRAFFIC);
        const uint8_t nodeData[4] = {0xCA, 0xFE, 0x00, 0x01};
        const int node = simdrv_add_periodic_frame(BUS, NODE_ID, 0, 4, nodeData, NODE_PERIOD_US);
        if (node < 0)
            throw Failure("simdrv_add_periodic_frame failed");
        {
            const RealTime realTime(true);
            for (int i = 1; i <= SENT_IN_TRAFFIC; i++) {
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
                show(port.drain(), totals);
                transmit(port, one.mask, "2" + std::to_string(i) + "0#0" + std::to_string(i) + "AA",
                         static_cast<uint8_t>(i), totals);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        simdrv_remove_periodic_frame(node);
        show(port.drain(), totals);

        step(4, "A fault: bus-off on a channel, and the recovery");
        simdrv_inject_bus_off(0, 1);
        std::printf("   the simulated chip of %s goes bus-off; the ring reports it:\n", two.name.c_str());
        show(port.drain(), totals);
        transmit(port, two.mask, "321#0BAD", 9, totals);
        std::printf("   ncdTransmit 321#0BAD from %s: the chip keeps it queued, off the bus\n", two.name.c_str());
        show(port.drain(), totals);
        check(ncdDeactivateChannel(port.handle(), two.mask), "ncdDeactivateChannel");
        check(ncdActivateChannel(port.handle(), two.mask), "ncdActivateChannel");
        std::printf("   off and on the bus again (ncdDeactivateChannel, ncdActivateChannel); the\n"
                    "   recovery takes 128 x 11 bit times, 2.8 ms, and the frame goes:\n");
        showChipState(port, two.mask, totals);
        simdrv_advance_us(RECOVERY_US);
        show(port.drain(), totals);
        transmit(port, two.mask, "321#600D", 10, totals);
        std::printf("   ncdTransmit 321#600D from %s:\n", two.name.c_str());
        crossWire();
        show(port.drain(), totals);

        step(5, "An overrun: a port with a queue of 16 events, and 20 frames on the bus");
        Port small(APP_NAME, three.mask, SMALL_QUEUE);
        check(ncdActivateChannel(small.handle(), small.mask()), "ncdActivateChannel");
        // The new port's channel has a clock of its own until all are reset together.
        check(ncdResetClock(small.handle()), "ncdResetClock");
        char text[16];
        for (int i = 0; i < BURST; i++) {
            std::snprintf(text, sizeof text, "400#%02X", static_cast<unsigned>(i));
            transmit(port, one.mask, text, static_cast<uint8_t>(20 + i), totals);
        }
        crossWire();
        show(port.drain(), totals, true); // the burst's echoes and receptions: not the story here
        const std::vector<VcanEvent> kept = small.drain();
        show(kept, totals, true);
        if (kept.empty())
            throw Failure("the small queue received nothing");
        std::printf("   the ring of %s holds %zu of them, %s to %s;\n"
                    "   the next frame reports the %zu dropped with OVERRUN:\n",
                    three.name.c_str(), kept.size(), frametext::print(kept.front()).c_str(),
                    frametext::print(kept.back()).c_str(), static_cast<size_t>(BURST) - kept.size());
        transmit(port, one.mask, "401#01", 40, totals);
        crossWire();
        show(port.drain(), totals, true);
        show(small.drain(), totals);
        std::printf("   and the channel's statistics count the overruns (ncdRequestStatistic):\n");
        check(ncdRequestStatistic(small.handle(), small.mask()), "ncdRequestStatistic");
        show(small.drain(), totals);
        check(ncdDeactivateChannel(small.handle(), small.mask()), "ncdDeactivateChannel");
        check(ncdDeactivateChannel(port.handle(), port.mask()), "ncdDeactivateChannel");
    }

    step(6, "A classic measurement through the dv interface (dvMeasureInit ...)");
    const Measurement run = runMeasurement(false);
    const MeasureSummary &m = run.summary;
    std::printf("   Lyrax on achans 0 and 1, a timer tick every 10 ms, on the virtual clock:\n"
                "   %lu received, %lu transmitted, %lu transmit requests, %lu error frames,\n"
                "   %lu chip states, %lu statistics, %lu timer ticks, %lu overruns\n",
                static_cast<unsigned long>(m.received), static_cast<unsigned long>(m.transmitted),
                static_cast<unsigned long>(m.requests), static_cast<unsigned long>(m.errorFrames),
                static_cast<unsigned long>(m.chipStates), static_cast<unsigned long>(m.statistics),
                static_cast<unsigned long>(m.ticks), static_cast<unsigned long>(m.overruns));
    for (const auto &row : run.table)
        if (row.back().compare(0, 11, "statistics:") == 0 || row.back() == "timer tick")
            std::printf("%s\n",
                        wrapped("   " + row[0] + "  " + (row[1].empty() ? "" : "chan " + row[1] + "  ") + row.back(),
                                "                  ")
                            .c_str());

    step(7, "Summary");
    const double speed = ringSpeed(one); // the channel the benchmarks' queue fills
    // Every frame on the bus comes back to its sender as an echo; what a
    // full queue drops is reported (OVERRUN), never lost silently.
    const uint32_t lost = totals.sent > totals.echoed ? totals.sent - totals.echoed : 0;
    std::printf("   frames sent %lu, received %lu, echoed %lu, lost %lu; %d dropped by the small\n"
                "   queue, reported (OVERRUN marks: %lu)\n",
                static_cast<unsigned long>(totals.sent), static_cast<unsigned long>(totals.received),
                static_cast<unsigned long>(totals.echoed), static_cast<unsigned long>(lost),
                BURST - static_cast<int>(SMALL_QUEUE), static_cast<unsigned long>(totals.overrunMarks));
    std::printf("   ncdReceive takes %.1f million events per second from the ring here\n", speed / 1e6);
    std::printf("   (%.1f s for the whole demo)\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    return lost == 0 ? 0 : 1;
}

} // namespace

// With empty operands and no options the usage is a single line; readArguments() refuses options
// and demo() itself refuses other words. The steps named in the text are those of demo(), so the
// two have to be changed together.
const Command demoCommand = {{"demo",
                              "",
                              "the library's whole story on the default bench",
                              "The library's story on the simulated default bench, in under ten seconds:\n"
                              "the channel table; a port over two channels at 500 kbit/s; frames sent while\n"
                              "another node sends periodic traffic, received and echoed through the mapped\n"
                              "ring in real time; a bus-off and its recovery; an overrun of a queue made too\n"
                              "small, reported in the stream; a classic measurement through the dv\n"
                              "interface; and a summary with the events per second the ring moves on this\n"
                              "machine. make demo runs it.\n",
                              {},
                              "",
                              "candrv demo"},
                             demo};

} // namespace candrv
