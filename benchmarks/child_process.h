// A program the benchmarks run beside themselves: its standard input and
// output on pipes, so that it can be told when to start and can tell what
// it saw; stopped with SIGTERM, as a user stops it, when it goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace benchchild {

class ChildProcess {
public:
    // `environment` adds NAME=VALUE entries to this process's own; a quiet
    // child's standard error goes nowhere. *error says why it did not start.
    ChildProcess(const std::vector<std::string> &argv, const std::vector<std::string> &environment, bool quiet,
                 std::string *error);
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // The next line of its output without the newline; false at the end of
    // its output or when none comes within timeoutMs.
    bool readLine(std::string *line, int timeoutMs);
    // A line to its standard input.
    bool say(const std::string &line);
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string pending_; // read, not yet a whole line
};

} // namespace benchchild
