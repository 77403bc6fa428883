// Any bytes as a client's stream through the socketcand reader and parser:
// no message longer than the limit, every message parsed or refused with a
// reason, and every frame that parses prints as a message that the reader
// cuts whole and the parser reads back to the same frame.
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "net/socketcand.h"

namespace {

void checkRoundTrip(const std::string &printed, const VcanMessage &frame)
{
    FUZZ_CHECK(printed.size() <= socketcand::MAX_MESSAGE);
    socketcand::Reader reader;
    reader.feed(printed.data(), printed.size());
    std::string body;
    FUZZ_CHECK(reader.next(&body) == socketcand::Reader::Result::Message);
    FUZZ_CHECK(reader.pending() == 0);
    socketcand::Message again;
    FUZZ_CHECK(socketcand::parse(body, &again).empty());
    FUZZ_CHECK(again.frame.id == frame.id && again.frame.dlc == frame.dlc);
    FUZZ_CHECK(std::memcmp(again.frame.data, frame.data, frame.dlc) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The stream in two chunks at a point the input's first byte picks.
    const size_t cut = size ? data[0] % size : 0;
    socketcand::Reader reader;
    reader.feed(reinterpret_cast<const char *>(data), cut);
    bool fedRest = false;
    std::string body;
    for (;;) {
        const socketcand::Reader::Result r = reader.next(&body);
        if (r == socketcand::Reader::Result::TooLong)
            break;
        if (r == socketcand::Reader::Result::Need) {
            if (fedRest)
                break;
            reader.feed(reinterpret_cast<const char *>(data) + cut, size - cut);
            fedRest = true;
            continue;
        }
        if (r == socketcand::Reader::Result::Stray)
            continue;
        FUZZ_CHECK(body.size() <= socketcand::MAX_MESSAGE);
        socketcand::Message m;
        const std::string why = socketcand::parse(body, &m);
        const std::string error = socketcand::error(why);
        FUZZ_CHECK(error.find('>') == error.size() - 1);
        if (!why.empty())
            continue;
        switch (m.command) {
        case socketcand::Command::Send:
        case socketcand::Command::SendRtr:
        case socketcand::Command::Add:
        case socketcand::Command::Update:
            checkRoundTrip(socketcand::send(m.frame), m.frame);
            checkRoundTrip(socketcand::frame(m.frame, m.time), m.frame);
            break;
        default: break;
        }
    }
    return 0;
}
