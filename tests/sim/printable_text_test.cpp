// Text on its way to a terminal: what a terminal would act on escaped, UTF-8
// letters kept.
#include <gtest/gtest.h>

#include "platform/sim/printable_text.h"

namespace {

TEST(PrintableText, EscapesWhatATerminalWouldActOn)
{
    const struct {
        const char *text, *shown;
    } cases[] = {
        {"Channel 1", "Channel 1"},
        {"a\x1B[2Jb", "a\\x1B[2Jb"},
        {"\t\r\n\x7F", "\\x09\\x0D\\x0A\\x7F"},
        {"Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x9A\x97", "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x9A\x97"},
        {"\xC2\x9B"
         "1m",
         "\\xC2\\x9B1m"},                             // a C1 control (CSI) in UTF-8
        {"\xC2\xA0", "\xC2\xA0"},                     // the first character past them
        {"\x9B\xFF\xC0\x9B", "\\x9B\\xFF\\xC0\\x9B"}, // no UTF-8: stray bytes, an overlong ESC's lead
        {"\xE0\x80\x9B", "\\xE0\\x80\\x9B"},          // an overlong three-byte form
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},          // a surrogate
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"}, // above U+10FFFF
        {"ab\xE2\x82", "ab\\xE2\\x82"},               // cut off at the end
    };
    for (const auto &c : cases)
        EXPECT_EQ(printabletext::escaped(c.text), c.shown) << c.shown;
    EXPECT_EQ(printabletext::escaped("one\x1B\ntwo\n", true), "one\\x1B\ntwo\n");
}

} // namespace
