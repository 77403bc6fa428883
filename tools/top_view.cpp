/*
 * Counts events per channel and per identifier and turns the counts into text lines. add only
 * accumulates; update divides what has come since the previous update by the time between; lines
 * formats the result without changing the view. Rates and loads thus stand still until update runs
 * again, while states, error counts and data bytes are current. The times passed in must come from
 * one clock that starts at 0 and does not go back, since their differences are unsigned.
 */
#include "top_view.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "text/frame_text.h"

namespace candrv {

namespace {

// How long a changed byte stays marked.
constexpr uint64_t MARK_US = 1000000;

// A frame's bits on the wire, without stuff bits: start of frame to the end
// of the interframe space.
uint64_t frameBits(const VcanMessage &m)
{
    // A remote frame carries no data whatever its length says, and a length above 8 still means 8
    // bytes: a standard frame of 8 has 47 + 64 = 111 bits, an extended one 131.
    const uint64_t data = m.flags & VCAN_REMOTE_FRAME ? 0 : 8u * std::min<uint8_t>(m.dlc, 8);
    return (m.id & VCAN_EXT_ID ? 67 : 47) + data;
}

std::string stateText(const VcanChipState &s)
{
    // Tested from the gravest down, so BUSOFF wins over a PASSIVE or WARNING bit set with it.
    return s.busStatus & VCAN_BUSOFF    ? "BUSOFF"
           : s.busStatus & VCAN_PASSIVE ? "PASSIVE"
           : s.busStatus & VCAN_WARNING ? "WARNING"
                                        : "ACTIVE";
}

} // namespace

TopView::TopView(const std::vector<Channel> &channels)
{
    for (const Channel &c : channels)
        channels_.push_back({c});
}

void TopView::add(const VcanEvent &event, uint64_t nowUs)
{
    ChannelRow *channel = nullptr;
    for (ChannelRow &c : channels_)
        if (c.channel.index == event.chanIndex)
            channel = &c;
    if (!channel)
        return;
    if (event.tag == VCAN_CHIP_STATE) {
        channel->state = event.payload.chipState;
        channel->stateKnown = true;
        return;
    }
    if (frametext::isErrorFrame(event)) {
        // Counted apart: error frames add nothing to the channel's frames or bits, hence nothing
        // to its rate and load.
        channel->errorFrames++;
        return;
    }
    if (!frametext::isFrame(event))
        return;
    const VcanMessage &m = event.payload.msg;
    channel->frames++;
    channel->bits += frameBits(m);
    // Channel 1 with identifier 123 gets the key 100000123 (hex). The extended bit stays in the
    // identifier, so standard 123 and extended 00000123 have a row each.
    Row &row = rows_[uint64_t(event.chanIndex) << 32 | m.id];
    const bool first = row.frames++ == 0;
    row.channel = event.chanIndex;
    row.id = m.id;
    const uint8_t dlc = std::min<uint8_t>(m.dlc, 8);
    const bool remote = (m.flags & VCAN_REMOTE_FRAME) != 0;
    // The row still holds the previous frame here and is overwritten only below. After 0A 0B, a
    // frame 0A 0C 01 marks bytes 1 and 2: one differs, the other is new. After a remote frame all
    // data bytes count as new; a row's first frame marks none.
    for (unsigned i = 0; i < 8 && !remote; i++)
        if (!first && i < dlc && (row.remote || i >= row.dlc || row.data[i] != m.data[i]))
            row.changedUs[i] = nowUs;
    row.dlc = dlc;
    row.remote = remote;
    std::copy(m.data, m.data + 8, row.data);
}

void TopView::update(uint64_t nowUs)
{
    const double seconds = static_cast<double>(nowUs - updatedUs_) / 1e6;
    // A second call at the same time keeps the rates instead of dividing by 0.
    if (seconds <= 0)
        return;
    for (auto &entry : rows_) {
        Row &r = entry.second;
        r.rate = static_cast<double>(r.frames - r.framesAtUpdate) / seconds;
        r.framesAtUpdate = r.frames;
    }
    for (ChannelRow &c : channels_) {
        c.rate = static_cast<double>(c.frames - c.framesAtUpdate) / seconds;
        // At 500000 bit/s, 500 frames of 111 bits in 0.5 s are 55500 bits, a load of 22.2 per
        // cent; a bit rate of 0 gives a load of 0.
        const uint32_t bitRate = c.channel.chipParams.bitRate;
        // Frames count when they end, so a window can hold a frame more than
        // its time carried; a bus is never more than full.
        c.load =
            bitRate ? std::min(100.0, 100.0 * static_cast<double>(c.bits - c.bitsAtUpdate) / seconds / bitRate) : 0;
        c.framesAtUpdate = c.frames;
        c.bitsAtUpdate = c.bits;
    }
    updatedUs_ = nowUs;
}

std::vector<std::string> TopView::lines(uint64_t nowUs, bool marks) const
{
    static const char *const SORTS[] = {"id", "channel", "rate"};
    std::vector<std::string> out;
    char text[160];
    std::set<uint32_t> ids;
    for (const auto &entry : rows_)
        ids.insert(entry.second.id);
    // sort_ indexes SORTS, whose names must stay in the order of enum Sort. As ids is a set, an
    // identifier seen on two channels counts once.
    std::snprintf(text, sizeof text,
                  "candrv top, %.1f s: %zu ids on %zu channels, by %s  (i id, c channel, r rate, q quit)",
                  static_cast<double>(nowUs) / 1e6, ids.size(), channels_.size(), SORTS[sort_]);
    out.push_back(text);
    out.push_back("");
    out.push_back("channel  frames/s    load  errors  state    txErr  rxErr");
    for (const ChannelRow &c : channels_) {
        std::snprintf(text, sizeof text, "%-7s  %8.1f  %5.1f%%  %6llu  %-7s  %5s  %5s",
                      ("can" + std::to_string(c.channel.index)).c_str(), c.rate, c.load,
                      static_cast<unsigned long long>(c.errorFrames), c.stateKnown ? stateText(c.state).c_str() : "-",
                      c.stateKnown ? std::to_string(c.state.txErrCnt).c_str() : "-",
                      c.stateKnown ? std::to_string(c.state.rxErrCnt).c_str() : "-");
        out.push_back(text);
    }
    out.push_back("");
    out.push_back("channel  id        frames/s  len  data");
    std::vector<const Row *> rows;
    for (const auto &entry : rows_)
        rows.push_back(&entry.second);
    // Compared without the extended bit, so both kinds mix by number; when number and channel tie,
    // the stable sort keeps the map's order, standard first.
    const auto idOrder = [](const Row *a, const Row *b) {
        return (a->id & ~VCAN_EXT_ID) != (b->id & ~VCAN_EXT_ID) ? (a->id & ~VCAN_EXT_ID) < (b->id & ~VCAN_EXT_ID)
                                                                : a->channel < b->channel;
    };
    if (sort_ == BY_ID)
        std::stable_sort(rows.begin(), rows.end(), idOrder);
    else if (sort_ == BY_RATE)
        std::stable_sort(rows.begin(), rows.end(), [&](const Row *a, const Row *b) {
            return a->rate != b->rate ? a->rate > b->rate : idOrder(a, b);
        }); // the map's order is by channel already
    for (const Row *r : rows) {
        // Three digits and seven spaces are as wide as eight digits and two, which keeps the
        // columns aligned.
        std::snprintf(text, sizeof text,
                      r->id & VCAN_EXT_ID ? "%-7s  %08lX  %8.1f  [%u] " : "%-7s  %03lX       %8.1f  [%u] ",
                      ("can" + std::to_string(r->channel)).c_str(), static_cast<unsigned long>(r->id & ~VCAN_EXT_ID),
                      r->rate, static_cast<unsigned>(r->dlc));
        std::string line = text;
        if (r->remote)
            line += " remote request";
        for (unsigned i = 0; i < r->dlc && !r->remote; i++) {
            std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(r->data[i]));
            // A byte that changed at 3.2 s is marked until just before 4.2 s.
            const bool changed = marks && r->changedUs[i] && nowUs - r->changedUs[i] < MARK_US;
            line += changed ? std::string(" \033[7m") + text + "\033[m" : std::string(" ") + text;
        }
        out.push_back(line);
    }
    return out;
}

} // namespace candrv
