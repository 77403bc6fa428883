#include "frame_filters.h"

#include "command_line.h"
#include "text/frame_text.h"

namespace candrv {

namespace {

// SocketCAN's identifier word's flags.
constexpr uint32_t EFF_FLAG = 0x80000000u, RTR_FLAG = 0x40000000u;

// 1 to 8 hex digits; false for anything else.
bool hexWord(const std::string &text, uint32_t *value) { return frametext::hexNumber(text, 8, value); }

} // namespace

bool FrameFilters::ChannelFilters::accept(const VcanEvent &event) const
{
    const VcanMessage &m = event.payload.msg;
    if (frametext::isErrorFrame(event))
        return ids.empty() && !errorMaskGiven ? true : (m.id & errorMask) != 0;
    if (ids.empty())
        return true;
    const uint32_t word = (m.id & VCAN_EXT_ID ? (m.id & VCAN_EXT_ID_MASK) | EFF_FLAG : m.id & VCAN_STD_ID_MASK) |
                          (m.flags & VCAN_REMOTE_FRAME ? RTR_FLAG : 0);
    // Joined, a filter that does not match stops the frame; else one that
    // matches lets it through.
    for (const IdFilter &f : ids)
        if ((((word & f.mask) == (f.id & f.mask)) != f.inverted) != join)
            return !join;
    return join;
}

void FrameFilters::add(const std::string &argument)
{
    const size_t comma = argument.find(',');
    const std::string iface = argument.substr(0, comma);
    uint32_t index = 0;
    ChannelFilters *filters = &any_;
    if (iface != "any") {
        if (!parseChannelName(iface, &index))
            throw UsageError("a channel argument starts with canN, N or any, not '" + argument + "'");
        filters = &byChannel_[index];
        if (!filters->named)
            named_.push_back(index);
    }
    filters->named = true;
    for (size_t start = comma; start != std::string::npos;) {
        const size_t end = argument.find(',', start + 1);
        const std::string filter = argument.substr(start + 1, end == std::string::npos ? end : end - start - 1);
        start = end;
        if (filter == "j" || filter == "J") {
            filters->join = true;
            continue;
        }
        uint32_t mask = 0;
        if (!filter.empty() && filter[0] == '#' && hexWord(filter.substr(1), &mask)) {
            filters->errorMaskGiven = true;
            filters->errorMask |= mask & frametext::ERROR_CLASS_MASK;
            continue;
        }
        const size_t sep = filter.find_first_of(":~");
        uint32_t id = 0;
        if (sep == std::string::npos || !hexWord(filter.substr(0, sep), &id) || !hexWord(filter.substr(sep + 1), &mask))
            throw UsageError("a filter is ID:MASK, ID~MASK or #ERRORMASK in hex (123:7FF), or j to join them, not '" +
                             filter + "'");
        // An identifier of eight digits is extended, as candump reads it.
        filters->ids.push_back({sep == 8 ? id | EFF_FLAG : id, mask, filter[sep] == '~'});
    }
}

bool FrameFilters::passes(const VcanEvent &event) const
{
    if (!frametext::isLogged(event) || (allErrorFrames_ && frametext::isErrorFrame(event)))
        return true;
    const auto own = byChannel_.find(event.chanIndex);
    const bool hasOwn = own != byChannel_.end();
    if (!hasOwn && !any_.named)
        return true;
    return (hasOwn && own->second.accept(event)) || (any_.named && any_.accept(event));
}

} // namespace candrv
