// Restarting the time stamps of every open channel of the process: the
// first open channel of each clock domain is reset, every later one of the
// domain copies its offset, so the whole domain counts from one moment.
#include "services/vcan.h"

// Hardware types whose cards all run on one clock.
static bool sharesOneClock(uint32_t hwType) { return hwType == 48 || hwType == 54 || hwType == 56; }

bool vcanSameClock(const CanioChannel *a, const CanioChannel *b)
{
    if (sharesOneClock(a->hwType) && sharesOneClock(b->hwType))
        return true;
    return a->hwType == b->hwType && a->hwIndex == b->hwIndex;
}

static unsigned handleText(PlatHandle h) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)); }

// The handle is only checked: every port in use takes part. The first
// failing request ends the call.
int vcanResetClock(int32_t port)
{
    if (!vcanCheckPort(port)) {
        dbgPrint("vcanResetClock: invalid handle 0x%x\n", static_cast<unsigned>(port));
        return 0;
    }
    dbgPrint("CLKOFF: vcanResetClock called\n");
    CanioChannel *owner[CANIO_MAX_CHANNELS] = {};

    for (int p = 0; p < MPX_MAX_PORTS; p++) {
        if (!vcanPorts[p].inUse)
            continue;
        for (int i = 0; i < canio_channel_count; i++) {
            CanioChannel *ch = &vcanPorts[p].channels[i];
            dbgPrint("CLKOFF: port %d ch %d (open=%d) - [%d|%d]\n", p, i, static_cast<int>(ch->isOpen),
                     static_cast<int>(ch->hwType), static_cast<int>(ch->hwIndex));
            if (!ch->isOpen)
                continue;
            int k = 0;
            while (k < canio_channel_count && !(owner[k] && vcanSameClock(owner[k], ch)))
                k++;
            if (k < canio_channel_count) {
                dbgPrint("CLKOFF: copy clock channel offset %d->%d (%x,%x)\n", k, i, handleText(owner[k]->handle),
                         handleText(ch->handle));
                if (canio_set_clock_offset(ch->handle, owner[k]->handle) != 0) {
                    vcanLastStatus = canio_map_error();
                    dbgPrint("CLKOFF: canio_set_clock_offset FAILED\n");
                    return 0;
                }
            } else {
                dbgPrint("CLKOFF: new card so reset clock channel %d (%x)\n", i, handleText(ch->handle));
                if (canio_reset_clock(ch->handle) != 0) {
                    vcanLastStatus = canio_map_error();
                    dbgPrint("CLKOFF: canio_reset_clock FAILED\n");
                    return 0;
                }
                owner[i] = ch;
            }
        }
    }
    return 1;
}
