// candrv: the Mirvak CAN driver library on the simulated default bench, from
// the command line.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "commands.h"
#include "printing.h"
#include "session.h"
#include "simdrv.h"

namespace {

using candrv::Command;

// The commands in the order the usage lists them.
const Command *const COMMANDS[] = {
    &candrv::listCommand,   &candrv::sendCommand,        &candrv::dumpCommand,    &candrv::genCommand,
    &candrv::topCommand,    &candrv::replayCommand,      &candrv::measureCommand, &candrv::timingCommand,
    &candrv::assignCommand, &candrv::assignmentsCommand, &candrv::demoCommand,    &candrv::perfCommand,
    &candrv::serveCommand,
};

// The texts of -h and --version.
std::string usage();
// The adjacent literals and CANDRV_VERSION join at compile time, so that macro has to be a string
// literal; the tool and the library are shown with the same version.
std::string version()
{
    return "candrv " CANDRV_VERSION ", on the Mirvak CAN driver library " CANDRV_VERSION
           " and its simulated kernel driver\n";
}

// An option that goes before the command: it sets up the run (with its
// value, if it takes one), or it prints a text instead of running a command.
struct GlobalOption {
    // The same type as a command's options, so optionUsage, optionLines and missingValue serve
    // both; a null value marks a switch.
    candrv::Option option;
    // Null for an option that prints a text. main passes an empty string for a switch, and usage()
    // and run() test this pointer to tell the options that set up a run from the others.
    void (*setUp)(const std::string &value, candrv::Options *options);
    std::string (*text)();
};

// Each row fills one of setUp and text and leaves the other null. main calls setUp without a test
// once text is null, so a row with neither would call a null pointer. The order here is also the
// order in the help.
const GlobalOption GLOBAL_OPTIONS[] = {
    {{"--bench", "FILE",
      "the bench of a bench file instead of the default\nbench (the README describes the format); without\nit, the "
      "file that MIRVAK_PELLOX_BENCH names, if any",
      false},
     [](const std::string &file, candrv::Options *) { candrv::useBenchFile(file); },
     nullptr},
    {{"--trace", nullptr, "echo the library's diagnostic lines to stderr", false},
     [](const std::string &, candrv::Options *) { simdrv_echo_trace(1); },
     nullptr},
    {{"--registry", "FILE",
      "the file that keeps the simulated registry, and so\nthe assignments (default ~/.candrv-registry)", false},
     [](const std::string &file, candrv::Options *options) { options->registry = file; },
     nullptr},
    {{"--version", nullptr, "the version of candrv and the library", false}, nullptr, version},
    {{"-h", nullptr, "this text (also --help)", false}, nullptr, usage},
};

// The global option of a flag (--help is -h), or null.
const GlobalOption *globalOption(std::string flag)
{
    if (flag == "--help")
        flag = "-h";
    // The match is exact, and the returned pointer stays valid because the table is static.
    for (const GlobalOption &g : GLOBAL_OPTIONS)
        if (flag == g.option.flag)
            return &g;
    return nullptr;
}

// This entry is not in COMMANDS: main answers help before it searches that table, and usage() adds
// the line for it separately.
const candrv::CommandHelp HELP_HELP = {"help",
                                       "[COMMAND]",
                                       "this text, or a command's (also COMMAND --help)",
                                       "Without COMMAND, the list of commands and the options that go before one;\n"
                                       "with it, what the command does, its options and examples (as COMMAND --help\n"
                                       "or COMMAND -h).\n",
                                       {},
                                       "",
                                       "candrv help\ncandrv help dump"};

// Where a command's summary starts in the list of commands.
constexpr size_t SUMMARY_COLUMN = 28;

// Pads the synopsis to SUMMARY_COLUMN: "  help [COMMAND]" is 16 characters long and gets 12
// blanks. A synopsis that reaches the column still gets one blank, and its summary starts further
// right.
std::string listLine(const std::string &synopsis, const std::string &summary)
{
    const std::string head = "  " + synopsis;
    return head + std::string(head.size() < SUMMARY_COLUMN ? SUMMARY_COLUMN - head.size() : 1, ' ') + summary + "\n";
}

std::string usage()
{
    std::string text = "usage: candrv";
    std::vector<candrv::Option> options;
    for (const GlobalOption &g : GLOBAL_OPTIONS) {
        // -h and --version have no setUp, so they appear among the option lines below but not in
        // the usage line.
        if (g.setUp)
            text += " " + candrv::optionUsage(g.option);
        options.push_back(g.option);
    }
    text += " COMMAND [ARGUMENTS]\n\n"
            "Runs the Mirvak CAN driver library against the simulated kernel driver, on\n"
            "its default bench (driver MVKA, two cards of two channels each, all on bus 0)\n"
            "or on the bench of a bench file.\n\ncommands:\n";
    for (const Command *c : COMMANDS) {
        // Operands may hold several forms, one a line, and the list shows the first. Without a
        // newline find gives npos, and substr keeps the whole text.
        const std::string operands = std::string(c->help.operands).substr(0, std::string(c->help.operands).find('\n'));
        text += listLine(std::string(c->help.name) + (operands.empty() ? "" : " " + operands), c->help.summary);
    }
    text += listLine(std::string(HELP_HELP.name) + " " + HELP_HELP.operands, HELP_HELP.summary);
    text += "\noptions:\n" + candrv::optionLines(options) +
            "\nExit status: 0 ok, 1 a call or a file failed, or events were lost to a full\n"
            "receive queue (standard error names it), "
            "2 a command line the tool cannot follow.\n\n"
            "examples:\n"
            "  candrv list\n"
            "  candrv send -c 0 123#0A0B 12345678#DEADBEEF 7FF#R\n"
            "  candrv dump -L -n 10 --node 123#0A0B/100 --node 18FF0001#01/250\n"
            "  candrv dump -t z can0,123:7FF --node 123#0A0B/10ms\n"
            "  candrv gen -g 10 -v\n"
            "  candrv top --node 123#0A0B/10ms\n"
            "  candrv dump -w bus.pcapng -T 2 --node 123#0A0B/10\n"
            "  candrv --bench my.bench list\n"
            "  candrv help dump\n";
    return text;
}

std::string defaultRegistry()
{
#ifdef _WIN32
    const char *home = std::getenv("USERPROFILE");
#else
    const char *home = std::getenv("HOME");
#endif
    // A home variable that is unset or empty gives ./.candrv-registry, in the working directory.
    return std::string(home && *home ? home : ".") + "/.candrv-registry";
}

// Prints text on standard output; the exit status.
int show(const std::string &text)
{
    std::fputs(text.c_str(), stdout);
    // fputs may leave the text in its buffer, so a failed write can first show in the flush. A
    // reader that has gone counts as success; another std::exception gives status 1.
    try {
        candrv::flushOutput();
    } catch (const candrv::ReaderGone &) {
    } catch (const std::exception &e) {
        std::fprintf(stderr, "candrv: %s\n", e.what());
        return 1;
    }
    return 0;
}

// Runs one command and turns its outcome into the exit status. A request for help comes first, so
// it is answered even when other arguments are wrong. Misplaced global options come next, before
// readArguments would report them as merely unknown.
int run(const Command &c, const candrv::Args &args, const candrv::Options &options)
{
    const char *name = c.help.name;
    try {
        if (candrv::helpAsked(args))
            return show(candrv::helpText(c.help));
        for (const std::string &a : args) {
            const GlobalOption *g = globalOption(a);
            // The message shows the right order, as in "candrv --registry FILE dump ...". A flag
            // that the command's own table holds passes through to the command.
            if (g && g->setUp && !candrv::hasOption(c.help, a))
                throw candrv::UsageError(a + " goes before the command: candrv " + a +
                                         (g->option.value ? std::string(" ") + g->option.value : "") + " " + name +
                                         " ...");
        }
        const int status = c.run(candrv::readArguments(c.help, args), options);
        // Flushed inside the try, so that output that cannot be written changes the status even
        // though the command has already returned.
        candrv::flushOutput();
        return status;
    } catch (const candrv::ReaderGone &) {
        return 0;
    } catch (const candrv::UsageError &e) {
        // UsageError is a std::runtime_error, so its handler must stand before the one for
        // std::exception, or a bad command line would end with 1 instead of 2.
        std::fprintf(stderr, "candrv %s: %s (candrv help %s shows the usage)\n", name, e.what(), name);
        return 2;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "candrv %s: %s\n", name, e.what());
        return 1;
    }
}

} // namespace

int main(int argc, char **argv)
{
#ifdef SIGPIPE
    // A reader that goes shows as a failed write, which ends the command.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    candrv::Options options;
    // Set before the options are read, so that --registry replaces it.
    options.registry = defaultRegistry();
    int i = 1;
    // The first word without a leading '-' ends the global options and is the command. Options
    // take effect from left to right, so "--bench FILE --version" still calls useBenchFile before
    // it prints.
    for (; i < argc && argv[i][0] == '-'; i++) {
        const GlobalOption *g = globalOption(argv[i]);
        if (!g) {
            std::fprintf(stderr, "candrv: unknown option %s\n\n%s", argv[i], usage().c_str());
            return 2;
        }
        if (g->text)
            return show(g->text());
        if (g->option.value && i + 1 >= argc) {
            std::fprintf(stderr, "candrv: %s needs %s\n", argv[i], candrv::missingValue(g->option).c_str());
            return 2;
        }
        // The next word is the value even if it starts with '-'; ++i steps over it so that the
        // loop does not read it as an option.
        g->setUp(g->option.value ? argv[++i] : "", &options);
    }
    // A missing command is an error: the usage goes to standard error with status 2, whereas -h
    // prints the same text on standard output.
    if (i >= argc) {
        std::fputs(usage().c_str(), stderr);
        return 2;
    }
    std::string name = argv[i];
    candrv::Args args(argv + i + 1, argv + argc);
    if (name == "help") {
        if (args.empty())
            return show(usage());
        if (args[0] == "help")
            return show(candrv::helpText(HELP_HELP));
        // The name has to be copied before args is replaced, since args[0] goes with the old
        // contents. Words after the command's name are dropped.
        name = args[0]; // help COMMAND is COMMAND --help
        args = {"--help"};
    }
    for (const Command *c : COMMANDS)
        if (name == c->help.name)
            return run(*c, args, options);
    std::fprintf(stderr, "candrv: unknown command %s\n\n%s", name.c_str(), usage().c_str());
    return 2;
}
