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

} // namespace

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
    for (const TimedChange &c : d.changes)
        consider(c.at);
    uint64_t recovery;
    if (recoveryDue(&recovery))
        consider(recovery);
    return found;
}

namespace {

// Every change of the bench that falls due at `due` happens, in the order
// added, and is done with; one may add others.
void makeChanges(uint64_t due)
{
    std::vector<TimedChange> &changes = driver().changes;
    for (size_t i = 0; i < changes.size();) {
        if (changes[i].at != due) {
            ++i;
            continue;
        }
        const std::function<void()> run = std::move(changes[i].run);
        changes.erase(changes.begin() + static_cast<std::ptrdiff_t>(i));
        run();
    }
}

} // namespace

void startTimer(Client &c, uint32_t rate)
{
    c.timerRate = rate;
    c.nextTimer = driver().now + 1000ull * rate;
    dueTimesChanged();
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
                sendFromNode(p.second.bus, p.second.frame, nullptr, p.first);
                p.second.next += p.second.period;
            }
        makeChanges(due);
        finishRecoveries(due);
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
    if (anyJoinedBus()) {
        // The server's buses run in real time; a clock moved by hand would
        // stamp their frames out of order.
        static bool told = false;
        if (!told)
            tellHost("mirvak_pellox: the manual clock is refused: a bus of the bench is joined to a server, which runs "
                     "in real time only\n");
        told = true;
        return;
    }
    advanceTo(driver().now + us);
}

int simdrv_add_timed_bus_off(int card, int ch, uint64_t delayUs)
{
    Guard g;
    if (!channelOf(card, ch))
        return 0;
    driver().changes.push_back({driver().now + delayUs, [card, ch] {
                                    if (Channel *c = channelOf(card, ch))
                                        goBusOff(*c);
                                }});
    dueTimesChanged();
    return 1;
}

uint32_t simdrv_channel_time(int card, int ch)
{
    Guard g;
    const Channel *c = channelOf(card, ch);
    return c ? c->timeStamp(driver().now) : 0;
}

} // extern "C"
