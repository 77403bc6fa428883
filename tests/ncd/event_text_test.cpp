// The text forms of status codes and events, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dll/event_text.h"
#include "vcan_status.h"

namespace {

TEST(StatusName, NamedCodesAndCodesWithoutName)
{
    // The code is kept as an int so that the failure message prints it as a number; 300 and -1
    // both survive the cast to int16_t in the loop.
    const struct {
        int code;
        const char *text;
    } cases[] = {
        {0, "VSUCCESS"},
        {1, "VPENDING"},
        {10, "VERR_QUEUE_IS_EMPTY"},
        {101, "VERR_WRONG_PARAMETER"},
        {118, "VERR_INVALID_PORT"},
        {131, "VERR_NOTIFY_ALREADY_ACTIVE"},
        {201, "VERR_CANNOT_OPEN_DRIVER"},
        {255, "VERROR"},
        // codes without a name of their own, between names, negative, beyond 255
        {15, "???"},
        {167, "???"},
        {203, "???"},
        {114, "???"},
        {-1, "???"},
        {300, "???"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(ncdStatusName(static_cast<int16_t>(c.code)), c.text) << c.code;
}

// Builds an event through the message fields whatever the tag; callers then set the fields of
// other payload kinds on the result. The tid stays 0 unless the caller sets it, which is why most
// expected lines end in tid=00.
VcanEvent message(uint8_t tag, uint8_t chan, uint32_t t, uint32_t id, uint8_t dlc, uint8_t flags, const char *data = "")
{
    VcanEvent e;
    std::memset(&e, 0, sizeof e);
    e.tag = tag;
    e.chanIndex = chan;
    e.timeStamp = t;
    e.payload.msg.id = id;
    e.payload.msg.dlc = dlc;
    e.payload.msg.flags = flags;
    // The length comes from strlen, so the data ends at its first zero byte and a payload
    // containing 0x00 cannot be passed this way. At most eight bytes are copied, the size of the
    // data field.
    std::memcpy(e.payload.msg.data, data, std::strlen(data) < 8 ? std::strlen(data) : 8);
    return e;
}

TEST(EventText, EveryTag)
{
    VcanEvent errorFrame = message(RX_MSG, 1, 5, 0, 0, ERROR_FRAME);
    errorFrame.payload.errorFrame.type = 2;

    // Both bits are set at once to pin the order of the words: the text says PASSIVE before
    // BUSOFF.
    VcanEvent chip = message(CHIP_STATE, 0, 10, 0, 0, 0);
    chip.payload.chipState.busStatus = BUSOFF | PASSIVE;
    chip.payload.chipState.txErrCnt = 128;
    chip.payload.chipState.rxErrCnt = 5;
    VcanEvent chipActive = chip;
    chipActive.payload.chipState.busStatus = ACTIVE;
    VcanEvent chipNone = chip;
    chipNone.payload.chipState.busStatus = 0;

    // 4000000000 lies above the signed 32-bit range and 65535 above the signed 16-bit range, so a
    // signed conversion in the formatter would show up here as a negative number.
    VcanEvent stdStat = message(STATISTIC_STD, 2, 7, 0, 0, 0);
    stdStat.payload.statisticStd = {4000000000u, 2, 3, 65535};
    VcanEvent extStat = message(STATISTIC_EXT, 2, 7, 0, 0, 0);
    extStat.payload.statisticExt = {4, 5, 6, {0, 0}};

    VcanEvent withTid = message(TX_MSG, 3, 4294967295u, 0x12345, 12, TXRQ, "\x01\x02\x03\x04\x05\x06\x07\x08");
    withTid.tid = 0xAB;

    // With dlc 0 the data part is empty but its separator stays, hence the two spaces before the
    // flag words. Flags 0x9C set the bits 0x80, 0x10, 0x08 and 0x04 and give four words; 0xFE sets
    // seven bits and gives six.
    const struct {
        VcanEvent event;
        const char *text;
    } cases[] = {
        {message(RX_MSG, 0, 1234, 0x123, 2, 0, "\x0A\x0B"), "RX_MSG c=0, t=1234, id=0123 l=2, 0A0B tid=00"},
        {message(RX_MSG, 0, 1234, 0x123, 2, TX, "\x0A\x0B"), "RX_MSG c=0, t=1234, id=0123 l=2, 0A0B TX tid=00"},
        {message(RX_MSG, 0, 0, 0, 0, TX), "RX_MSG c=0, t=0, id=0000 l=0,  TX tid=00"},
        {errorFrame, "RX_MSG c=1, t=5, type=0002,  ERROR_FRAME tid=00"},
        {message(RX_MSG, 0, 0, 0, 0, 0x9C), "RX_MSG c=0, t=0, id=0000 l=0,  REMOTE_FRAME TXRQ NERR WAKEUP tid=00"},
        // every flag, 0x20 included, which has no word
        {message(RX_MSG, 0, 0, 0, 0, 0xFE),
         "RX_MSG c=0, t=0, id=0000 l=0,  OVERRUN REMOTE_FRAME TX TXRQ NERR WAKEUP tid=00"},
        // dlc above 8 shows eight bytes; wide identifiers and time stamps in full
        {withTid, "TX_MSG c=3, t=4294967295, id=12345 l=12, 0102030405060708 TXRQ tid=AB"},
        {chip, "CHIP_STATE c=0, t=10, busStatus= PASSIVE BUSOFF, txErrCnt=128, rxErrCnt=5"},
        {chipActive, "CHIP_STATE c=0, t=10, busStatus= ACTIVE, txErrCnt=128, rxErrCnt=5"},
        {chipNone, "CHIP_STATE c=0, t=10, busStatus=, txErrCnt=128, rxErrCnt=5"},
        {stdStat, "STATISTIC c=2, t=7, stdData=4000000000 stdRem=2 err=3 load=65535"},
        {extStat, "STATISTIC c=2, t=7, extData=4 extRem=5 ovr=6"},
        {message(TIMER, 9, 100, 0, 0, 0), "TIMER t=100"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(ncdEventText(&c.event), c.text);
}

TEST(EventText, NullAndUnknownLeaveTheLineAlone)
{
    EXPECT_STREQ(ncdEventText(nullptr), "NULL");
    const VcanEvent timer = message(TIMER, 0, 100, 0, 0, 0);
    // The pointer is kept rather than a copy of the text, so the last check notices if an UNKNOWN
    // answer was written over the line.
    const char *line = ncdEventText(&timer);
    for (uint8_t tag : {0, 5, 6, 7, 9, 11, 255}) {
        const VcanEvent other = message(tag, 0, 1, 0, 0, 0);
        EXPECT_STREQ(ncdEventText(&other), "UNKNOWN") << int(tag);
    }
    EXPECT_STREQ(line, "TIMER t=100");
}

TEST(EventText, LongestLineFitsItsBuffer)
{
    // Each number is at its greatest printed width and each flag bit is set. The resulting line
    // has 123 characters.
    VcanEvent e = message(TX_MSG, 255, 4294967295u, 0xFFFFFFFFu, 255, 0xFF, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF");
    e.tid = 0xFF;
    const std::string line = ncdEventText(&e);
    EXPECT_EQ(line, "TX_MSG c=255, t=4294967295, id=FFFFFFFF l=255, FFFFFFFFFFFFFFFF"
                    " ERROR_FRAME OVERRUN REMOTE_FRAME TX TXRQ NERR WAKEUP tid=FF");
    // The bound is strict because the terminating zero needs a place as well.
    EXPECT_LT(line.size(), 256u);
}

} // namespace
