/*
 * Turns channels, events and bit timing into text for the terminal, and failed writes of standard
 * output into exceptions. The channel table is first built as rows of strings and then given to
 * printTable, which needs all rows before it prints one, since every row counts towards the
 * widths. The printf calls here go unchecked; flushOutput is where a failed write shows.
 */
#include "printing.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "contract/bit_timing.h"

namespace candrv {

namespace {

// Whole kilobits are shortened, other rates keep every digit: 500000 gives "500 kbit/s", 83333
// gives "83333 bit/s". Zero would pass the remainder test, so it is excluded and shows as "0
// bit/s".
std::string bitRateText(uint32_t bitRate)
{
    return bitRate % 1000 == 0 && bitRate > 0 ? std::to_string(bitRate / 1000) + " kbit/s"
                                              : std::to_string(bitRate) + " bit/s";
}

std::string hex32(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
    return text;
}

} // namespace

void flushOutput()
{
    // ferror also catches a write that failed earlier, when stdio emptied its buffer during a
    // printf; this fflush alone could then succeed.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return;
    const int error = errno;
#ifdef EPIPE
    if (error == EPIPE)
        throw ReaderGone("standard output's reader has gone");
#endif
    throw Failure(std::string("writing standard output failed: ") + std::strerror(error));
}

std::string eventLine(const VcanEvent &event) { return ncdGetEventString(&event); }

void printChannelTable(const std::vector<Channel> &channels, const std::string &indent, bool buses)
{
    if (channels.empty()) {
        std::printf("%sno CAN channels\n", indent.c_str());
        return;
    }
    std::vector<std::vector<std::string>> rows = {
        {indent + "index", "mask", "name", "hw type", "card", "ch", "xcvr", "bit rate", "sample"}};
    if (buses) {
        rows[0].push_back("socketcand");
        rows[0].push_back("bus");
    }
    for (const Channel &c : channels) {
        const VcanChipParams &bt = c.chipParams;
        rows.push_back({indent + std::to_string(c.index), hex32(c.mask), c.name, std::to_string(c.hwType),
                        std::to_string(c.hwIndex), std::to_string(c.hwChannel), std::to_string(c.transceiverType),
                        bitRateText(bt.bitRate), std::to_string(btSamplePoint(bt.tseg1, bt.tseg2)) + " %"});
        if (buses) {
            const int bus = busOf(c);
            rows.back().push_back("can" + std::to_string(c.index));
            rows.back().push_back(bus < 0 ? "-" : std::to_string(bus));
        }
    }
    printTable(rows);
}

std::string bitTimingText(const VcanChipParams &bt)
{
    char text[96];
    std::snprintf(text, sizeof text, "tseg1 %u, tseg2 %u, sjw %u, sam %u, %lu quanta, sample point %lu %%",
                  static_cast<unsigned>(bt.tseg1), static_cast<unsigned>(bt.tseg2), static_cast<unsigned>(bt.sjw),
                  static_cast<unsigned>(bt.sam), static_cast<unsigned long>(btQuanta(bt.tseg1, bt.tseg2)),
                  static_cast<unsigned long>(btSamplePoint(bt.tseg1, bt.tseg2)));
    return text;
}

void printTable(const std::vector<std::vector<std::string>> &rows)
{
    std::vector<size_t> widths;
    for (const auto &row : rows)
        for (size_t i = 0; i < row.size(); i++) {
            if (widths.size() <= i)
                widths.push_back(0);
            widths[i] = std::max(widths[i], row[i].size());
        }
    for (const auto &row : rows) {
        std::string line;
        // A cell of 1 character in a column 5 wide is followed by 5 - 1 + 2 = 6 blanks. The last
        // cell gets none, so no padding ends a line.
        for (size_t i = 0; i < row.size(); i++)
            line += row[i] + (i + 1 < row.size() ? std::string(widths[i] - row[i].size() + 2, ' ') : "");
        std::printf("%s\n", line.c_str());
    }
}

std::string wrapped(const std::string &text, const std::string &indent)
{
    std::string out, line;
    size_t pos = 0;
    while (pos < text.size()) {
        // The search starts one past pos, so every word but the first carries the blank before it;
        // substr(1) below cuts that blank off when the word opens a new line.
        size_t next = text.find(' ', pos + 1);
        const std::string word = text.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        // A line of blanks alone is not broken, so a word too long for 79 columns stays whole and
        // leaves no empty line before it.
        if (line.size() + word.size() > 79 && line.find_first_not_of(' ') != std::string::npos) {
            out += line + "\n";
            line = indent + word.substr(1);
        } else {
            line += word;
        }
        pos = next == std::string::npos ? text.size() : next;
    }
    return out + line;
}

} // namespace candrv
