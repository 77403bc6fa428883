// The driver's time base: the virtual clock that tests advance by hand, the
// per-client timers and the periodic frames of other nodes that fall due
// as it moves.
#include <cstring>

#include "driver.h"

namespace simdrv {

namespace {

VcanEvent timerEvent()
{
    VcanEvent ev;
    std::memset(&ev, 0, sizeof ev);
    ev.tag = TIMER;
    return ev;
}

// The earliest due time at or before `limit`, if any.
bool nextDue(uint64_t limit, uint64_t *due)
{
    Driver &d = driver();
    bool found = false;
    auto consider = [&](uint64_t t) {
        if (t <= limit && (!found || t < *due)) {
            *due = t;
            found = true;
        }
    };
    for (const auto &card : d.cards)
        for (const auto &ch : card->channels)
            for (const Client *c : ch->clients)
                if (c->timerRate)
                    consider(c->nextTimer);
    for (const auto &p : d.periodic)
        consider(p.second.next);
    return found;
}

} // namespace

void startTimer(Client &c, uint32_t rate)
{
    c.timerRate = rate;
    c.nextTimer = driver().now + 1000ull * rate;
}

void advanceTo(uint64_t target)
{
    Driver &d = driver();
    uint64_t due;
    while (nextDue(target, &due)) {
        d.now = due;
        for (const auto &card : d.cards)
            for (const auto &ch : card->channels)
                for (Client *c : ch->clients)
                    if (c->timerRate && c->nextTimer == due) {
                        deliverTo(*c, timerEvent());
                        c->nextTimer += 1000ull * c->timerRate;
                    }
        for (auto &p : d.periodic)
            if (p.second.next == due) {
                sendFromNode(p.second.bus, p.second.frame, nullptr);
                p.second.next += p.second.period;
            }
    }
    if (target > d.now)
        d.now = target;
}

} // namespace simdrv

using namespace simdrv;

extern "C" {

uint64_t simdrv_now_us(void)
{
    Guard g;
    return driver().now;
}

void simdrv_advance_us(uint64_t us)
{
    Guard g;
    advanceTo(driver().now + us);
}

uint32_t simdrv_channel_time(int card, int ch)
{
    Guard g;
    const Channel *c = channelOf(card, ch);
    return c ? c->timeStamp(driver().now) : 0;
}

} // extern "C"
