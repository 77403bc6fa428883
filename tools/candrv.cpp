// candrv: the Mirvak CAN driver library on the simulated default bench, from
// the command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "commands.h"
#include "session.h"
#include "simdrv.h"

namespace {

const char USAGE[] = R"(usage: candrv [--trace] [--registry FILE] COMMAND [ARGUMENTS]

Runs the Mirvak CAN driver library against the simulated kernel driver's
default bench: driver MVKA with two cards of two channels each, all on bus 0.

commands:
  list                      the CAN channels: index, mask, name, hardware type,
                            card, channel, transceiver, bit rate, sample point
  send [-c INDEX] [-L] FRAME...
                            transmit frames on channel INDEX (default 0) and
                            show what every channel of the bench saw
  dump [-L] [-c MASK] [-n COUNT] [-t SECONDS] [--timer MS] [--node FRAME/MS]...
                            print events as they arrive, in real time, until
                            COUNT events, SECONDS or Ctrl-C; --node adds another
                            node on the bus that sends FRAME every MS
                            milliseconds, --timer asks for a timer tick
  measure [-x]              a measurement as a measurement host runs it, on the
                            bench's virtual clock: Lyrax's achans 0 and 1 (-x:
                            the extended interface over achans 0 to 3) at
                            500 kbit/s with a 10 ms timer; another node's
                            frames, own transmissions, error frames, chip
                            states, statistics and timer ticks as the host's
                            events, in a table with a summary
  timing RATE               the bit timing ncdSetChannelBitrate sets up for RATE
  timing BTR0 BTR1          the bit timing of the SJA1000 registers (hex)
  assign APP ACHAN INDEX    assign application channel ACHAN of APP to the
                            channel at INDEX (its hardware identity is stored)
  assign APP ACHAN HWTYPE HWINDEX HWCHANNEL
                            the same with the hardware identity given
  assignments [APP...]      the assigned channels (default: Lyrax Ostrin Pendra)
  demo                      a frame from one channel to another, step by step
  bench                     what taking events costs on this machine: each
                            receive path against copying the records, against
                            a read() per frame, and at full load on 32 channels
  help                      this text

options:
  --trace                   echo the library's diagnostic lines to stderr
  --registry FILE           the file that keeps the simulated registry, and so
                            the assignments (default ~/.candrv-registry)
  -L                        candump log form "(seconds) canN 123#0A0B"; frames
                            only, other events are left out

frames (as can-utils write them):
  123#0A0B                  standard identifier (3 hex digits), data bytes
  12345678#DE.AD.BE.EF      extended identifier (8 hex digits), dots allowed
  123#R  123#R2             remote frame, with its length

examples:
  candrv list
  candrv send -c 0 123#0A0B 12345678#DEADBEEF 7FF#R
  candrv dump -L -n 10 --node 123#0A0B/100 --node 18FF0001#01/250
  candrv measure -x
  candrv timing 500000
  candrv timing 0x41 0x1C
  candrv assign Ostrin 1 2
  candrv assignments Ostrin
)";

struct Command {
    const char *name;
    int (*run)(const candrv::Args &, const candrv::Options &);
};

const Command COMMANDS[] = {
    {"list", candrv::listCommand},     {"send", candrv::sendCommand},
    {"dump", candrv::dumpCommand},     {"timing", candrv::timingCommand},
    {"assign", candrv::assignCommand}, {"assignments", candrv::assignmentsCommand},
    {"demo", candrv::demoCommand},     {"measure", candrv::measureCommand},
    {"bench", candrv::benchCommand},
};

std::string defaultRegistry()
{
    const char *home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.candrv-registry";
}

} // namespace

int main(int argc, char **argv)
{
    candrv::Options options;
    options.registry = defaultRegistry();
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; i++) {
        if (std::strcmp(argv[i], "--trace") == 0) {
            simdrv_echo_trace(1);
        } else if (std::strcmp(argv[i], "--registry") == 0) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "candrv: --registry needs a FILE\n");
                return 2;
            }
            options.registry = argv[++i];
        } else if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(USAGE, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "candrv: unknown option %s\n\n%s", argv[i], USAGE);
            return 2;
        }
    }
    if (i >= argc) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    const std::string name = argv[i];
    const candrv::Args args(argv + i + 1, argv + argc);
    if (name == "help") {
        std::fputs(USAGE, stdout);
        return 0;
    }
    for (const Command &c : COMMANDS) {
        if (name != c.name)
            continue;
        try {
            return c.run(args, options);
        } catch (const candrv::UsageError &e) {
            std::fprintf(stderr, "candrv %s: %s (candrv help shows the usage)\n", c.name, e.what());
            return 2;
        } catch (const std::exception &e) {
            std::fprintf(stderr, "candrv %s: %s\n", c.name, e.what());
            return 1;
        }
    }
    std::fprintf(stderr, "candrv: unknown command %s\n\n%s", name.c_str(), USAGE);
    return 2;
}
