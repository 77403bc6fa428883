// The client's side of one connection to a bus of a socketcand server, as
// the protocol has it: the server's < hi >, then < open BUS > answered
// < ok >, then (for raw mode) < rawmode > answered < ok >; from then on the
// bus's frames both ways. It holds no socket: the caller feeds it what the
// server sent and writes out what it has to say, so that the same client
// serves a connection made in a caller's thread and one on a thread of its
// own.
//
// Frames go out with an < echo > behind them, one at a time: the server
// answers it once it has taken every message before it, so the client knows
// how many frames the server may not have taken when the connection breaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "net/socketcand.h"

namespace socketcand {

class Client {
public:
    enum class Event {
        Need,   // nothing complete: feed more
        Joined, // the greeting is done (raw mode on, when asked)
        Frame,  // *frame holds a frame of the server's bus (an error frame too)
        Failed, // the connection is of no use: why() says why
    };

    Client() = default;
    Client(const std::string &bus, bool rawMode) : bus_(bus), rawMode_(rawMode) {}

    // What the server sent. The caller feeds a bounded piece and takes
    // every event before it feeds more, so what the client holds of the
    // server's stream stays within that piece and one message.
    void feed(const char *bytes, size_t size) { reader_.feed(bytes, size); }
    Event next(VcanMessage *frame);

    bool joined() const { return stage_ == Stage::Up; }
    bool failed() const { return stage_ == Stage::Failed; }
    const std::string &why() const { return why_; }

    // What is to go to the server, and the count of its first bytes that
    // went.
    const std::string &outgoing() const { return out_; }
    void wrote(size_t bytes);
    // Frames printed by send(), `count` of them, once joined.
    void sendFrames(const std::string &messages, uint64_t count);
    // Of the frames given to sendFrames, those not yet written whole.
    uint64_t unwritten() const { return unwritten_; }
    // Those that the server has neither confirmed nor refused: what a broken
    // connection may have lost.
    uint64_t unconfirmed() const { return unconfirmed_; }

    // Since the last call: the frames that the server refused with an error
    // reply, and the messages of the server that are not the protocol's
    // (after the greeting), each with the first one's text, made printable.
    uint64_t takeRefused(std::string *text) { return take(&refused_, text); }
    uint64_t takeUnread(std::string *text) { return take(&unread_, text); }

    // Once joined, for a caller that reads the bus's messages on its own:
    // the reader, holding what the server sent after the greeting.
    Reader takeReader() { return std::move(reader_); }

    // Bytes held: of the server's stream and for it.
    size_t heldBytes() const { return reader_.pending() + out_.size(); }

private:
    enum class Stage { Hello, Opening, RawMode, Up, Failed };
    struct Tally {
        uint64_t count = 0;
        std::string first;
        void add(const std::string &text);
    };
    Event fail(const std::string &why);
    Event answer(const std::string &body, VcanMessage *frame);
    void askForEcho();
    static uint64_t take(Tally *tally, std::string *text);

    std::string bus_;
    bool rawMode_ = true;
    Stage stage_ = Stage::Hello;
    std::string why_;
    Reader reader_;
    std::string out_;
    bool frameAtFront_ = false; // the message that out_ starts with is a frame partly written
    uint64_t unwritten_ = 0, unconfirmed_ = 0;
    bool echoAsked_ = false;
    uint64_t echoCovers_ = 0; // of unconfirmed_, the frames before the echo asked for
    Tally refused_, unread_;
};

} // namespace socketcand
