// A candrv command's command line: one table of its options, which both
// reads the arguments and prints the command's help, so that the two say
// the same; and the checks of the values a person types.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "vcan_records.h"

namespace candrv {

// The words after a command's name.
using Args = std::vector<std::string>;

// A command line the tool cannot follow; the usage is shown with it.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Option {
    const char *flag;  // "-c"
    const char *value; // the value's name in the help ("INDEX"), or null for a switch
    const char *help;  // what it does; lines after the first go beneath it
    bool repeats;      // may be given more than once
};

// A command's help: its usage line, made of its options and `operands`,
// what it does, its option table, notes and examples.
struct CommandHelp {
    const char *name;
    const char *operands; // after the options: "FRAME...", or ""
    const char *summary;  // its line in candrv's list of commands
    const char *about;
    std::vector<Option> options;
    const char *notes;    // after the options, or ""
    const char *examples; // one per line, without the indent
};

// The arguments of a command, read by its option table.
class Arguments {
public:
    bool has(const std::string &flag) const;
    // The value of the last `flag` given, or `otherwise`.
    std::string value(const std::string &flag, const std::string &otherwise = "") const;
    // Every value of `flag`, in order.
    std::vector<std::string> values(const std::string &flag) const;
    // What is not an option: "-" on its own is one too (standard input).
    const std::vector<std::string> &operands() const { return operands_; }

private:
    friend Arguments readArguments(const CommandHelp &help, const std::vector<std::string> &args);
    std::vector<std::pair<std::string, std::string>> options_;
    std::vector<std::string> operands_;
};

// The arguments read by the command's table; a UsageError for an option the
// table does not hold, or one without its value.
Arguments readArguments(const CommandHelp &help, const std::vector<std::string> &args);
// Whether the command's table holds the option.
bool hasOption(const CommandHelp &help, const std::string &flag);
// Whether the arguments ask for the help (--help, -h).
bool helpAsked(const std::vector<std::string> &args);
// The help, as `candrv help COMMAND` prints it.
std::string helpText(const CommandHelp &help);
// An option as a usage line shows it: "[-c INDEX]", "[--node FRAME/TIME]...".
std::string optionUsage(const Option &option);
// The option table's lines: each flag and value, then its help.
std::string optionLines(const std::vector<Option> &options);
// "the FILE" for a message that an option's value is missing.
std::string missingValue(const Option &option);

// A decimal number above 0 (at most a million) for option `what`.
double parsePositive(const std::string &text, const std::string &what);
// The same, 0 allowed.
double parseNonNegative(const std::string &text, const std::string &what);
// Strict number parsing for the command line; `what` names the argument.
uint32_t parseNumber(const std::string &text, const std::string &what, int base = 0);
// Channels as -c takes them: table indexes or socketcand's names canN,
// comma-separated ("0,2", "can1"); `what` names the option.
std::vector<uint32_t> parseChannelList(const std::string &text, const std::string &what);
// A channel of such a list: "2" or "can2"; false when the word is neither.
bool parseChannelName(const std::string &text, uint32_t *index);
// A span as a bench file's node takes it ("250us", "100ms", "2.5s"); a
// number alone counts milliseconds.
uint64_t parseSpanUs(const std::string &text, const std::string &what);
// A frame in can-utils' text form, as a transmit request; a UsageError says
// what is wrong with it.
VcanEvent parseFrame(const std::string &text);

} // namespace candrv
