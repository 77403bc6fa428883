// Any 22 bytes as an event record, through ncdGetEventString: every tag,
// flag and bus-status bit, any length, channel and time stamp. The record
// sits in memory of exactly its size, so reading past it stops the run.
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_input.h"
#include "ncd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in{data, size};
    const std::string bytes = in.bytes(sizeof(VcanEvent));
    std::unique_ptr<uint8_t[]> record(new uint8_t[sizeof(VcanEvent)]());
    std::memcpy(record.get(), bytes.data(), bytes.size());
    const auto *event = reinterpret_cast<const VcanEvent *>(record.get());

    const char *text = ncdGetEventString(event);
    FUZZ_CHECK(text != nullptr);
    const std::string first = text;
    FUZZ_CHECK(first.size() < 256);
    // The text depends on the record alone.
    FUZZ_CHECK(first == ncdGetEventString(event));
    return 0;
}
