// What candrv prints: tables, the library's event lines, the channel table
// and bit timing; and standard output checked, so that output that cannot
// be written ends the command instead of going missing.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "session.h"

namespace candrv {

// The reader of standard output has gone (a pipe that it closed): the
// command ends quietly, as can-utils do.
struct ReaderGone : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Flushes standard output: a Failure when it cannot be written (a full
// disk), ReaderGone when its reader has gone.
void flushOutput();

// The event as the library renders it (ncdGetEventString).
std::string eventLine(const VcanEvent &event);

// The channel table as candrv list prints it, each row after `indent`; with
// `buses`, each channel's bus on the bench and the name socketcand gives it
// (can<index>).
void printChannelTable(const std::vector<Channel> &channels, const std::string &indent, bool buses = false);
// "tseg1 4, tseg2 3, sjw 1, sam 1, 8 quanta, sample point 62 %".
std::string bitTimingText(const VcanChipParams &bt);

// Columns padded to their widest cell, two blanks apart.
void printTable(const std::vector<std::vector<std::string>> &rows);

// The text broken at blanks into lines of at most 79 columns, each further
// line after `indent`.
std::string wrapped(const std::string &text, const std::string &indent);

} // namespace candrv
