// What candrv top shows: one row per identifier of a channel with its rate
// and last data, the bytes that changed marked; and per channel its bus
// load, error frames, error counters and bus state.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "session.h"

namespace candrv {

class TopView {
public:
    enum Sort { BY_ID, BY_CHANNEL, BY_RATE };

    explicit TopView(const std::vector<Channel> &channels);
    // A received event at `nowUs` of the bench's time.
    void add(const VcanEvent &event, uint64_t nowUs);
    // Rates and loads over the time since the last update.
    void update(uint64_t nowUs);
    void sortBy(Sort sort) { sort_ = sort; }
    // The view's lines; with `marks`, changed bytes in reverse video.
    std::vector<std::string> lines(uint64_t nowUs, bool marks) const;

private:
    struct Row {
        uint32_t channel, id; // id with VCAN_EXT_ID for an extended one
        uint8_t dlc = 0;
        bool remote = false;
        uint8_t data[8] = {};
        uint64_t changedUs[8] = {}; // when each byte last changed, 0 never
        uint64_t frames = 0, framesAtUpdate = 0;
        double rate = 0;
    };
    struct ChannelRow {
        Channel channel;
        uint64_t frames = 0, framesAtUpdate = 0, errorFrames = 0, bits = 0, bitsAtUpdate = 0;
        double rate = 0, load = 0; // load in per cent of the bit rate
        bool stateKnown = false;
        VcanChipState state{};
    };

    std::vector<ChannelRow> channels_;
    std::map<uint64_t, Row> rows_; // by channel and identifier
    uint64_t updatedUs_ = 0;
    Sort sort_ = BY_ID;
};

} // namespace candrv
