// The virtual buses: acceptance, transmission with echo and TXRQ report,
// frames from other nodes, error frames, chip states and statistics.
#include <algorithm>
#include <cstring>

#include "driver.h"

namespace simdrv {

namespace {

constexpr uint8_t FRAME_KIND = ERROR_FRAME | REMOTE_FRAME; // what a frame on the wire keeps of the flags

bool passes(uint32_t id, uint32_t code, uint32_t mask) { return ((id ^ code) & mask & 0x7FFFFFFFu) == 0; }

// Counts a frame in the statistics of every channel on the bus that is on it.
void count(int bus, const VcanEvent &frame)
{
    for (const auto &card : driver().cards)
        for (const auto &ch : card->channels)
            if (ch->bus == bus && ch->onBus())
                countFrame(*ch, frame);
}

VcanEvent message(uint32_t id, uint8_t flags, uint8_t dlc, const uint8_t *data)
{
    VcanEvent ev;
    std::memset(&ev, 0, sizeof ev);
    ev.tag = RX_MSG;
    ev.payload.msg.id = id;
    ev.payload.msg.flags = flags;
    ev.payload.msg.dlc = dlc;
    if (data)
        std::memcpy(ev.payload.msg.data, data, dlc < 8 ? dlc : 8);
    return ev;
}

} // namespace

void countFrame(Channel &ch, const VcanEvent &frame)
{
    const uint8_t flags = frame.payload.msg.flags;
    Statistics &s = ch.stats;
    if (flags & ERROR_FRAME)
        ++s.err;
    else if (frame.payload.msg.id & VCAN_EXT_ID)
        ++((flags & REMOTE_FRAME) ? s.extRem : s.extData);
    else
        ++((flags & REMOTE_FRAME) ? s.stdRem : s.stdData);
}

bool accepts(const Client &c, uint32_t id)
{
    if (id & VCAN_EXT_ID)
        return passes(id, c.extCode, c.extMask);
    return passes(id, c.stdCode, c.stdMask) || (id < c.ranges.size() && c.ranges[id]);
}

int sendFromNode(int bus, const VcanEvent &frame, const Client *sender, int node)
{
    VcanEvent ev = frame;
    ev.tid = 0;
    ev.payload.msg.flags &= static_cast<uint8_t>(~(TX | TXRQ));
    if (!sender && !busOf(bus).ideal)
        return carryNodeFrame(bus, node, ev);
    count(bus, frame);
    bool errorFrame = ev.payload.msg.flags & ERROR_FRAME;
    int reached = 0;
    for (const auto &card : driver().cards)
        for (const auto &ch : card->channels) {
            if (ch->bus != bus)
                continue;
            for (Client *c : ch->clients)
                if (c != sender && c->activated && (errorFrame || accepts(*c, ev.payload.msg.id))) {
                    deliverTo(*c, ev);
                    ++reached;
                }
        }
    return reached;
}

bool transmit(Client &sender, const VcanEvent &request)
{
    Channel &ch = *sender.channel;
    const bool wire = onWire(ch);
    if (wire ? ch.txQueue.size() >= TX_QUEUE_FRAMES : (ch.busStatus & BUSOFF) != 0)
        return !wire; // an ideal chip off the bus takes the frame and sends nothing
    VcanEvent frame = request;
    frame.tag = RX_MSG;
    frame.reserved = 0;
    frame.payload.msg.flags &= FRAME_KIND;
    if (frame.payload.msg.flags & ERROR_FRAME) {
        frame.payload.msg.dlc = 0;
        std::memset(frame.payload.msg.data, 0, sizeof frame.payload.msg.data);
    }
    if (wire) { // its transmit request is reported when it starts on the wire
        asOnWire(frame);
        queueFrame(sender, frame);
        return true;
    }
    if (sender.modeTxrq) {
        VcanEvent report = frame;
        report.payload.msg.flags |= TXRQ;
        deliverTo(sender, report);
    }
    sendFromNode(ch.bus, frame, &sender);
    toServer(ch.bus, frame);
    if (sender.modeTx) {
        VcanEvent echo = frame;
        echo.payload.msg.flags |= TX;
        deliverTo(sender, echo);
    }
    return true;
}

VcanEvent chipStateEvent(const Channel &ch)
{
    VcanEvent ev;
    std::memset(&ev, 0, sizeof ev);
    ev.tag = CHIP_STATE;
    ev.payload.chipState.busStatus = ch.busStatus;
    ev.payload.chipState.txErrCnt = static_cast<uint8_t>(std::min(ch.txErrCnt, 255));
    ev.payload.chipState.rxErrCnt = static_cast<uint8_t>(std::min(ch.rxErrCnt, 255));
    return ev;
}

void reportChipState(Channel &ch)
{
    VcanEvent ev = chipStateEvent(ch);
    for (Client *c : ch.clients)
        if (c->activated)
            deliverTo(*c, ev);
}

void goBusOff(Channel &ch)
{
    ch.recoveredAt = 0;
    ch.busStatus = BUSOFF;
    ch.txErrCnt = 255;
    ch.rxErrCnt = 0;
    reportChipState(ch);
}

void answerStatistic(Client &c)
{
    Channel &ch = *c.channel;
    Driver &d = driver();
    VcanEvent std_;
    std::memset(&std_, 0, sizeof std_);
    std_.tag = STATISTIC_STD;
    std_.payload.statisticStd.stdData = ch.stats.stdData;
    std_.payload.statisticStd.stdRem = ch.stats.stdRem;
    std_.payload.statisticStd.err = ch.stats.err;
    auto load = d.busLoad.find(ch.bus);
    std_.payload.statisticStd.load = load != d.busLoad.end() ? load->second : onWire(ch) ? loadSinceLastAsked(ch) : 0;
    VcanEvent ext;
    std::memset(&ext, 0, sizeof ext);
    ext.tag = STATISTIC_EXT;
    ext.payload.statisticExt.extData = ch.stats.extData;
    ext.payload.statisticExt.extRem = ch.stats.extRem;
    ext.payload.statisticExt.ovr = ch.stats.ovr;
    // Both halves are stamped inside one call, so they carry one time stamp.
    deliverTo(c, std_);
    deliverTo(c, ext);
}

} // namespace simdrv

using namespace simdrv;

extern "C" {

int simdrv_inject_frame(int bus, uint32_t id, uint8_t flags, uint8_t dlc, const uint8_t *data)
{
    Guard g;
    return sendFromNode(bus, message(id, flags, dlc, data), nullptr);
}

int simdrv_inject_error_frame(int bus, uint32_t type)
{
    Guard g;
    return sendFromNode(bus, message(type, ERROR_FRAME, 0, nullptr), nullptr);
}

int simdrv_set_chip_state(int card, int ch, uint8_t busStatus, uint8_t txErrCnt, uint8_t rxErrCnt, int report)
{
    Guard g;
    Channel *c = channelOf(card, ch);
    if (!c)
        return 0;
    c->busStatus = busStatus;
    c->txErrCnt = txErrCnt;
    c->rxErrCnt = rxErrCnt;
    if (report)
        reportChipState(*c);
    return 1;
}

int simdrv_inject_bus_off(int card, int ch)
{
    Guard g;
    Channel *c = channelOf(card, ch);
    if (!c)
        return 0;
    goBusOff(*c);
    return 1;
}

int simdrv_inject_overrun(int card, int ch)
{
    Guard g;
    Channel *c = channelOf(card, ch);
    if (!c)
        return 0;
    for (Client *cl : c->clients)
        markOverrun(*cl->queue, c);
    return 1;
}

int simdrv_inject_raw_event(int card, int ch, const VcanEvent *event)
{
    Guard g;
    Channel *c = channelOf(card, ch);
    if (!c || !event)
        return 0;
    for (Client *cl : c->clients)
        deliver(*cl->queue, *event, c);
    return 1;
}

int simdrv_add_periodic_frame(int bus, uint32_t id, uint8_t flags, uint8_t dlc, const uint8_t *data, uint32_t periodUs)
{
    if (periodUs == 0)
        return -1;
    Guard g;
    Driver &d = driver();
    int node = d.nextPeriodic++;
    d.periodic[node] = PeriodicFrame{bus, message(id, flags, dlc, data), periodUs, d.now + periodUs};
    dueTimesChanged();
    return node;
}

int simdrv_remove_periodic_frame(int node)
{
    Guard g;
    return driver().periodic.erase(node) ? 1 : 0;
}

void simdrv_set_bus_load(int bus, uint16_t load)
{
    Guard g;
    driver().busLoad[bus] = load;
}

} // extern "C"
