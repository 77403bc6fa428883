// Any text through candrv's frame parser; what it accepts must print as text
// that parses back to the same frame, and that text must be canonical
// (printing the second parse gives it again). Any 22 bytes, as a received
// event, through the printer and the candump log line.
#include <cstring>
#include <string>

#include "text/frame_text.h"
#include "time_stamp.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    VcanEvent frame;
    if (frametext::parse(text, &frame).empty()) {
        const std::string printed = frametext::print(frame);
        VcanEvent again;
        std::memset(&again, 0x5A, sizeof again);
        FUZZ_CHECK(frametext::parse(printed, &again).empty());
        FUZZ_CHECK(std::memcmp(&frame, &again, sizeof frame) == 0);
        FUZZ_CHECK(frametext::print(again) == printed);
    }

    if (size >= sizeof(VcanEvent)) {
        VcanEvent event;
        std::memcpy(&event, data, sizeof event);
        const std::string printed = frametext::print(event);
        FUZZ_CHECK(printed.find('#') != std::string::npos);
        frametext::logLine(event, static_cast<uint64_t>(event.timeStamp) * SIM_US_PER_TICK);
    }
    return 0;
}
