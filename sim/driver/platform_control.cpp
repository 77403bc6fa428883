// The simulated operating system as a host of the library reaches it: the
// C control API over the sim platform's controls, and other clients that
// hold a device open.
#include <algorithm>
#include <cstring>

#include "driver.h"

namespace {

// Copies a text as a C string into the caller's buffer, cut to fit.
int32_t copyText(const std::string &text, char *buffer, uint32_t size)
{
    if (buffer && size > 0) {
        // One byte is kept for the terminator: "hello" into a buffer of 4 gives "hel" and a return
        // of 5.
        size_t n = std::min<size_t>(text.size(), size - 1);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    // The uncut length tells the caller whether the text fitted; a null buffer or size 0 only
    // measures.
    return static_cast<int32_t>(text.size());
}

// Devices held open by the other clients of simdrv_hold_device, by hold id.
std::map<int, PlatHandle> &holds()
{
    static std::map<int, PlatHandle> h;
    return h;
}
// Guarded by the driver's lock, like the map. It only counts up, so the id of a released hold does
// not soon name another device.
int nextHold = 0;

} // namespace

using namespace simdrv;

extern "C" {

int simdrv_set_platform(int kind)
{
    // The caller's kind is an index into this table, so the order of its entries is part of the
    // interface.
    static const SimPlatform kinds[] = {SimPlatform::Win32s, SimPlatform::Win9x, SimPlatform::NT, SimPlatform::Other,
                                        SimPlatform::Unreadable};
    if (kind < 0 || kind >= static_cast<int>(sizeof kinds / sizeof kinds[0]))
        return 0;
    simSetPlatform(kinds[kind]);
    return 1;
}

void simdrv_set_tick_count(uint32_t ms)
{
    // Real ticks are switched off first, so that the count is the one controlled from here.
    simUseRealTicks(false);
    simSetTickCount(ms);
}

void simdrv_advance_ticks(uint32_t ms)
{
    simUseRealTicks(false);
    simAdvanceTicks(ms);
}

uint32_t simdrv_tick_count(void) { return platGetTickCount(); }

void simdrv_set_real_ticks(int real) { simUseRealTicks(real != 0); }

void simdrv_advance_ms(uint32_t ms)
{
    simdrv_advance_ticks(ms);
    // Widened before multiplying: 5000000 ms is 5000000000 us, more than 32 bits hold. The
    // platform's ticks and the driver's clock are separate, so both are moved.
    simdrv_advance_us(static_cast<uint64_t>(ms) * 1000);
}

int simdrv_debug_line_count(void) { return static_cast<int>(simDebugLines().size()); }

int32_t simdrv_debug_line(int i, char *buffer, uint32_t size)
{
    const std::vector<std::string> &lines = simDebugLines();
    if (i < 0 || static_cast<size_t>(i) >= lines.size())
        return -1;
    return copyText(lines[static_cast<size_t>(i)], buffer, size);
}

void simdrv_clear_debug_lines(void) { simClearDebugLines(); }

int simdrv_message_box_count(void) { return static_cast<int>(simMessageBoxes().size()); }

int simdrv_message_box(int i, char *text, uint32_t textSize, char *title, uint32_t titleSize, uint32_t *style)
{
    const std::vector<SimMessageBox> &boxes = simMessageBoxes();
    if (i < 0 || static_cast<size_t>(i) >= boxes.size())
        return 0;
    const SimMessageBox &box = boxes[static_cast<size_t>(i)];
    copyText(box.text, text, textSize);
    copyText(box.title, title, titleSize);
    if (style)
        *style = box.style;
    return 1;
}

void simdrv_clear_message_boxes(void) { simClearMessageBoxes(); }

void simdrv_set_message_box_answer(int answer) { simSetMessageBoxAnswer(answer); }

int simdrv_hold_device(const char *path, uint32_t *error)
{
    // Opened before the guard is taken, since the platform takes its own lock and then the
    // driver's; opening under the guard would reverse that order and could deadlock.
    PlatHandle handle = path ? platCreateFile(path) : PLAT_INVALID_HANDLE;
    if (handle == PLAT_INVALID_HANDLE) {
        if (error)
            *error = path ? platGetLastError() : PLAT_ERROR_FILE_NOT_FOUND;
        // A null path never reaches the platform, so its error is given here instead of being read
        // from the last one.
        return -1;
    }
    Guard g;
    int hold = nextHold++;
    holds()[hold] = handle;
    return hold;
}

int simdrv_release_device(int hold)
{
    PlatHandle handle;
    {
        // Finding and erasing the entry under one lock means that of two releases of the same hold
        // only one gets the handle; the other returns 0.
        Guard g;
        auto it = holds().find(hold);
        if (it == holds().end())
            return 0;
        handle = it->second;
        holds().erase(it);
    }
    platCloseHandle(handle); // outside the driver's lock: the close takes it
    return 1;
}

int simdrv_set_channel_bit_timing(int card, int ch, uint32_t bitRate, uint32_t tseg1, uint32_t tseg2, uint32_t sjw,
                                  uint32_t sam)
{
    Guard g;
    Channel *c = channelOf(card, ch);
    if (!c)
        return 0;
    // Replaces the channel's record alone: the values are not checked, no client is sent an event,
    // and the rate its bus has taken stays as it was.
    c->chip = {bitRate, tseg1, tseg2, sjw, sam, 0};
    return 1;
}

} // extern "C"
