// Any text as a candump log for candrv replay, which reads logs of other
// tools: without mappings, or with canplayer's. A log it takes holds frames
// that print as text that parses back to them, each on a channel that its
// line or a mapping names; a log it refuses says where.
#include <cstring>
#include <string>

#include "candump_log.h"
#include "text/frame_text.h"
#include "fuzz_input.h"
#include "session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const bool mapped = data[0] & 1;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    const std::vector<candrv::Mapping> mappings =
        mapped ? std::vector<candrv::Mapping>{{1, "vcan0"}, {2, "can0"}} : std::vector<candrv::Mapping>{};
    try {
        for (const candrv::LoggedFrame &f : candrv::parseCandumpLog(text, "fuzz", mappings)) {
            FUZZ_CHECK(mapped ? f.channel == 1 || f.channel == 2 : f.channel <= 99);
            VcanEvent again;
            FUZZ_CHECK(frametext::parse(frametext::print(f.frame), &again).empty());
            FUZZ_CHECK(std::memcmp(&again, &f.frame, sizeof again) == 0);
        }
    } catch (const candrv::Failure &e) {
        FUZZ_CHECK(std::strncmp(e.what(), "fuzz, line ", 11) == 0);
    }
    return 0;
}
