/*
 * Turns the text of a candump log into a list of frames, each with its time and the channel it
 * goes out on. readCandumpLog loads the whole input and hands it to parseCandumpLog, which reads
 * it line by line and picks the channels from the mappings or, without them, from the interface
 * name. A bad mapping argument raises a UsageError, while a bad log raises a Failure and yields no
 * frames at all.
 */
#include "candump_log.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "command_line.h"
#include "text/frame_text.h"
#include "session.h"

namespace candrv {

namespace {

// The N of an interface named canN, or -1.
long channelOfName(const std::string &iface)
{
    // The length test admits one or two digits, so can0 to can99 pass while "can" and "can100"
    // give -1, and stol cannot overflow.
    if (iface.size() < 4 || iface.size() > 5 || iface.compare(0, 3, "can") != 0 ||
        iface.find_first_not_of("0123456789", 3) != std::string::npos)
        return -1;
    return std::stol(iface.substr(3));
}

} // namespace

// Looks for the '=' alone, so "can1=" counts as a mapping here although parseMapping refuses it.
bool isMapping(const std::string &text) { return text.find('=') != std::string::npos; }

Mapping parseMapping(const std::string &text)
{
    // The first '=' splits the text, so a source may itself contain one: "can1=vcan0" gives
    // channel 1 and source "vcan0". An empty source is refused.
    const size_t equals = text.find('=');
    const long channel = equals == std::string::npos ? -1 : channelOfName(text.substr(0, equals));
    if (channel < 0 || equals + 1 >= text.size())
        throw UsageError("a mapping is DEST=SOURCE, DEST canN for the channel at index N (can1=vcan0), not '" + text +
                         "'");
    return {static_cast<uint32_t>(channel), text.substr(equals + 1)};
}

std::vector<LoggedFrame> parseCandumpLog(const std::string &text, const std::string &name,
                                         const std::vector<Mapping> &mappings)
{
    std::vector<LoggedFrame> frames;
    std::istringstream in(text);
    std::string line;
    // Skipped lines are counted too, so the number in a Failure matches the line in the file.
    for (int number = 1; std::getline(in, line); number++) {
        // getline leaves the '\r' of a CRLF line ending, which would otherwise reach the parser.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] != '(')
            continue;
        LoggedFrame f;
        std::string iface;
        std::string error = frametext::parseLogLine(line, &f.frame, &f.timeUs, &iface);
        std::vector<uint32_t> channels;
        if (error.empty()) {
            // With can0=vcan0 and can1=vcan0, a vcan0 line gets two channels and so two entries. A
            // line whose interface is not mapped gets none and is dropped, but it has been parsed
            // by then, so a malformed one still fails.
            for (const Mapping &m : mappings)
                if (m.source == iface)
                    channels.push_back(m.channel);
            const long n = channelOfName(iface);
            if (mappings.empty() && n >= 0)
                channels.push_back(static_cast<uint32_t>(n));
            else if (mappings.empty())
                error = "the interface '" + iface +
                        "' is no canN (N the channel index); map it to a channel, "
                        "as in candrv replay can0=" +
                        iface + " FILE";
        }
        if (!error.empty())
            throw Failure(name + ", line " + std::to_string(number) + ": " + error);
        // Frames keep the order of the log; they are not sorted by time.
        for (uint32_t channel : channels) {
            f.channel = channel;
            frames.push_back(f);
        }
    }
    return frames;
}

std::vector<LoggedFrame> readCandumpLog(const std::string &path, const std::vector<Mapping> &mappings)
{
    if (path == "-") {
        const std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        return parseCandumpLog(text, "standard input", mappings);
    }
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Failure("the log " + path + " cannot be read");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parseCandumpLog(text, path, mappings);
}

} // namespace candrv
