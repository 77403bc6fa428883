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

const char USAGE[] = R"(usage: candrv [--bench FILE] [--trace] [--registry FILE] COMMAND [ARGUMENTS]

Runs the Mirvak CAN driver library against the simulated kernel driver, on
its default bench (driver MVKA, two cards of two channels each, all on bus 0)
or on the bench of a bench file.

commands:
  list                      the CAN channels of the bench
  send [-c INDEX] FRAME...  transmit frames, show what every channel saw
  dump                      print events as they arrive (log, pcap, counter)
  replay FILE               play a candump log onto the bench, with its timing
  measure [-x]              a measurement as a measurement host runs it
  timing RATE | BTR0 BTR1   the bit timing of a bit rate or of SJA1000 registers
  assign APP ACHAN INDEX    assign an application channel to a channel
  assignments [APP...]      the assigned channels
  demo                      the library's whole story on the default bench
  bench                     what taking events costs on this machine
  serve                     the channels to socketcand clients over TCP
  help [COMMAND]            this text, or a command's (also COMMAND --help)

options:
  --bench FILE              the bench of a bench file instead of the default
                            bench (the README describes the format)
  --trace                   echo the library's diagnostic lines to stderr
  --registry FILE           the file that keeps the simulated registry, and so
                            the assignments (default ~/.candrv-registry)

Exit status: 0 ok, 1 a call or a file failed (standard error names it),
2 a command line the tool cannot follow.

examples:
  candrv list
  candrv send -c 0 123#0A0B 12345678#DEADBEEF 7FF#R
  candrv dump -L -n 10 --node 123#0A0B/100 --node 18FF0001#01/250
  candrv dump -w bus.pcap -T 2 --node 123#0A0B/10
  candrv --bench my.bench list
  candrv help dump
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
    {"replay", candrv::replayCommand}, {"bench", candrv::benchCommand},
    {"serve", candrv::serveCommand},
};

std::string defaultRegistry()
{
#ifdef _WIN32
    const char *home = std::getenv("USERPROFILE");
#else
    const char *home = std::getenv("HOME");
#endif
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
        } else if (std::strcmp(argv[i], "--bench") == 0) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "candrv: --bench needs a FILE\n");
                return 2;
            }
            candrv::useBenchFile(argv[++i]);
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
    std::string name = argv[i];
    candrv::Args args(argv + i + 1, argv + argc);
    if (name == "help") {
        if (args.empty()) {
            std::fputs(USAGE, stdout);
            return 0;
        }
        name = args[0]; // help COMMAND is COMMAND --help
        args = {"--help"};
    }
    for (const Command &c : COMMANDS) {
        if (name != c.name)
            continue;
        try {
            return c.run(args, options);
        } catch (const candrv::UsageError &e) {
            std::fprintf(stderr, "candrv %s: %s (candrv help %s shows the usage)\n", c.name, e.what(), c.name);
            return 2;
        } catch (const std::exception &e) {
            std::fprintf(stderr, "candrv %s: %s\n", c.name, e.what());
            return 1;
        }
    }
    std::fprintf(stderr, "candrv: unknown command %s\n\n%s", name.c_str(), USAGE);
    return 2;
}
