// Opening the driver and the driver configuration: the list of channels
// that callers learn names, identities, indexes and masks from.
#include <cstring>

#include "services/vcan.h"

int driverLoaded = 0;
PlatModule vcanModuleHandle = nullptr;
PlatHandle vcanShareEvent = nullptr;

// Builds the channel table until it has found a channel. Succeeds whatever
// the build found: a library without drivers opens and lists no channels.
int LoadDriver()
{
    dbgPrint("LoadDriver...\n");
    uint32_t platformId = 0;
    if (!platGetVersion(&platformId))
        return 0;
    dbgPrint("isnt=%d\n", platformId == PLAT_VER_WIN32_NT ? 1 : 0);
    dbgPrint("go ahead...\n");
    if (driverLoaded == 1)
        return 1;
    canio_build_channel_list();
    if (canio_channel_count > 0)
        driverLoaded = 1;
    return 1;
}

// Copies a terminated text into a fixed field, cut to fit and zero-filled
// behind the terminator, so no stale bytes reach the caller.
static void copyName(char *field, size_t fieldSize, const char *text)
{
    std::memset(field, 0, fieldSize);
    std::memcpy(field, text, strnlen(text, fieldSize - 1));
}

// *count in: room in entries; out: records in the table (config null) or
// entries written. Channels without valid information are left out, so an
// entry's position is not its channel index.
int vcanGetDriverConfig(int32_t *count, VcanDriverConfig *config)
{
    if (!count)
        return 0;
    dbgPrint("vcanGetDriverConfig\n");
    canio_build_channel_list();

    int32_t capacity = *count;
    *count = canio_channel_count;
    if (!config)
        return 1;

    if (capacity > canio_channel_count)
        capacity = canio_channel_count;
    if (capacity < 0)
        capacity = 0;
    copyName(config->driverName, sizeof config->driverName, "VCANDRV");
    config->driverVersion = 0x0440;
    config->reserved = 0;
    config->channelCount = static_cast<uint8_t>(capacity);

    int32_t written = 0;
    for (int i = 0; i < canio_channel_count && written < capacity; i++) {
        const CanioChannel &ch = canio_channels[i];
        if (!ch.infoValid)
            continue;
        VcanChannelConfig &entry = config->channel[written++];
        copyName(entry.channelName, sizeof entry.channelName, ch.channelName);
        entry.hwType = static_cast<uint8_t>(ch.hwType);
        entry.hwIndex = static_cast<uint8_t>(ch.hwIndex);
        entry.hwChannel = static_cast<uint8_t>(ch.hwChannel);
        entry.transceiverType = static_cast<uint8_t>(ch.transceiverType);
        entry.channelIndex = static_cast<uint8_t>(i);
        entry.channelMask = 1u << i;
        entry.chanFlag2 = static_cast<uint8_t>(ch.chanFlag2);
        entry.chipParams = ch.chipParams;
        entry.reserved[0] = 0;
        entry.reserved[1] = 0;
    }
    *count = written;
    config->channelCount = static_cast<uint8_t>(written);
    return 1;
}

// Nothing to undo: the channel table lives until unload and ports are
// closed one by one.
int vcanCloseDriver() { return 1; }

// The module handle and share event belong to the entry point's attach,
// which a fresh load has not run yet.
void vcanResetDriverConfig()
{
    driverLoaded = 0;
    if (vcanShareEvent)
        platCloseHandle(vcanShareEvent);
    vcanShareEvent = nullptr;
    vcanModuleHandle = nullptr;
}
