// candump's filters of a channel argument, "can0,123:7FF,400~7F0,#FFFFFFFF,j":
// which frames and error frames of each channel a dump shows.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vcan_records.h"

namespace candrv {

class FrameFilters {
public:
    // One argument IFACE[,FILTER]...: IFACE canN, N or any (every channel);
    // FILTER ID:MASK (a frame whose identifier word ANDed with MASK equals
    // ID ANDed with MASK), ID~MASK (one that does not), #MASK (error frames
    // of a class in MASK), or j (J too): join, a frame passes only when
    // every ID filter of the channel matches it. ID and MASK are hex; an ID
    // of 8 digits is extended. The identifier word is SocketCAN's: bit 31
    // extended, bit 30 remote. A UsageError says what is wrong.
    void add(const std::string &argument);
    // Error frames pass on every channel, also one with filters (candump -e).
    void passErrorFrames() { allErrorFrames_ = true; }
    // The channels the arguments name; whether one names every channel.
    const std::vector<uint32_t> &channels() const { return named_; }
    bool anyChannel() const { return any_.named; }
    // Whether a frame or error frame passes (other events always do). A
    // channel with filters passes the frames that one of them matches (all
    // of them, joined), and error frames only by #MASK; a channel named
    // without filters, or not named at all, passes everything. An error
    // frame is in SocketCAN's form: its classes in the identifier.
    bool passes(const VcanEvent &event) const;

private:
    struct IdFilter {
        uint32_t id, mask;
        bool inverted;
    };
    struct ChannelFilters {
        bool named = false;
        std::vector<IdFilter> ids;
        bool join = false;
        bool errorMaskGiven = false;
        uint32_t errorMask = 0;
        // Whether this channel's filters let the event through.
        bool accept(const VcanEvent &event) const;
    };
    std::map<uint32_t, ChannelFilters> byChannel_;
    ChannelFilters any_;
    std::vector<uint32_t> named_;
    bool allErrorFrames_ = false;
};

} // namespace candrv
