// The socketcand client fed scripted server bytes, in whole and in split
// reads: what it says back, the events it gives, and why it fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/socketcand_client.h"

using socketcand::Client;

namespace {

struct Script {
    const char *name;
    bool rawMode;
    std::string server; // what the server sends, all of it
    std::string said;   // what the client says in all
    std::string events; // "joined", "frame 123", "failed" in order, one space apart
    std::string why;    // of a failure
};

// The server's bytes, `piece` at a time (0: whole), each read's events
// taken before the next is fed, as a connection's reader does.
void play(const Script &s, size_t piece)
{
    Client client("can0", s.rawMode);
    std::string said, events;
    const size_t step = piece ? piece : s.server.size();
    for (size_t at = 0; at < s.server.size() && !client.failed(); at += step) {
        client.feed(s.server.data() + at, std::min(step, s.server.size() - at));
        VcanMessage frame;
        for (Client::Event e = client.next(&frame); e != Client::Event::Need; e = client.next(&frame)) {
            events += events.empty() ? "" : " ";
            if (e == Client::Event::Joined)
                events += "joined";
            else if (e == Client::Event::Frame)
                events += "frame " + std::to_string(frame.id);
            else {
                events += "failed";
                break;
            }
        }
        said += client.outgoing();
        client.wrote(client.outgoing().size());
    }
    SCOPED_TRACE(std::string(s.name) + ", read " + std::to_string(piece) + " at a time");
    EXPECT_EQ(said, s.said);
    EXPECT_EQ(events, s.events);
    EXPECT_EQ(client.why(), s.why);
    EXPECT_EQ(client.joined(), events.find("joined") != std::string::npos && !client.failed());
}

const std::vector<Script> SCRIPTS = {
    {"hi and ok, raw mode", true, "< hi >< ok >< ok >< frame 7B 1.000000 11 >", "< open can0 >< rawmode >",
     "joined frame 123", ""},
    {"hi and ok, no raw mode", false, "< hi >< ok >", "< open can0 >", "joined", ""},
    {"the bus refused", true, "< hi >< error no such bus >", "< open can0 >", "failed",
     "the server answered: no such bus"},
    {"raw mode refused", true, "< hi >< ok >< error no raw mode >", "< open can0 >< rawmode >", "failed",
     "the server answered: no raw mode"},
    {"garbage for a greeting", true, "< hi >< frobnicate >", "< open can0 >", "failed",
     "the server said 'frobnicate' in its greeting"},
    {"an answer before the hi", true, "< ok >", "", "failed", "the server said 'ok' in its greeting"},
    {"text outside messages is passed over", true, "junk< hi >\n< ok > < ok >", "< open can0 >< rawmode >", "joined",
     ""},
    {"a message without end", true, "< hi >< " + std::string(socketcand::MAX_MESSAGE, 'x'), "< open can0 >", "failed",
     "the server sent a message longer than " + std::to_string(socketcand::MAX_MESSAGE) + " characters"},
    // The connection's end is the caller's to see: a client cut off in
    // mid-greeting is neither joined nor failed, and has said only its part.
    {"closed in mid-greeting", true, "< hi >< o", "< open can0 >", "", ""},
};

TEST(SocketcandClient, ScriptedServersWholeAndInSplitReads)
{
    for (const Script &s : SCRIPTS)
        for (size_t piece : {size_t(0), size_t(1), size_t(4)})
            play(s, piece);
}

} // namespace
