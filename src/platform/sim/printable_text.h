// Text from a file or a driver (a bench file's names, words and keywords) as
// it goes to a terminal: control characters, C1 controls and bytes that are
// not UTF-8 become \xNN, so that no escape sequence in the text reaches the
// terminal; everything else, UTF-8 letters included, stays as it is.
#pragma once

#include <cstdio>
#include <string>

namespace printabletext {

// The length of the well-formed UTF-8 sequence of two or more bytes at `i`,
// or 0.
inline size_t utf8Length(const std::string &text, size_t i)
{
    const auto at = [&](size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
    const unsigned lead = at(i);
    size_t length;
    unsigned low = 0x80, high = 0xBF; // of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong form
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (at(i + 1) < low || at(i + 1) > high)
        return 0;
    for (size_t k = 2; k < length; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xBF)
            return 0;
    return length;
}

// `text` with what a terminal would act on escaped; with `keepNewlines`,
// line feeds pass (for text made of whole lines).
inline std::string escaped(const std::string &text, bool keepNewlines = false)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t length = c < 0x80 ? 1 : utf8Length(text, i);
        const bool c1Control = c == 0xC2 && length == 2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (length > 1 && !c1Control) {
            out.append(text, i, length);
            i += length;
        } else if (length == 1 && ((c >= 0x20 && c < 0x7F) || (keepNewlines && c == '\n'))) {
            out += text[i++];
        } else { // a control character, or a byte of no UTF-8 character (a C1 control's second byte next)
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(c));
            out += hex;
            ++i;
        }
    }
    return out;
}

} // namespace printabletext
