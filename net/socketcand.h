// The socketcand protocol: a text protocol over TCP in which every message
// is "< ... >". One reader that cuts a byte stream into messages, one parser
// of a message into its command and fields, and one printer per message, for
// both sides: a server reads what clients send (open, send, add, ...) and
// prints frames, a client prints its commands and reads hi, ok and frames.
//
// A frame lives in a VcanMessage: VCAN_EXT_ID in the identifier for an
// extended one, VCAN_REMOTE_FRAME or VCAN_ERROR_FRAME in the flags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vcan_records.h"

namespace socketcand {

constexpr uint16_t DEFAULT_PORT = 29536;
constexpr uint16_t BEACON_PORT = 42000;
// The longest message, brackets included; a longer one ends the connection.
constexpr size_t MAX_MESSAGE = 256;

// Cuts a byte stream into the bodies of its messages (the text between the
// brackets, without the blanks at either end). Blanks between messages are
// skipped.
class Reader {
public:
    enum class Result {
        Message, // *body holds a message
        Need,    // nothing complete yet: feed more
        Stray,   // text outside a message was skipped; *body holds it
        TooLong, // a message longer than MAX_MESSAGE: the stream is lost
    };
    void feed(const char *bytes, size_t size);
    Result next(std::string *body);
    // Bytes held that belong to no complete message yet.
    size_t pending() const { return buffer_.size() - start_; }

private:
    std::string buffer_;
    size_t start_ = 0;
};

struct Time {
    uint64_t secs = 0;
    uint32_t usecs = 0; // below 1000000
    uint64_t totalUs() const { return secs * 1000000 + usecs; }
    static Time fromUs(uint64_t us) { return {us / 1000000, static_cast<uint32_t>(us % 1000000)}; }
};

enum class Command {
    // client to server
    Open,              // open BUS
    BitTiming,         // BUS B bitrate sample_point tq prop_seg phase_seg1 phase_seg2 sjw brp
    ControlMode,       // BUS C listen_only loopback three_samples
    Add,               // add SECS USECS ID DLC DATA...
    Update,            // update ID DLC DATA...
    Delete,            // delete ID
    Send,              // send ID DLC DATA...
    SendRtr,           // sendrtr ID DLC
    Subscribe,         // subscribe SECS USECS ID
    Unsubscribe,       // unsubscribe ID
    Filter,            // filter SECS USECS ID DLC MASK...
    Echo,              // echo (also the server's answer)
    RawMode,           // rawmode
    BcmMode,           // bcmmode
    ControlModeSwitch, // controlmode
    IsoTpMode,         // isotpmode
    Statistics,        // statistics MS
    // server to client
    Hi,
    Ok,
    Error, // error TEXT, or an error frame: error ID SECS.USECS DATA
    Frame, // frame ID SECS.USECS DATA
    Rtr,   // rtr ID SECS.USECS DLC
    Stat,  // stat RBYTES RPACKETS TBYTES TPACKETS [DROPPED]
};

struct Message {
    Command command = Command::Echo;
    std::string bus;              // Open, BitTiming, ControlMode
    VcanMessage frame{};          // Add, Update, Send, SendRtr, Frame, Rtr; Filter: the mask in data;
                                  // Delete, Unsubscribe, Subscribe: the id; Error: VCAN_ERROR_FRAME in
                                  // the flags when it is an error frame, its classes in the id
    Time time;                    // Add, Subscribe, Filter: the period; Frame, Rtr, an error frame: the time stamp
    std::vector<uint64_t> values; // BitTiming, ControlMode, Statistics, Stat
    std::string text;             // Error: the rest of the message
};

// Parses a message body (as Reader gives it). Returns an empty string, or
// what is wrong with it.
std::string parse(const std::string &body, Message *message);

// Whether a bus name is one that open and the bit timing commands accept.
bool validBusName(const std::string &bus);

// The messages, brackets included.
std::string hi();
std::string ok();
std::string echo();
// Any text: what would break the message becomes '?'.
std::string error(const std::string &text);
// Text of the other side, made fit to go inside a message or onto a
// terminal: at most 160 characters, and '?' for what would end a message or
// start another and for what is not printable.
std::string printable(const std::string &text);
std::string open(const std::string &bus);
std::string rawMode();
std::string controlMode();
std::string statistics(uint32_t intervalMs);
// A received frame: frame, rtr or error, by its flags; appendFrame puts it
// at the end of *out.
std::string frame(const VcanMessage &frame, Time time);
void appendFrame(std::string *out, const VcanMessage &frame, Time time);
// A frame to put on the bus: send, or sendrtr for a remote frame.
std::string send(const VcanMessage &frame);
std::string stat(uint64_t rxBytes, uint64_t rxPackets, uint64_t txBytes, uint64_t txPackets, uint64_t dropped);

// The discovery beacon: a server named `name` at can://HOST:PORT with its
// buses.
std::string beacon(const std::string &name, const std::string &host, uint16_t port,
                   const std::vector<std::string> &buses);

} // namespace socketcand
