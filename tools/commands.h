// The candrv commands. Each takes its own arguments (after the command name)
// and the options every command shares; it returns the exit status, throws a
// Failure when a call fails and a UsageError when its arguments are wrong.
#pragma once

#include <string>
#include <vector>

namespace candrv {

struct Options {
    std::string registry; // the simulated registry's file
};

using Args = std::vector<std::string>;

int listCommand(const Args &args, const Options &options);
int assignCommand(const Args &args, const Options &options);
int assignmentsCommand(const Args &args, const Options &options);
int sendCommand(const Args &args, const Options &options);
int dumpCommand(const Args &args, const Options &options);
int demoCommand(const Args &args, const Options &options);
int timingCommand(const Args &args, const Options &options);
int measureCommand(const Args &args, const Options &options);
int replayCommand(const Args &args, const Options &options);
int benchCommand(const Args &args, const Options &options);
int serveCommand(const Args &args, const Options &options);

} // namespace candrv
