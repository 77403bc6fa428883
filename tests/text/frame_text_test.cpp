// The tool's text form of a frame: parse and print round-trip.
#include <gtest/gtest.h>

#include <cstring>

#include "contract/event_names.h"
#include "text/frame_text.h"
#include "time_stamp.h"

namespace {

// Eight identifier digits mark an extended frame whatever their value: "00000001" parses to
// 0x80000001, with bit 31 as the mark, and printing turns it back into eight digits. The canonical
// text is upper case without dots. In an error frame the leading 2 becomes the ERROR_FRAME flag
// and leaves the identifier, so 20000080 is stored as 0x80.
TEST(FrameText, ParsesAndPrintsCanonically)
{
    const struct {
        const char *text;
        uint32_t id;
        uint8_t flags, dlc;
        const char *data;
        const char *canonical;
    } cases[] = {
        {"123#0A0B", 0x123, 0, 2, "\x0A\x0B", "123#0A0B"},
        {"7ff#", 0x7FF, 0, 0, "", "7FF#"},
        {"000#0102030405060708", 0, 0, 8, "\x01\x02\x03\x04\x05\x06\x07\x08", "000#0102030405060708"},
        {"12345678#de.ad.be.ef", 0x92345678u, 0, 4, "\xDE\xAD\xBE\xEF", "12345678#DEADBEEF"},
        {"00000001#", 0x80000001u, 0, 0, "", "00000001#"},
        {"1FFFFFFF#FF", 0x9FFFFFFFu, 0, 1, "\xFF", "1FFFFFFF#FF"},
        {"123#R", 0x123, REMOTE_FRAME, 0, "", "123#R"},
        {"123#r8", 0x123, REMOTE_FRAME, 8, "", "123#R8"},
        {"12345678#R3", 0x92345678u, REMOTE_FRAME, 3, "", "12345678#R3"},
        // SocketCAN's error frames: the classes in the identifier, the details in the data
        {"20000080#0000000000000000", 0x80, ERROR_FRAME, 8, "\0\0\0\0\0\0\0\0", "20000080#0000000000000000"},
        {"20000080#", 0x80, ERROR_FRAME, 0, "", "20000080#"},
        {"200002C4#0010000000000A7F", 0x2C4, ERROR_FRAME, 8, "\0\x10\0\0\0\0\x0A\x7F", "200002C4#0010000000000A7F"},
    };
    for (const auto &c : cases) {
        VcanEvent e;
        ASSERT_EQ(frametext::parse(c.text, &e), "") << c.text;
        EXPECT_EQ(e.tag, TX_MSG);
        EXPECT_EQ(e.payload.msg.id, c.id) << c.text;
        EXPECT_EQ(e.payload.msg.flags, c.flags) << c.text;
        EXPECT_EQ(e.payload.msg.dlc, c.dlc) << c.text;
        // strlen stops at the first zero byte, so for the rows whose data begins with zero this
        // compares nothing; their bytes are checked through the printed text below.
        EXPECT_EQ(0, std::memcmp(e.payload.msg.data, c.data, std::strlen(c.data))) << c.text;
        EXPECT_EQ(frametext::print(e), c.canonical);

        VcanEvent again;
        ASSERT_EQ(frametext::parse(frametext::print(e), &again), "");
        // Neither record is cleared beforehand, so equality of the whole records relies on parse
        // filling every byte, unused data included.
        EXPECT_EQ(0, std::memcmp(&again, &e, sizeof e)) << c.text;
    }
}

TEST(FrameText, RefusesMalformedText)
{
    // Identifiers need exactly three or eight digits and must fit: 800 is one past 7FF. Data needs
    // whole bytes, at most eight, with dots only between them, and a remote frame's length ends at
    // 8.
    for (const char *text :
         {"", "123", "12#00", "1234#00", "123456789#00", "12G#00", "800#00", "40000000#00", "20000080#R", "123#0",
          "123#0A0", "123#XY", "123#.0A", "123#0A.", "123#010203040506070809", "123#R9", "123#R12", "123#RX"}) {
        VcanEvent e;
        std::memset(&e, 0x5A, sizeof e);
        EXPECT_NE(frametext::parse(text, &e), "") << text;
        EXPECT_EQ(e.tag, 0x5A) << text; // untouched
    }
}

TEST(FrameText, PrintsReceivedMessagesBeyondTheParsableRange)
{
    // a received message keeps its dlc above 8 and an unmarked wide
    // identifier; printing must show them, not hide them
    VcanEvent e;
    // Built by hand, because parse accepts neither five identifier digits nor a dlc of 12. The dlc
    // of 12 still prints just the eight data bytes.
    std::memset(&e, 0, sizeof e);
    e.tag = RX_MSG;
    e.payload.msg.id = 0x12345;
    e.payload.msg.dlc = 12;
    std::memset(e.payload.msg.data, 0x11, 8);
    EXPECT_EQ(frametext::print(e), "12345#1111111111111111");
}

TEST(FrameText, LogLinesOfFramesAndErrorFramesOnly)
{
    // The line at the event's own time stamp, as the tool turns it into time.
    const auto logLine = [](const VcanEvent &e) {
        // Widened before multiplying, so that a large 32-bit stamp cannot overflow. 123456789
        // ticks become 1234567890 us, printed as 1234.567890.
        return frametext::logLine(e, static_cast<uint64_t>(e.timeStamp) * SIM_US_PER_TICK);
    };
    VcanEvent e;
    ASSERT_EQ(frametext::parse("12345678#0A0B", &e), "");
    e.chanIndex = 3;
    e.timeStamp = 123456789; // 10 us units
    EXPECT_EQ(logLine(e), "(1234.567890) can3 12345678#0A0B");
    e.tag = RX_MSG;
    e.timeStamp = 5;
    e.payload.msg.flags = TX;
    EXPECT_EQ(logLine(e), "(0.000050) can3 12345678#0A0B") << "an echo is a frame too";

    e.payload.msg.flags = ERROR_FRAME;
    // The class alone is stored; printing adds the 20000000 that marks an error frame, giving
    // 20000080.
    e.payload.msg.id = frametext::ERROR_CLASS_BUSERROR;
    e.payload.msg.dlc = 8;
    std::memset(e.payload.msg.data, 0, 8);
    EXPECT_EQ(logLine(e), "(0.000050) can3 20000080#0000000000000000") << "an error frame, SocketCAN's form";
    // The payload still holds the error frame, so the tag alone must make the line empty.
    for (uint8_t tag : {STATISTIC_STD, STATISTIC_EXT, CHIP_STATE, TIMER}) {
        e.tag = tag;
        EXPECT_EQ(logLine(e), "") << int(tag);
    }
}

TEST(FrameText, LogLinesOnTheEpochReadBack)
{
    VcanEvent e;
    ASSERT_EQ(frametext::parse("7FF#R2", &e), "");
    e.chanIndex = 12;
    const std::string line = frametext::logLine(e, 1436509052249713ull);
    EXPECT_EQ(line, "(1436509052.249713) can12 7FF#R2");
    VcanEvent back;
    uint64_t us = 0;
    std::string iface;
    ASSERT_EQ(frametext::parseLogLine(line, &back, &us, &iface), "");
    EXPECT_EQ(us, 1436509052249713ull);
    EXPECT_EQ(iface, "can12");
    EXPECT_EQ(frametext::print(back), "7FF#R2");
    ASSERT_EQ(frametext::parseLogLine("(0.000001) vcan0 123#00 R", &back, &us, &iface), "") << "a trailing mark";
    EXPECT_EQ(iface, "vcan0");
    // The digits past microseconds are dropped, not rounded: .345678999 gives 345678.
    ASSERT_EQ(frametext::parseLogLine("(12.345678999) can0 123#00", &back, &us, &iface), "") << "nanoseconds";
    EXPECT_EQ(us, 12345678ull);
    EXPECT_NE(frametext::parseLogLine("(1.000000) can0 123##1AA", &back, &us, &iface).find("CAN FD"),
              std::string::npos);

    // A fraction of six or nine digits is read above; four and ten are refused here, as are a
    // missing whole part, interface or frame.
    for (const char *bad :
         {"", "0.000001 can0 123#00", "(0.0001) can0 123#00", "(1.00000x) can0 123#00", "(.000001) can0 123#00",
          "(1.000001) can0", "(1.000001)  123#00", "(1.000001) can0 123#XYZ", "(1.0000000000) can0 123#00"}) {
        EXPECT_NE(frametext::parseLogLine(bad, &back, &us, &iface), "") << bad;
    }
}

// A 32-bit stamp fits one tick count in each wrap, and the one nearest the clock is taken. For
// stamp 16 at wrap - 16, the candidate 16 is almost a whole wrap away but wrap + 16 only 32 ticks,
// so the latter wins. Near zero there is no earlier wrap to choose, so 0xFFFFFFF0 at 16 stays as
// it is.
TEST(FrameText, StampsUnwrapToTheWrapNearestTheClock)
{
    const uint64_t wrap = uint64_t(1) << 32;
    const struct {
        uint32_t stamp;
        uint64_t nowTicks;
        uint64_t ticks;
    } cases[] = {
        {5, 100, 5},                           // an event just before now
        {200, 100, 200},                       // ... just after it: now read first
        {0xFFFFFFF0u, wrap + 16, 0xFFFFFFF0u}, // from before the wrap now has passed
        {16, wrap - 16, wrap + 16},            // past a wrap that now has not reached yet
        {0xFFFFFFF0u, 16, 0xFFFFFFF0u},        // no wrap before the first
        {7, 3 * wrap + 1000, 3 * wrap + 7},
    };
    for (const auto &c : cases)
        EXPECT_EQ(frametext::unwrapTicks(c.stamp, c.nowTicks), c.ticks) << c.stamp << " at " << c.nowTicks;
}

} // namespace
