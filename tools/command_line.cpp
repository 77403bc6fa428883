/*
 * Reads a command's arguments by its option table, builds its help from the same table, and checks
 * typed values. readArguments sorts the words into options and operands, which the command then
 * queries through Arguments and passes to the parse functions. Input that cannot be accepted ends
 * in a UsageError, apart from parseChannelName, which returns false so that its caller can word
 * the message. The help functions build strings and print nothing.
 */
#include "command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "text/duration_text.h"
#include "text/frame_text.h"
#include "printing.h"

namespace candrv {

namespace {

// Where the help of an option starts.
constexpr size_t HELP_COLUMN = 20;

const Option *find(const std::vector<Option> &options, const std::string &flag)
{
    // Flags match exactly, so a value glued to its flag, as in "-n10", is not found. The pointer
    // is into the caller's table.
    for (const Option &o : options)
        if (flag == o.flag)
            return &o;
    return nullptr;
}

// The usage line of each form of the command (its operands, one form a
// line); the options go with the first.
std::string usageLines(const CommandHelp &help)
{
    const std::string lead = "usage: candrv ", name = help.name;
    std::string text, options;
    // An option and its value stay on one line: joined by a stand-in for
    // the blank until the line is wrapped.
    const char JOIN = '\x01';
    for (const Option &o : help.options) {
        std::string usage = optionUsage(o);
        std::replace(usage.begin(), usage.end(), ' ', JOIN);
        options += " " + usage;
    }
    const std::string operands = help.operands;
    // The form == 0 test gives a command without operands its one usage line; further forms follow
    // while text remains.
    for (size_t start = 0, form = 0; form == 0 || start < operands.size(); form++) {
        const size_t end = std::min(operands.find('\n', start), operands.size());
        const std::string these = operands.substr(start, end - start);
        const std::string line = (form == 0 ? lead : "       candrv ") + name + (form == 0 ? options : "") +
                                 (these.empty() ? "" : " " + these);
        // Continuation lines are indented to the column after the command's name: 14 + 4 + 1 = 19
        // blanks for dump.
        std::string lines = wrapped(line, std::string(lead.size() + name.size() + 1, ' '));
        std::replace(lines.begin(), lines.end(), JOIN, ' ');
        text += lines + "\n";
        start = end + 1;
    }
    return text;
}

} // namespace

bool Arguments::has(const std::string &flag) const
{
    for (const auto &o : options_)
        if (o.first == flag)
            return true;
    return false;
}

// Scans to the end instead of stopping at the first match, which is what makes the last one win. A
// switch is stored with an empty value, so has() is the way to ask for it.
std::string Arguments::value(const std::string &flag, const std::string &otherwise) const
{
    std::string found = otherwise;
    for (const auto &o : options_)
        if (o.first == flag)
            found = o.second;
    return found;
}

std::vector<std::string> Arguments::values(const std::string &flag) const
{
    std::vector<std::string> found;
    for (const auto &o : options_)
        if (o.first == flag)
            found.push_back(o.second);
    return found;
}

Arguments readArguments(const CommandHelp &help, const std::vector<std::string> &args)
{
    Arguments read;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &a = args[i];
        // "-" and the empty string are operands. Options and operands may be mixed in any order,
        // and "--" has no special meaning: it is looked up like a flag.
        if (a.size() < 2 || a[0] != '-') {
            read.operands_.push_back(a);
            continue;
        }
        const Option *o = find(help.options, a);
        if (!o)
            throw UsageError(std::string(help.name) + " does not know '" + a + "'");
        if (o->value && i + 1 >= args.size())
            throw UsageError(a + " needs " + missingValue(*o));
        // The word after the flag is taken as it stands, so "-5" can be a value. The reference a
        // still names the flag after ++i, because it is bound to the element and not to the index.
        read.options_.emplace_back(a, o->value ? args[++i] : "");
    }
    return read;
}

std::string optionUsage(const Option &option)
{
    return std::string("[") + option.flag + (option.value ? std::string(" ") + option.value : "") + "]" +
           (option.repeats ? "..." : "");
}

bool hasOption(const CommandHelp &help, const std::string &flag) { return find(help.options, flag) != nullptr; }

bool helpAsked(const std::vector<std::string> &args)
{
    // Looks at every word, including one that would be the value of an option.
    for (const std::string &a : args)
        if (a == "--help" || a == "-h")
            return true;
    return false;
}

std::string optionLines(const std::vector<Option> &options)
{
    std::string text;
    for (const Option &o : options) {
        std::string head = std::string("  ") + o.flag + (o.value ? std::string(" ") + o.value : "");
        // At least two blanks must fit before column 20. "  --registry FILE" is 17 long and gets
        // three; "  --node FRAME/TIME" is 19 long, so its help starts on the next line.
        head += head.size() + 2 <= HELP_COLUMN ? std::string(HELP_COLUMN - head.size(), ' ')
                                               : "\n" + std::string(HELP_COLUMN, ' ');
        std::string body = o.help;
        // Indents each further line of the help; searching on from nl + 1 steps past the newline
        // just handled.
        for (size_t nl = body.find('\n'); nl != std::string::npos; nl = body.find('\n', nl + 1))
            body.insert(nl + 1, HELP_COLUMN, ' ');
        text += head + body + "\n";
    }
    return text;
}

std::string helpText(const CommandHelp &help)
{
    std::string text = usageLines(help) + "\n" + help.about;
    if (!help.options.empty())
        text += "\n" + optionLines(help.options);
    // Notes are dereferenced here, so a command without any needs "" and not null.
    if (*help.notes)
        text += std::string("\n") + help.notes;
    std::string examples = help.examples;
    const bool several = examples.find('\n') + 1 < examples.size();
    text += several ? "\nexamples:\n" : "\nexample:\n";
    for (size_t start = 0; start < examples.size();) {
        // For the last line end may be npos, and substr then takes the rest. A newline at the very
        // end adds no empty example.
        const size_t end = examples.find('\n', start);
        text += "  " + examples.substr(start, end - start) + "\n";
        start = end == std::string::npos ? examples.size() : end + 1;
    }
    return text;
}

std::string missingValue(const Option &option)
{
    // An option without a value name is reported as "a value"; otherwise the first letter picks
    // the article, as in "an INDEX" or "a FILE".
    const std::string value = option.value ? option.value : "value";
    return (std::string("AEIOU").find(value[0]) != std::string::npos ? "an " : "a ") + value;
}

namespace {

// A decimal number up to a million, above 0 or (`zero`) from 0.
double parseDecimal(const std::string &text, const std::string &what, bool zero)
{
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Written as a negated comparison so that "nan", which strtod accepts, is refused: every
    // comparison with it is false. "inf" fails the upper limit.
    if (text.empty() || *end != '\0' || !(zero ? value >= 0 : value > 0) || value > 1e6)
        throw UsageError(what + (zero ? " takes a number from 0, not '" : " takes a number above 0, not '") + text +
                         "'");
    return value;
}

} // namespace

double parsePositive(const std::string &text, const std::string &what) { return parseDecimal(text, what, false); }

double parseNonNegative(const std::string &text, const std::string &what) { return parseDecimal(text, what, true); }

uint32_t parseNumber(const std::string &text, const std::string &what, int base)
{
    errno = 0;
    char *end = nullptr;
    // strtoul would accept a leading '-' and wrap the number, so that case and empty text skip the
    // call and leave end null, which the next test refuses. In base 0 a prefix picks the base:
    // "0x10" is 16 and "010" is 8.
    const unsigned long value = text.empty() || text[0] == '-' ? 0 : std::strtoul(text.c_str(), &end, base);
    // errno, cleared above, reports a number too large for unsigned long; the last test matters
    // where that type is wider than 32 bits.
    if (end == nullptr || *end != '\0' || errno != 0 || value > 0xFFFFFFFFul)
        throw UsageError(what + " must be a number, not '" + text + "'");
    return static_cast<uint32_t>(value);
}

bool parseChannelName(const std::string &text, uint32_t *index)
{
    const std::string digits = text.compare(0, 3, "can") == 0 ? text.substr(3) : text;
    // At most three digits, so stoul cannot overflow; *index is left untouched when the word is
    // refused. Whether such a channel exists is not checked here.
    if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *index = static_cast<uint32_t>(std::stoul(digits));
    return true;
}

std::vector<uint32_t> parseChannelList(const std::string &text, const std::string &what)
{
    std::vector<uint32_t> indexes;
    // The <= lets an empty last piece through to parseChannelName, so "0," and an empty text are
    // refused instead of being cut short. Duplicates are kept, in the order given.
    for (size_t start = 0; start <= text.size();) {
        const size_t comma = std::min(text.find(',', start), text.size());
        uint32_t index = 0;
        if (!parseChannelName(text.substr(start, comma - start), &index))
            throw UsageError(what + " takes channel indexes or canN names, comma-separated (0,2 or can0,can2), not '" +
                             text + "'");
        indexes.push_back(index);
        start = comma + 1;
    }
    return indexes;
}

uint64_t parseSpanUs(const std::string &text, const std::string &what)
{
    // The 1000 is the microseconds in one unit of a bare number, so "100" gives 100000. A result
    // of 0 is refused, so callers never get an empty span.
    const uint64_t us = durationtext::parse(text, 1000);
    if (us == 0)
        throw UsageError(durationtext::expected(what, text));
    return us;
}

VcanEvent parseFrame(const std::string &text)
{
    VcanEvent event;
    // An empty string means success; otherwise it holds the reason, which goes into the message.
    const std::string error = frametext::parse(text, &event);
    if (!error.empty())
        throw UsageError("bad frame '" + text + "': " + error);
    return event;
}

} // namespace candrv
