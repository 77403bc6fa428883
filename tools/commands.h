// The candrv commands. Each has its help and option table, and a run that
// takes the arguments its table read and the options every command shares;
// it returns the exit status, throws a Failure when a call fails and a
// UsageError when its arguments are wrong.
#pragma once

#include <string>

#include "command_line.h"

namespace candrv {

struct Options {
    std::string registry; // the simulated registry's file
};

struct Command {
    CommandHelp help;
    int (*run)(const Arguments &args, const Options &options);
};

extern const Command listCommand, sendCommand, dumpCommand, genCommand, topCommand, replayCommand, measureCommand,
    timingCommand, assignCommand, assignmentsCommand, demoCommand, perfCommand, serveCommand;

} // namespace candrv
