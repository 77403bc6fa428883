/*
 * Turns a byte stream into socketcand messages and messages back into text. Reader keeps the
 * received bytes and hands out one bracketed body at a time; parse splits a body into words, picks
 * the command by the first one and fills a fresh Message, giving back an empty string or the
 * reason it refused. The printers go the other way, with FrameLine building frame text in a fixed
 * array and the other messages joined from strings. Only Reader keeps state between calls: feed
 * it, then call next until it returns Need or TooLong.
 */
#include "socketcand.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "text/frame_text.h"

namespace socketcand {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

void Reader::feed(const char *bytes, size_t size)
{
    // What was handed out goes before the buffer grows.
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        // Erasing waits until at least half the buffer is used up, so the bytes moved are never
        // more than those handed out: with 100 held and start_ at 50 it moves 50, with start_ at
        // 10 it moves none.
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(bytes, size);
}

// Each Message or Stray moves start_ forward, so a loop over next comes to an end. Need and
// TooLong leave *body alone, and TooLong keeps start_ on the same '<', so further calls return it
// again.
Reader::Result Reader::next(std::string *body)
{
    while (start_ < buffer_.size() && blank(buffer_[start_]))
        start_++;
    if (start_ == buffer_.size())
        return Result::Need;
    if (buffer_[start_] != '<') {
        // Up to the next message, or all that is there.
        size_t end = buffer_.find('<', start_);
        // Stray text is not held back for its end: "abc" and "def<" fed and read apart come out as
        // two Strays, and the '<' stays for the next call.
        if (end == std::string::npos)
            end = buffer_.size();
        *body = buffer_.substr(start_, end - start_);
        start_ = end;
        return Result::Stray;
    }
    const size_t close = buffer_.find('>', start_);
    // With 256 bytes held and no '>' the message would have at least 257, so it is refused now
    // instead of letting the buffer grow. At 255 the bracket may still be the next byte.
    if (close == std::string::npos)
        return pending() >= MAX_MESSAGE ? Result::TooLong : Result::Need;
    if (close - start_ + 1 > MAX_MESSAGE)
        return Result::TooLong;
    // In a message of nothing but blanks first meets last; the body is then empty but still a
    // Message, which parse refuses.
    size_t first = start_ + 1, last = close;
    while (first < last && blank(buffer_[first]))
        first++;
    while (last > first && blank(buffer_[last - 1]))
        last--;
    *body = buffer_.substr(first, last - first);
    start_ = close + 1;
    return Result::Message;
}

namespace {

std::vector<std::string> words(const std::string &text)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && blank(text[i]))
            i++;
        const size_t start = i;
        while (i < text.size() && !blank(text[i]))
            i++;
        if (i > start)
            out.push_back(text.substr(start, i - start));
    }
    return out;
}

using frametext::hexNumber;

// Nineteen digits at most, since 9999999999999999999 still fits 64 bits and v cannot wrap; a
// 20-digit value is refused even where it would fit. Signs and blanks are refused too, and *value
// changes only on success.
bool decimalNumber(const std::string &text, uint64_t max, uint64_t *value)
{
    if (text.empty() || text.size() > 19)
        return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > max)
        return false;
    *value = v;
    return true;
}

// An identifier: extended when written with 8 digits, as the printer does,
// or when it does not fit 11 bits.
std::string parseId(const std::string &text, VcanMessage *frame)
{
    uint32_t id = 0;
    if (!hexNumber(text, 8, &id))
        return "the identifier '" + text + "' is not 1 to 8 hex digits";
    if (id > VCAN_EXT_ID_MASK)
        return "the identifier " + text + " is above 1FFFFFFF";
    // The written width carries the type: "123" is standard, "00000123" is extended with the same
    // number, and "800" is extended because it is above 7FF.
    frame->id = text.size() == 8 || id > VCAN_STD_ID_MASK ? id | VCAN_EXT_ID : id;
    return "";
}

// Has to run before parseBytes, which checks its words against frame->dlc. One hex digit can be 9
// to F, hence the second test.
std::string parseDlc(const std::string &text, VcanMessage *frame)
{
    uint32_t dlc = 0;
    if (!hexNumber(text, 1, &dlc) || dlc > VCAN_MAX_DATA_LENGTH)
        return "the length '" + text + "' is not 0 to 8";
    frame->dlc = static_cast<uint8_t>(dlc);
    return "";
}

// Data bytes, one word each (one or two hex digits); exactly dlc of them.
std::string parseBytes(const std::vector<std::string> &w, size_t first, VcanMessage *frame)
{
    // Callers have made sure of at least `first` words, so the subtraction cannot wrap. With dlc
    // at most 8 from parseDlc, equality also keeps the writes below inside data: "send 123 2 11
    // 22" has 5 - 3 = 2 bytes.
    if (w.size() - first != frame->dlc)
        return "the length is " + std::to_string(frame->dlc) + " but " + std::to_string(w.size() - first) +
               " bytes follow";
    for (size_t i = first; i < w.size(); i++) {
        uint32_t b = 0;
        if (!hexNumber(w[i], 2, &b))
            return "the byte '" + w[i] + "' is not 1 or 2 hex digits";
        frame->data[i - first] = static_cast<uint8_t>(b);
    }
    return "";
}

// The data of a received frame: two hex digits a byte, written together.
std::string parseJoinedBytes(const std::string &text, VcanMessage *frame)
{
    // Checked before the loop so that each substr is a whole pair and i / 2 stays below 8. Empty
    // text passes and gives length 0.
    if (text.size() % 2 != 0 || text.size() > 2 * VCAN_MAX_DATA_LENGTH)
        return "the data '" + text + "' is not 0 to 8 bytes of two hex digits";
    for (size_t i = 0; i < text.size(); i += 2) {
        uint32_t b = 0;
        if (!hexNumber(text.substr(i, 2), 2, &b))
            return "the data '" + text + "' is not hexadecimal";
        frame->data[i / 2] = static_cast<uint8_t>(b);
    }
    frame->dlc = static_cast<uint8_t>(text.size() / 2);
    return "";
}

std::string parsePeriod(const std::string &secs, const std::string &usecs, Time *time)
{
    uint64_t s = 0, us = 0;
    // The limits keep s * 1000000 + us far inside 64 bits. Microseconds may exceed a second and
    // carry over: "1 1500000" becomes 2 s and 500000 us.
    if (!decimalNumber(secs, 1000000000, &s) || !decimalNumber(usecs, 1000000000, &us))
        return "the time '" + secs + " " + usecs + "' is not seconds and microseconds";
    *time = Time::fromUs(s * 1000000 + us);
    return "";
}

std::string parseStamp(const std::string &text, Time *time)
{
    const size_t dot = text.find('.');
    uint64_t s = 0, us = 0;
    // Exactly six digits after the dot, so that they read as microseconds without scaling:
    // "12.000034" is 12 s and 34 us. The limit on the seconds keeps totalUs within 64 bits.
    if (dot == std::string::npos || text.size() - dot - 1 != 6 ||
        !decimalNumber(text.substr(0, dot), ~0ull / 2000000, &s) || !decimalNumber(text.substr(dot + 1), 999999, &us))
        return "the time stamp '" + text + "' is not SECONDS.MICROSECONDS";
    time->secs = s;
    time->usecs = static_cast<uint32_t>(us);
    return "";
}

// "error ID SECS.USECS [DATA]" is an error frame of the server's bus, the
// error classes in place of the identifier; any other error is a reply.
void parseErrorFrame(const std::vector<std::string> &w, Message *m)
{
    // Read into a scratch message, so a reply that only begins like an error frame leaves m->frame
    // as it was: in "error bad request" the word bad is a hex number, but request is no time
    // stamp.
    Message frame;
    uint32_t classes = 0;
    if ((w.size() != 3 && w.size() != 4) || !hexNumber(w[1], 8, &classes) || classes > VCAN_EXT_ID_MASK ||
        !parseStamp(w[2], &frame.time).empty() || !parseJoinedBytes(w.size() == 4 ? w[3] : "", &frame.frame).empty())
        return;
    m->frame = frame.frame;
    m->frame.id = classes;
    m->frame.flags = VCAN_ERROR_FRAME;
    m->time = frame.time;
}

std::string countIs(const std::vector<std::string> &w, size_t count, const char *form)
{
    return w.size() == count ? "" : std::string("takes the form: ") + form;
}

std::string atLeast(const std::vector<std::string> &w, size_t count, const char *form)
{
    return w.size() >= count ? "" : std::string("takes the form: ") + form;
}

std::string numbers(const std::vector<std::string> &w, size_t first, Message *m)
{
    for (size_t i = first; i < w.size(); i++) {
        uint64_t v = 0;
        if (!decimalNumber(w[i], ~0ull, &v))
            return "'" + w[i] + "' is not a decimal number";
        m->values.push_back(v);
    }
    return "";
}

struct Simple {
    const char *word;
    Command command;
};
const Simple SIMPLE[] = {
    {"echo", Command::Echo},
    {"rawmode", Command::RawMode},
    {"bcmmode", Command::BcmMode},
    {"controlmode", Command::ControlModeSwitch},
    {"isotpmode", Command::IsoTpMode},
    {"hi", Command::Hi},
    {"ok", Command::Ok},
};

// Each step returns "" or what is wrong; the first failure ends the parse.
#define STEP(expr)                                                                                                     \
    do {                                                                                                               \
        const std::string why = (expr);                                                                                \
        if (!why.empty())                                                                                              \
            return word + ": " + why;                                                                                  \
    } while (0)

} // namespace

// Letters, digits and three marks only, which keeps blanks and brackets out: a name that passes
// stays one word inside a message.
bool validBusName(const std::string &bus)
{
    if (bus.empty() || bus.size() > 16)
        return false;
    for (char c : bus)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.')
            return false;
    return true;
}

// The command is set before its fields are checked, so after a failure *m holds whatever was read
// up to then; look at the returned text first.
std::string parse(const std::string &body, Message *m)
{
    *m = Message();
    const std::vector<std::string> w = words(body);
    if (w.empty())
        return "an empty message";
    const std::string &word = w[0];
    for (const Simple &s : SIMPLE)
        if (word == s.word) {
            m->command = s.command;
            STEP(countIs(w, 1, s.word));
            return "";
        }
    if (word == "error") {
        m->command = Command::Error;
        // The text is cut from body, not joined from words, so its inner blanks survive. Only the
        // one character after the word is dropped; for a bare "error" at equals the size and
        // substr gives an empty string.
        const size_t at = body.find("error") + 5;
        m->text = body.substr(at + (at < body.size() ? 1 : 0));
        parseErrorFrame(w, m);
        return "";
    }
    if (word == "open") {
        m->command = Command::Open;
        STEP(countIs(w, 2, "open BUS"));
        m->bus = w[1];
        STEP(validBusName(m->bus) ? "" : "'" + m->bus + "' is not a bus name");
        return "";
    }
    if (word == "add" || word == "filter") {
        const bool add = word == "add";
        m->command = add ? Command::Add : Command::Filter;
        STEP(atLeast(w, 5, add ? "add SECS USECS ID DLC DATA..." : "filter SECS USECS ID DLC MASK..."));
        STEP(parsePeriod(w[1], w[2], &m->time));
        STEP(parseId(w[3], &m->frame));
        STEP(parseDlc(w[4], &m->frame));
        STEP(parseBytes(w, 5, &m->frame));
        return "";
    }
    if (word == "update" || word == "send") {
        m->command = word == "send" ? Command::Send : Command::Update;
        STEP(atLeast(w, 3, word == "send" ? "send ID DLC DATA..." : "update ID DLC DATA..."));
        STEP(parseId(w[1], &m->frame));
        STEP(parseDlc(w[2], &m->frame));
        STEP(parseBytes(w, 3, &m->frame));
        return "";
    }
    if (word == "sendrtr") {
        m->command = Command::SendRtr;
        STEP(countIs(w, 3, "sendrtr ID DLC"));
        STEP(parseId(w[1], &m->frame));
        STEP(parseDlc(w[2], &m->frame));
        m->frame.flags = VCAN_REMOTE_FRAME;
        return "";
    }
    if (word == "delete" || word == "unsubscribe") {
        m->command = word == "delete" ? Command::Delete : Command::Unsubscribe;
        STEP(countIs(w, 2, word == "delete" ? "delete ID" : "unsubscribe ID"));
        STEP(parseId(w[1], &m->frame));
        return "";
    }
    if (word == "subscribe") {
        m->command = Command::Subscribe;
        STEP(countIs(w, 4, "subscribe SECS USECS ID"));
        STEP(parsePeriod(w[1], w[2], &m->time));
        STEP(parseId(w[3], &m->frame));
        return "";
    }
    if (word == "statistics") {
        m->command = Command::Statistics;
        STEP(countIs(w, 2, "statistics MS"));
        STEP(numbers(w, 1, m));
        // numbers has put exactly one value in, so values[0] exists here.
        STEP(m->values[0] <= 86400000 ? "" : "the interval is at most a day");
        return "";
    }
    if (word == "frame" || word == "rtr") {
        const bool rtr = word == "rtr";
        m->command = rtr ? Command::Rtr : Command::Frame;
        // The data word is missing for a frame of length 0, so three words are enough here; rtr
        // asks for its fourth further down.
        STEP(atLeast(w, 3, rtr ? "rtr ID SECS.USECS DLC" : "frame ID SECS.USECS DATA"));
        STEP(w.size() <= 4 ? "" : "too many fields");
        STEP(parseId(w[1], &m->frame));
        STEP(parseStamp(w[2], &m->time));
        if (rtr) {
            STEP(countIs(w, 4, "rtr ID SECS.USECS DLC"));
            STEP(parseDlc(w[3], &m->frame));
            m->frame.flags = VCAN_REMOTE_FRAME;
        } else {
            STEP(parseJoinedBytes(w.size() == 4 ? w[3] : "", &m->frame));
        }
        return "";
    }
    if (word == "stat") {
        m->command = Command::Stat;
        STEP(w.size() == 5 || w.size() == 6 ? "" : "takes the form: stat RBYTES RPACKETS TBYTES TPACKETS [DROPPED]");
        STEP(numbers(w, 1, m));
        return "";
    }
    // Comes after the command words, so those win over a bus of the same name: "send B 0" is a
    // send to identifier B, not bit timing.
    if (w.size() >= 2 && (w[1] == "B" || w[1] == "C")) {
        const bool timing = w[1] == "B";
        m->command = timing ? Command::BitTiming : Command::ControlMode;
        m->bus = word;
        const std::string form = timing ? " B bitrate sample_point tq prop_seg phase_seg1 phase_seg2 sjw brp"
                                        : " C listen_only loopback three_samples";
        const std::string bus = word;
        STEP(validBusName(bus) ? "" : "not a bus name");
        // Ten words are the bus, B and eight numbers; five are the bus, C and three.
        STEP(countIs(w, timing ? 10 : 5, (bus + form).c_str()));
        STEP(numbers(w, 2, m));
        if (!timing)
            for (uint64_t v : m->values)
                STEP(v <= 1 ? "" : "listen_only, loopback and three_samples are 0 or 1");
        return "";
    }
    return "'" + word + "' is not a command";
}

#undef STEP

namespace {

// A frame's text written in place: a server prints a message for every
// frame of every bus, so without temporaries or format strings.
class FrameLine {
public:
    void text(const char *t)
    {
        while (*t)
            text_[size_++] = *t++;
    }
    void hex(uint32_t value, int digits)
    {
        for (int i = digits - 1; i >= 0; i--)
            text_[size_++] = HEX_DIGITS[(value >> (4 * i)) & 0xF];
    }
    // Digits are collected from the low end and written back in reverse; zeros fill up to
    // leastDigits, so decimal(34, 6) gives 000034. Twenty places hold the largest 64-bit value.
    void decimal(uint64_t value, int leastDigits)
    {
        char digits[20];
        int n = 0;
        // In 32 bits wherever the value fits: 64-bit division is a call on
        // a 32-bit machine.
        for (; value > UINT32_MAX; value /= 10)
            digits[n++] = static_cast<char>('0' + value % 10);
        uint32_t low = static_cast<uint32_t>(value);
        do {
            digits[n++] = static_cast<char>('0' + low % 10);
            low /= 10;
        } while (low || n < leastDigits);
        while (n)
            text_[size_++] = digits[--n];
    }
    // parseId tells the type by width, so 8 digits and 3 digits are not interchangeable.
    void id(uint32_t id)
    {
        if (id & VCAN_EXT_ID)
            hex(id & VCAN_EXT_ID_MASK, 8);
        else
            hex(id & VCAN_STD_ID_MASK, 3);
    }
    // The data bytes in hex, `between` each two.
    void bytes(const VcanMessage &f, const char *between = "")
    {
        const unsigned n = frametext::dataLength(f.dlc);
        for (unsigned i = 0; i < n; i++) {
            if (i)
                text(between);
            hex(f.data[i], 2);
        }
    }
    void stamp(Time t)
    {
        decimal(t.secs, 1);
        text_[size_++] = '.';
        decimal(t.usecs, 6);
    }
    void appendTo(std::string *out) const { out->append(text_, size_); }
    std::string str() const { return std::string(text_, size_); }

private:
    static constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
    // "< frame ", an extended id, a 20-digit second, the data and " >".
    char text_[96];
    // Every line has to fit the array by its own sum. The longest, a frame with 8 data bytes,
    // comes to 8 + 8 + 1 + 27 + 1 + 16 + 2 = 63 characters, provided usecs stays below 1000000; a
    // longer form needs a new count.
    size_t size_ = 0;
};

std::string idText(uint32_t id)
{
    FrameLine line;
    line.id(id);
    return line.str();
}

std::string hexBytes(const VcanMessage &f, const char *between)
{
    FrameLine line;
    line.bytes(f, between);
    return line.str();
}

std::string message(const std::string &body) { return "< " + body + " >"; }

} // namespace

std::string hi() { return message("hi"); }
std::string ok() { return message("ok"); }
std::string echo() { return message("echo"); }
// Works byte by byte, so a UTF-8 character beyond ASCII becomes several '?'. The cut to 160 keeps
// an error reply at 8 + 160 + 2 = 170 characters, below MAX_MESSAGE.
std::string printable(const std::string &text)
{
    std::string safe;
    for (char c : text.substr(0, 160))
        safe += c == '<' || c == '>' || c < ' ' || c > '~' ? '?' : c;
    return safe;
}
std::string error(const std::string &text) { return message("error " + printable(text)); }
std::string open(const std::string &bus) { return message("open " + bus); }
std::string rawMode() { return message("rawmode"); }
std::string controlMode() { return message("controlmode"); }
std::string statistics(uint32_t intervalMs) { return message("statistics " + std::to_string(intervalMs)); }

void appendFrame(std::string *out, const VcanMessage &f, Time time)
{
    FrameLine line;
    if (f.flags & VCAN_ERROR_FRAME) {
        line.text("< error ");
        // The flag makes the classes print as 8 digits, whatever their value.
        line.id(f.id | VCAN_EXT_ID);
        line.text(" ");
        line.stamp(time);
        // Its data bytes, as SocketCAN's error frame has them: which
        // counter warns, and the counters.
        line.text(" ");
        line.bytes(f);
        line.text(" >");
    } else if (f.flags & VCAN_REMOTE_FRAME) {
        line.text("< rtr ");
        line.id(f.id);
        line.text(" ");
        line.stamp(time);
        line.text(" ");
        line.decimal(frametext::dataLength(f.dlc), 1);
        line.text(" >");
    } else {
        line.text("< frame ");
        line.id(f.id);
        line.text(" ");
        line.stamp(time);
        // The blank before the data stays when there is none.
        line.text(" ");
        line.bytes(f);
        line.text(" >");
    }
    line.appendTo(out);
}

std::string frame(const VcanMessage &f, Time time)
{
    std::string out;
    appendFrame(&out, f, time);
    return out;
}

std::string send(const VcanMessage &f)
{
    if (f.flags & VCAN_REMOTE_FRAME)
        return message("sendrtr " + idText(f.id) + " " + std::to_string(frametext::dataLength(f.dlc)));
    // An empty frame must not leave two blanks before the bracket, so the separator goes in only
    // with data.
    const std::string data = hexBytes(f, " ");
    return message("send " + idText(f.id) + " " + std::to_string(frametext::dataLength(f.dlc)) +
                   (data.empty() ? "" : " " + data));
}

std::string stat(uint64_t rxBytes, uint64_t rxPackets, uint64_t txBytes, uint64_t txPackets, uint64_t dropped)
{
    return message("stat " + std::to_string(rxBytes) + " " + std::to_string(rxPackets) + " " + std::to_string(txBytes) +
                   " " + std::to_string(txPackets) + " " + std::to_string(dropped));
}

// The strings go into the XML as they are, so the caller passes text that needs no escaping.
std::string beacon(const std::string &name, const std::string &host, uint16_t port,
                   const std::vector<std::string> &buses)
{
    std::string xml = "<CANBeacon name=\"" + name + "\" type=\"SocketCAN\" description=\"candrv serve\">";
    xml += "<URL>can://" + host + ":" + std::to_string(port) + "</URL>";
    for (const std::string &bus : buses)
        xml += "<Bus name=\"" + bus + "\"/>";
    return xml + "</CANBeacon>";
}

} // namespace socketcand
