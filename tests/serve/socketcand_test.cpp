// The socketcand reader, parser and printers: what either side of the
// protocol reads, and that what one side prints the other parses back.
#include <gtest/gtest.h>

#include <cstring>

#include "net/socketcand.h"

using socketcand::Command;
using socketcand::Message;
using socketcand::Reader;

namespace {

// Calls next() until it returns something other than Message and leaves that result in last, so
// the caller can tell a reader waiting for input from one that met stray or overlong text.
std::vector<std::string> bodies(Reader &reader, Reader::Result *last)
{
    std::vector<std::string> out;
    std::string body;
    for (;;) {
        *last = reader.next(&body);
        if (*last != Reader::Result::Message)
            return out;
        out.push_back(body);
    }
}

// The record starts zeroed and takes its length from the vector. The caller keeps data within
// m.data, since the copy is sized by the vector alone.
VcanMessage frameOf(uint32_t id, std::vector<uint8_t> data, uint8_t flags = 0)
{
    VcanMessage m{};
    m.id = id;
    m.flags = flags;
    m.dlc = static_cast<uint8_t>(data.size());
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes.
    if (!data.empty())
        std::memcpy(m.data, data.data(), data.size());
    return m;
}

} // namespace

TEST(SocketcandReader, CutsMessagesWhateverTheChunksAndBlanks)
{
    const std::string stream = "< hi >< open can0 >\n  <rawmode>< send 123 2 a b >";
    // Fed whole and fed byte by byte: the same messages.
    for (size_t chunk : {stream.size(), size_t(1), size_t(5)}) {
        Reader reader;
        std::vector<std::string> got;
        Reader::Result last = Reader::Result::Need;
        for (size_t i = 0; i < stream.size(); i += chunk) {
            reader.feed(stream.data() + i, std::min(chunk, stream.size() - i));
            for (const std::string &b : bodies(reader, &last))
                got.push_back(b);
            // After each chunk the reader holds part of a message or nothing, and both must read
            // as Need; the blanks between messages must not come out as Stray.
            EXPECT_EQ(last, Reader::Result::Need);
        }
        EXPECT_EQ(got, (std::vector<std::string>{"hi", "open can0", "rawmode", "send 123 2 a b"})) << chunk;
        EXPECT_EQ(reader.pending(), 0u);
    }
}

TEST(SocketcandReader, StrayTextIsSkippedAndTheStreamGoesOn)
{
    Reader reader;
    const std::string text = "garbage< echo >";
    reader.feed(text.data(), text.size());
    std::string body;
    // The stray text ends at the opening bracket and is handed out alone, so the message behind it
    // is still whole for the next call.
    EXPECT_EQ(reader.next(&body), Reader::Result::Stray);
    EXPECT_EQ(body, "garbage");
    EXPECT_EQ(reader.next(&body), Reader::Result::Message);
    EXPECT_EQ(body, "echo");
}

TEST(SocketcandReader, AMessageLongerThanTheLimitLosesTheStream)
{
    // The longest message passes, one more character does not, with or
    // without its closing bracket yet.
    const std::string longest = "< " + std::string(socketcand::MAX_MESSAGE - 4, 'x') + " >";
    Reader ok;
    ok.feed(longest.data(), longest.size());
    std::string body;
    EXPECT_EQ(ok.next(&body), Reader::Result::Message);

    // The limit counts brackets and blanks: the 4 characters around MAX_MESSAGE - 3 make one more
    // than MAX_MESSAGE.
    const std::string over = "< " + std::string(socketcand::MAX_MESSAGE - 3, 'x') + " >";
    Reader closed, open;
    closed.feed(over.data(), over.size());
    EXPECT_EQ(closed.next(&body), Reader::Result::TooLong);
    // Now exactly MAX_MESSAGE long with no closing bracket. Adding one would pass the limit, so
    // the reader gives up instead of asking for more.
    open.feed(over.data(), over.size() - 1);
    EXPECT_EQ(open.next(&body), Reader::Result::TooLong);
}

TEST(SocketcandParse, ClientCommands)
{
    Message m;
    // parse() takes the body without its brackets and returns an empty string on success,
    // otherwise the reason.
    ASSERT_EQ(socketcand::parse("send 123 2 a BB", &m), "");
    EXPECT_EQ(m.command, Command::Send);
    EXPECT_EQ(uint32_t{m.frame.id}, 0x123u);
    EXPECT_EQ(m.frame.dlc, 2);
    EXPECT_EQ(m.frame.data[0], 0x0A);
    EXPECT_EQ(m.frame.data[1], 0xBB);

    // 8 digits, or more than 11 bits: extended.
    ASSERT_EQ(socketcand::parse("send 00000123 0", &m), "");
    EXPECT_EQ(uint32_t{m.frame.id}, 0x123u | VCAN_EXT_ID);
    ASSERT_EQ(socketcand::parse("send 1ABCD 0", &m), "");
    EXPECT_EQ(uint32_t{m.frame.id}, 0x1ABCDu | VCAN_EXT_ID);

    ASSERT_EQ(socketcand::parse("sendrtr 7FF 4", &m), "");
    EXPECT_EQ(m.command, Command::SendRtr);
    EXPECT_EQ(m.frame.flags, VCAN_REMOTE_FRAME);
    EXPECT_EQ(m.frame.dlc, 4);

    ASSERT_EQ(socketcand::parse("add 1 500000 123 1 FF", &m), "");
    EXPECT_EQ(m.command, Command::Add);
    EXPECT_EQ(m.time.totalUs(), 1500000u);

    ASSERT_EQ(socketcand::parse("filter 0 100000 123 2 FF 00", &m), "");
    EXPECT_EQ(m.command, Command::Filter);
    EXPECT_EQ(m.frame.data[0], 0xFF);

    ASSERT_EQ(socketcand::parse("can0 B 500000 875 0 0 0 0 0 0", &m), "");
    EXPECT_EQ(m.command, Command::BitTiming);
    EXPECT_EQ(m.bus, "can0");
    EXPECT_EQ(m.values, (std::vector<uint64_t>{500000, 875, 0, 0, 0, 0, 0, 0}));

    ASSERT_EQ(socketcand::parse("can1 C 1 0 0", &m), "");
    EXPECT_EQ(m.command, Command::ControlMode);
    // The message still held eight values from the bit timing above, so finding three shows that
    // parse() replaces the list and does not append.
    EXPECT_EQ(m.values, (std::vector<uint64_t>{1, 0, 0}));
}

TEST(SocketcandParse, MalformedMessagesSayWhatIsWrong)
{
    // Several bodies sit just past a limit: 20000000 is one above the largest 29-bit id, 123456789
    // has nine digits, and a lone 0 is half a byte in a frame, whose data is written as joined
    // pairs.
    struct Case {
        const char *body;
        const char *why;
    } cases[] = {
        {"", "an empty message"},
        {"bogus", "'bogus' is not a command"},
        {"send 123", "send: takes the form"},
        {"send 123 2 01", "the length is 2 but 1 bytes follow"},
        {"send 123 9 1 2 3 4 5 6 7 8 9", "the length '9' is not 0 to 8"},
        {"send 123 1 100", "the byte '100' is not 1 or 2 hex digits"},
        {"send 20000000 0", "above 1FFFFFFF"},
        {"send 123456789 0", "not 1 to 8 hex digits"},
        {"send -1 0", "not 1 to 8 hex digits"},
        {"add 1 x 123 0", "is not seconds and microseconds"},
        {"open", "open: takes the form"},
        {"open can0 can1", "open: takes the form"},
        {"open ca<n0", "is not a bus name"},
        {"rawmode now", "rawmode: takes the form"},
        {"can0 B 500000", "takes the form"},
        {"can0 C 2 0 0", "are 0 or 1"},
        {"statistics -5", "is not a decimal number"},
        {"statistics 99999999999", "at most a day"},
        {"frame 123 1.5 00", "is not SECONDS.MICROSECONDS"},
        {"frame 123 1.000000 0", "is not 0 to 8 bytes"},
    };
    for (const Case &c : cases) {
        Message m;
        const std::string why = socketcand::parse(c.body, &m);
        // A body wrongly accepted gives an empty reason, which contains none of the fragments, so
        // it fails here too.
        EXPECT_NE(why.find(c.why), std::string::npos) << c.body << " -> " << why;
    }
}

TEST(SocketcandPrint, FramesAsTheProtocolWritesThem)
{
    // 5 microseconds must print as 000005; unpadded, 1.5 would read as half a second more.
    const socketcand::Time t{1, 5};
    EXPECT_EQ(socketcand::frame(frameOf(0x7FF, {}), t), "< frame 7FF 1.000005  >");
    // The id is padded to 8 digits because the digit count tells the other side that an id as
    // small as 1 is extended.
    EXPECT_EQ(socketcand::frame(frameOf(0x1 | VCAN_EXT_ID, {0xDE, 0xAD}), t), "< frame 00000001 1.000005 DEAD >");
    VcanMessage rtr = frameOf(0x123, {}, VCAN_REMOTE_FRAME);
    // Set by hand, as frameOf() takes the length from the data and a remote frame has a length
    // without bytes.
    rtr.dlc = 3;
    EXPECT_EQ(socketcand::frame(rtr, t), "< rtr 123 1.000005 3 >");
    EXPECT_EQ(socketcand::frame(frameOf(0, {}, VCAN_ERROR_FRAME), t), "< error 00000000 1.000005  >");
    EXPECT_EQ(socketcand::send(frameOf(0x12, {1, 0xAB})), "< send 012 2 01 AB >");
    EXPECT_EQ(socketcand::send(frameOf(0x12, {})), "< send 012 0 >");
    EXPECT_EQ(socketcand::stat(1, 2, 3, 4, 5), "< stat 1 2 3 4 5 >");
    // Brackets and line breaks in the text become question marks; a '>' passed through would end
    // the message early for the reader.
    EXPECT_EQ(socketcand::error("'a<b>' is\nnot"), "< error 'a?b?' is?not >");
}

TEST(SocketcandPrint, WhatOneSidePrintsTheOtherParsesBack)
{
    // The lowest and highest standard ids, the highest extended one, and 0x10, which fits 11 bits
    // and stays extended only through its 8 printed digits.
    const VcanMessage frames[] = {frameOf(0, {}), frameOf(0x7FF, {1, 2, 3, 4, 5, 6, 7, 8}),
                                  frameOf(0x1FFFFFFF | VCAN_EXT_ID, {0xFF}), frameOf(0x10 | VCAN_EXT_ID, {})};
    for (const VcanMessage &f : frames) {
        for (const std::string &printed : {socketcand::frame(f, {42, 999999}), socketcand::send(f)}) {
            Reader reader;
            reader.feed(printed.data(), printed.size());
            std::string body;
            ASSERT_EQ(reader.next(&body), Reader::Result::Message);
            Message m;
            ASSERT_EQ(socketcand::parse(body, &m), "") << printed;
            // Copies: the records are packed.
            EXPECT_EQ(uint32_t{m.frame.id}, uint32_t{f.id}) << printed;
            EXPECT_EQ(m.frame.dlc, f.dlc) << printed;
            EXPECT_EQ(std::memcmp(m.frame.data, f.data, f.dlc), 0) << printed;
            // send prints no time, so only frame is checked: 42 * 1000000 + 999999.
            if (m.command == Command::Frame) {
                EXPECT_EQ(m.time.totalUs(), 42999999u);
            }
        }
    }
    for (const std::string &printed : {socketcand::hi(), socketcand::ok(), socketcand::open("can3"),
                                       socketcand::rawMode(), socketcand::statistics(1000)}) {
        Message m;
        // Cuts the bracket and blank at each end, as no Reader does it here: '< hi >' has 6
        // characters, so 2 are kept from offset 2.
        EXPECT_EQ(socketcand::parse(printed.substr(2, printed.size() - 4), &m), "") << printed;
    }
}

TEST(SocketcandPrint, Beacon)
{
    // The address and port are joined into the URL, and each bus name gets its own element in the
    // order given.
    EXPECT_EQ(socketcand::beacon("candrv", "127.0.0.1", 29536, {"can0", "can1"}),
              "<CANBeacon name=\"candrv\" type=\"SocketCAN\" description=\"candrv serve\">"
              "<URL>can://127.0.0.1:29536</URL><Bus name=\"can0\"/><Bus name=\"can1\"/></CANBeacon>");
}
