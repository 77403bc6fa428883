/*
 * Drives one connection as a state machine without a socket. next pulls bodies from the reader and
 * answer moves stage_ along, putting each greeting step into out_ once the server has answered the
 * one before. After that, sendFrames queues frames and keeps at most one echo outstanding, and
 * wrote and answer lower the two counts as frames leave and as replies come in. Failed is final.
 */
#include "socketcand_client.h"

namespace socketcand {

namespace {

// Frames go out as send or sendrtr.
bool frameAt(const std::string &text, size_t at) { return text.compare(at, 6, "< send") == 0; }

} // namespace

void Client::Tally::add(const std::string &text)
{
    if (count++ == 0)
        first = printable(text);
}

uint64_t Client::take(Tally *tally, std::string *text)
{
    const uint64_t count = tally->count;
    *text = tally->first;
    *tally = Tally();
    return count;
}

Client::Event Client::fail(const std::string &why)
{
    stage_ = Stage::Failed;
    why_ = why;
    return Event::Failed;
}

Client::Event Client::next(VcanMessage *frame)
{
    std::string body;
    while (stage_ != Stage::Failed) {
        const Reader::Result r = reader_.next(&body);
        if (r == Reader::Result::Need)
            return Event::Need;
        if (r == Reader::Result::TooLong)
            return fail("the server sent a message longer than " + std::to_string(MAX_MESSAGE) + " characters");
        if (r == Reader::Result::Stray) {
            if (stage_ == Stage::Up)
                unread_.add(body);
            continue; // before the greeting's end: the greeting's time runs out
        }
        // Need from answer means the message was dealt with inside, so the loop goes on to the
        // next one.
        const Event e = answer(body, frame);
        if (e != Event::Need)
            return e;
    }
    return Event::Failed;
}

Client::Event Client::answer(const std::string &body, VcanMessage *frame)
{
    Message m;
    const bool parsed = parse(body, &m).empty();
    if (stage_ == Stage::Up) {
        if (parsed && (m.command == Command::Frame || m.command == Command::Rtr ||
                       (m.command == Command::Error && (m.frame.flags & VCAN_ERROR_FRAME)))) {
            *frame = m.frame;
            return Event::Frame;
        }
        if (parsed && m.command == Command::Error) {
            // In raw mode the server answers only what it refuses, and in
            // order: a refused frame comes before the echo behind it.
            refused_.add(m.text);
            if (unconfirmed_)
                --unconfirmed_;
            if (echoCovers_)
                --echoCovers_;
        } else if (parsed && m.command == Command::Echo && echoAsked_) {
            // Say 3 frames go out and an echo covers 3, then 2 more are queued: unconfirmed_ is 5.
            // One refusal makes them 4 and 2, so this echo leaves 2, and askForEcho sends another
            // echo for those.
            unconfirmed_ -= echoCovers_;
            echoCovers_ = 0;
            echoAsked_ = false;
            askForEcho();
        } else {
            unread_.add(body);
        }
        return Event::Need;
    }
    if (parsed && m.command == Command::Error)
        return fail("the server answered: " + printable(m.text));
    if (parsed && stage_ == Stage::Hello && m.command == Command::Hi) {
        out_ += open(bus_);
        stage_ = Stage::Opening;
        return Event::Need;
    }
    // Has to come before the test below, which takes an ok in Opening as the end when raw mode is
    // not wanted.
    if (parsed && stage_ == Stage::Opening && m.command == Command::Ok && rawMode_) {
        out_ += rawMode();
        stage_ = Stage::RawMode;
        return Event::Need;
    }
    if (parsed && m.command == Command::Ok && (stage_ == Stage::RawMode || stage_ == Stage::Opening)) {
        stage_ = Stage::Up;
        return Event::Joined;
    }
    return fail("the server said '" + printable(body) + "' in its greeting");
}

void Client::sendFrames(const std::string &messages, uint64_t count)
{
    out_ += messages;
    unwritten_ += count;
    unconfirmed_ += count;
    askForEcho();
}

void Client::askForEcho()
{
    if (echoAsked_ || unconfirmed_ == 0)
        return;
    out_ += echo();
    echoAsked_ = true;
    echoCovers_ = unconfirmed_;
}

void Client::wrote(size_t bytes)
{
    // A frame counts as written at its '>', which may come in a later call, so frameAtFront_
    // outlives this one. frameAt looks ahead in out_, so the erase has to wait until the loop is
    // done; "< sendrtr" matches as well.
    for (size_t i = 0; i < bytes && i < out_.size(); i++) {
        if (out_[i] == '<')
            frameAtFront_ = frameAt(out_, i);
        else if (out_[i] == '>' && frameAtFront_) {
            --unwritten_;
            frameAtFront_ = false;
        }
    }
    out_.erase(0, bytes);
}

} // namespace socketcand
