// A span of time as bench files and candrv's options write it: "250us",
// "100ms", "2.5s"; whole microseconds, from 1 us to 2^32 - 1 us (about
// 4294 s), the range of the simulated driver's periods.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>

namespace durationtext {

constexpr uint64_t MAX_US = 0xFFFFFFFFull;

// Microseconds of `text`, or 0 when it is no span in range. A number without
// a unit counts `bareUs` microseconds a unit (0: the unit is needed).
inline uint64_t parse(const std::string &text, uint64_t bareUs = 0)
{
    size_t i = 0;
    uint64_t whole = 0, part = 0, partScale = 1;
    bool digits = false, ok = true;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, digits = true)
        whole = whole < 100000000000ull ? whole * 10 + static_cast<uint64_t>(text[i] - '0') : whole;
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, digits = true) {
            if (partScale < 1000000) {
                part = part * 10 + static_cast<uint64_t>(text[i] - '0');
                partScale *= 10;
            } else {
                ok = ok && text[i] == '0';
            }
        }
    }
    const std::string unit = text.substr(i);
    const uint64_t scale = unit == "us" ? 1 : unit == "ms" ? 1000 : unit == "s" ? 1000000 : unit.empty() ? bareUs : 0;
    ok = ok && digits && scale != 0 && part * scale % partScale == 0; // nothing finer than a microsecond
    const uint64_t us = ok ? whole * scale + part * scale / partScale : 0;
    return us > MAX_US ? 0 : us;
}

// What a span takes, for the message about a bad one.
inline std::string expected(const std::string &what, const std::string &text)
{
    return what + " must be a time such as 250us, 100ms or 2.5s (1 us to 4294 s), not '" + text + "'";
}

} // namespace durationtext
