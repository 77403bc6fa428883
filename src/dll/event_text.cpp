// Text forms of status codes and events.
#include "dll/event_text.h"

#include <cstdarg>
#include <cstdio>

#include "vcan_status.h"

namespace {

// Turns status codes and events into printable text. A status code is looked up in a constant
// table, while an event is formatted according to its tag into one static line. Longer lines are
// built in steps: appendf adds a piece and returns the new length, which the next step uses as its
// start. Flag and bus-state bytes go through wordsOf, which collects the words of the set bits in
// a buffer of their own before they are put into the line. The event text therefore lasts until
// the next event is formatted, while status names are literals that stay valid.
struct StatusName {
    int16_t code;
    const char *name;
};

// The # operator takes the argument as it is spelled, so the text is the constant's name even if
// the constant is itself a macro: STATUS_NAME(VSUCCESS) gives {VSUCCESS, "VSUCCESS"}. Passing the
// name through a further macro first could turn it into its value.
#define STATUS_NAME(code)                                                                                              \
    {                                                                                                                  \
        code, #code                                                                                                    \
    }
// VERR_INVALID_FUNCTION, VERR_NO_MEMORY and VERR_DEVICE_FAILURE have no text
// of their own.
const StatusName statusNames[] = {
    STATUS_NAME(VSUCCESS),
    STATUS_NAME(VPENDING),
    STATUS_NAME(VERR_QUEUE_IS_EMPTY),
    STATUS_NAME(VERR_QUEUE_IS_FULL),
    STATUS_NAME(VERR_TX_NOT_POSSIBLE),
    STATUS_NAME(VERR_WRONG_PARAMETER),
    STATUS_NAME(VERR_TWICE_REGISTER),
    STATUS_NAME(VERR_INVALID_CHAN_INDEX),
    STATUS_NAME(VERR_INVALID_ACCESS),
    STATUS_NAME(VERR_PORT_IS_OFFLINE),
    STATUS_NAME(VERR_CHAN_IS_ONLINE),
    STATUS_NAME(VERR_NOT_IMPLEMENTED),
    STATUS_NAME(VERR_INVALID_PORT),
    STATUS_NAME(VERR_HW_NOT_READY),
    STATUS_NAME(VERR_CMD_TIMEOUT),
    STATUS_NAME(VERR_HW_NOT_PRESENT),
    STATUS_NAME(VERR_NOTIFY_ALREADY_ACTIVE),
    STATUS_NAME(VERR_CANNOT_OPEN_DRIVER),
    STATUS_NAME(VERROR),
};
#undef STATUS_NAME

// One bit of a flag byte and the word printed when it is set. The word carries its own leading
// blank, so words can be joined without separator logic.
struct BitWord {
    uint8_t bit;
    const char *word;
};

// Listed in the order they are printed, which is not the order of the bits.
const BitWord flagWords[] = {
    {ERROR_FRAME, " ERROR_FRAME"},
    {OVERRUN, " OVERRUN"},
    {REMOTE_FRAME, " REMOTE_FRAME"},
    {TX, " TX"},
    {TXRQ, " TXRQ"},
    {NERR, " NERR"},
    {WAKEUP, " WAKEUP"},
};
const BitWord busStatusWords[] = {
    {ACTIVE, " ACTIVE"},
    {WARNING, " WARNING"},
    {PASSIVE, " PASSIVE"},
    {BUSOFF, " BUSOFF"},
};

// Process-wide, overwritten by each ncdEventText.
char eventLine[256];
// Kept apart from eventLine because the words are an input of the vsnprintf call that writes the
// line, and source and destination must not overlap. All seven flag words together take 53
// characters plus the terminator, so they fit; check this again when adding a word.
char flagText[128];
char busStatusText[128];

// Appends printf-style text to a buffer that holds `used` characters; the
// text is cut at the buffer's end. Returns the new length.
size_t appendf(char *buffer, size_t size, size_t used, const char *format, ...) __attribute__((format(printf, 4, 5)));
size_t appendf(char *buffer, size_t size, size_t used, const char *format, ...)
{
    // The sizes are unsigned, so size - used would wrap to a huge value if used were larger; a
    // full buffer is left as it is.
    if (used >= size)
        return used;
    va_list args;
    va_start(args, format);
    // At most size - used bytes are written, terminator included, but the result is the length the
    // uncut text would have had.
    const int n = vsnprintf(buffer + used, size - used, format, args);
    va_end(args);
    // A negative result is a formatting error; keeping the old length lets the next append write
    // over whatever was left there.
    if (n < 0)
        return used;
    const size_t end = used + static_cast<size_t>(n);
    // Cut text reports the index of the terminator. With size 256, used 250 and 10 more
    // characters, end is 260 and 255 is returned; a later append then has room for just the
    // terminator.
    return end < size ? end : size - 1;
}

// The words of the set bits, each with its leading blank.
template <size_t N, size_t S> const char *wordsOf(uint8_t bits, const BitWord (&table)[N], char (&buffer)[S])
{
    size_t used = 0;
    // With no bit set, nothing is appended, so this is what makes the result empty instead of the
    // words of the previous call.
    buffer[0] = '\0';
    for (const BitWord &w : table)
        if (bits & w.bit)
            used = appendf(buffer, S, used, "%s", w.word);
    return buffer;
}

// Matches the %lu and %lX formats: uint32_t is unsigned int on some platforms and unsigned long on
// others, and a variadic call does not convert between them.
unsigned long ul(uint32_t v) { return static_cast<unsigned long>(v); }

} // namespace

const char *ncdStatusName(int16_t code)
{
    // Linear search in table order, so if two entries shared a value the earlier name would be
    // returned.
    for (const StatusName &s : statusNames)
        if (s.code == code)
            return s.name;
    return "???";
}

// Picks the layout by the event's tag. Each layout starts its first append at offset 0, which
// replaces the previous line. The result is either eventLine or a literal, so the caller must not
// free it, and must copy it to keep it past the next call.
const char *ncdEventText(const VcanEvent *event)
{
    if (event == nullptr)
        return "NULL";
    const size_t size = sizeof eventLine;
    const unsigned chan = event->chanIndex;
    const unsigned long t = ul(event->timeStamp);
    size_t used = 0;

    switch (event->tag) {
    case RX_MSG:
    case TX_MSG: {
        const VcanMessage m = event->payload.msg;
        const char *name = event->tag == RX_MSG ? "RX_MSG" : "TX_MSG";
        // The error form applies to received messages; a TX_MSG with the ERROR_FRAME bit keeps the
        // id form, and the bit still shows among the flag words appended below.
        if (event->tag == RX_MSG && (m.flags & ERROR_FRAME)) {
            used = appendf(eventLine, size, 0, "RX_MSG c=%u, t=%lu, type=%04lX, ", chan, t,
                           ul(event->payload.errorFrame.type));
        } else {
            // Four hex digits are a minimum, not a limit: id 0x1A prints as 001A, and a longer id
            // prints in full.
            used = appendf(eventLine, size, 0, "%s c=%u, t=%lu, id=%04lX l=%u, ", name, chan, t, ul(m.id),
                           static_cast<unsigned>(m.dlc));
            // The length is printed as it came, but no more than 8 data bytes are read: a dlc of
            // 12 shows l=12 followed by eight bytes.
            const unsigned n = m.dlc < 8 ? m.dlc : 8;
            for (unsigned i = 0; i < n; i++)
                used = appendf(eventLine, size, used, "%02X", static_cast<unsigned>(m.data[i]));
        }
        // Shared tail of both message forms, continuing at used. Channel 1, time 500, id 0x1A and
        // the two bytes 0A FF with no flags and tid 0 give "RX_MSG c=1, t=500, id=001A l=2, 0AFF
        // tid=00"; with the TX flag the end reads "0AFF TX tid=00".
        appendf(eventLine, size, used, "%s tid=%02X", wordsOf(m.flags, flagWords, flagText),
                static_cast<unsigned>(event->tid));
        break;
    }
    case STATISTIC_STD: {
        const VcanStatisticStd s = event->payload.statisticStd;
        appendf(eventLine, size, 0, "STATISTIC c=%u, t=%lu, stdData=%lu stdRem=%lu err=%lu load=%u", chan, t,
                ul(s.stdData), ul(s.stdRem), ul(s.err), static_cast<unsigned>(s.load));
        break;
    }
    // Starts with the same word as the standard statistic, so a reader of the text tells the two
    // apart by the field names, extData against stdData.
    case STATISTIC_EXT: {
        const VcanStatisticExt s = event->payload.statisticExt;
        appendf(eventLine, size, 0, "STATISTIC c=%u, t=%lu, extData=%lu extRem=%lu ovr=%lu", chan, t, ul(s.extData),
                ul(s.extRem), ul(s.ovr));
        break;
    }
    case CHIP_STATE: {
        const VcanChipState s = event->payload.chipState;
        // The first word's leading blank follows the equals sign, as in "busStatus= ACTIVE,"; with
        // none of the listed bits set the field is empty, "busStatus=,".
        appendf(eventLine, size, 0, "CHIP_STATE c=%u, t=%lu, busStatus=%s, txErrCnt=%u, rxErrCnt=%u", chan, t,
                wordsOf(s.busStatus, busStatusWords, busStatusText), static_cast<unsigned>(s.txErrCnt),
                static_cast<unsigned>(s.rxErrCnt));
        break;
    }
    case TIMER: appendf(eventLine, size, 0, "TIMER t=%lu", t); break;
    // Returns a literal and leaves eventLine with the text of the last event that was formatted.
    default: return "UNKNOWN";
    }
    return eventLine;
}
