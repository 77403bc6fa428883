// Any bytes as a server's stream to a joined bus: the client of net/ that the
// driver's network thread reads with, fed in pieces of varying size while
// the host sends frames and the socket takes part of them. Nothing it holds
// outgrows a piece and one message; it joins only through the whole greeting
// and once; every frame it gives has at most 8 data bytes and flags of a
// frame; its counts of frames not yet written and not confirmed never exceed
// what was sent, whatever the server answers; a failure is final.
#include <algorithm>
#include <string>

#include "fuzz_input.h"
#include "net/socketcand_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    socketcand::Client client("can0", true);
    bool joined = false;
    uint64_t sent = 0;
    for (size_t at = 0; at < size;) {
        const size_t piece = std::min(size - at, static_cast<size_t>(1 + (data[at] * 31u) % 97u));
        client.feed(reinterpret_cast<const char *>(data) + at, piece);
        at += piece;
        VcanMessage frame;
        socketcand::Client::Event e;
        while ((e = client.next(&frame)) == socketcand::Client::Event::Frame ||
               e == socketcand::Client::Event::Joined) {
            if (e == socketcand::Client::Event::Joined) {
                FUZZ_CHECK(!joined);
                joined = true;
                continue;
            }
            FUZZ_CHECK(joined);
            FUZZ_CHECK(frame.dlc <= VCAN_MAX_DATA_LENGTH);
            FUZZ_CHECK((frame.flags & ~(VCAN_ERROR_FRAME | VCAN_REMOTE_FRAME)) == 0);
            FUZZ_CHECK(frame.flags != (VCAN_ERROR_FRAME | VCAN_REMOTE_FRAME));
        }
        FUZZ_CHECK(joined == client.joined() || client.failed());
        FUZZ_CHECK(client.heldBytes() - client.outgoing().size() <= socketcand::MAX_MESSAGE + piece);
        if (e == socketcand::Client::Event::Failed) {
            FUZZ_CHECK(client.failed() && !client.why().empty());
            FUZZ_CHECK(client.next(&frame) == socketcand::Client::Event::Failed);
            break;
        }
        if (joined) {
            // A frame of the host's, with a length code up to 15.
            VcanMessage f{};
            f.id = static_cast<uint32_t>(at) & VCAN_STD_ID_MASK;
            f.dlc = static_cast<uint8_t>(at % 16);
            f.flags = at % 5 == 0 ? VCAN_REMOTE_FRAME : 0;
            client.sendFrames(socketcand::send(f), 1);
            ++sent;
        }
        // The socket takes part of what waits.
        client.wrote(std::min(client.outgoing().size(), static_cast<size_t>(data[at - 1] % 64)));
        FUZZ_CHECK(client.unwritten() <= sent && client.unconfirmed() <= sent);
    }
    client.wrote(client.outgoing().size());
    FUZZ_CHECK(client.unwritten() == 0);
    return 0;
}
