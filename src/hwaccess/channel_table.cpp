// Discovery of the kernel drivers' cards and channels, and the channel table:
// the library's one list of physical channels, whose indexes are the channel
// indexes everywhere above.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "contract/registry.h"
#include "hwaccess/canio.h"

CanioChannel canio_channels[CANIO_MAX_CHANNELS];
int canio_channel_count = 0;

namespace {

// One channel found by probing. The list is filled once and kept; its order
// fixes the order in which channels enter the table.
struct CanioProbedChannel {
    char deviceName[CANIO_NAME_SIZE];
    uint32_t timerEligibility;
    CanioProbedChannel *next;
};

CanioProbedChannel *probedHead = nullptr;
CanioProbedChannel **probedTail = &probedHead;
bool probed = false;

bool rebuiltOnce = false;
uint32_t lastRebuild = 0;
constexpr uint32_t FRESH_MS = 1000;

const char DRIVER_KEY[] = MPX_REGISTRY_DRIVERS;
constexpr uint32_t REG_NAME_SIZE = 100; // key names and DriverName: up to 99 characters
// More card numbers of one driver than any installation has; a larger
// MaxCards would keep the load probing for hours.
constexpr uint32_t MAX_CARDS_PROBED = 256;
constexpr uint32_t PROBE_NAME_SIZE = 128; // a driver name, a card number and a suffix

uint32_t readNumber(PlatHkey key, const char *name, uint32_t fallback)
{
    uint32_t value = 0;
    uint32_t type = 0;
    uint32_t size = sizeof value;
    return platRegQueryValueEx(key, name, &type, &value, &size) == PLAT_ERROR_SUCCESS ? value : fallback;
}

// DriverName, or the key's own name when it is missing. Stored text need not
// be terminated; a name that does not fit is not cut (the cut name would be
// another driver's), so it is treated as unreadable too.
void readDriverName(PlatHkey key, const char *keyName, char name[REG_NAME_SIZE])
{
    char value[REG_NAME_SIZE + 1];
    uint32_t type = 0;
    uint32_t size = REG_NAME_SIZE;
    long result = platRegQueryValueEx(key, "DriverName", &type, value, &size);
    if (result == PLAT_ERROR_SUCCESS) {
        value[size < REG_NAME_SIZE ? size : REG_NAME_SIZE] = '\0';
        if (strlen(value) < REG_NAME_SIZE) {
            strcpy(name, value);
            return;
        }
    }
    if (result == PLAT_ERROR_SUCCESS || result == PLAT_ERROR_MORE_DATA)
        dbgPrint("DriverName of '%s' too long, using '%s'\n", keyName, keyName);
    strcpy(name, keyName);
}

void listChannel(const char *deviceName, uint32_t timerEligibility)
{
    auto *entry = static_cast<CanioProbedChannel *>(calloc(1, sizeof(CanioProbedChannel)));
    if (!entry)
        return;
    strcpy(entry->deviceName, deviceName);
    entry->timerEligibility = timerEligibility;
    *probedTail = entry;
    probedTail = &entry->next;
}

// Lists the channels of one card; the card's own information says how many.
void probeCard(const char *driverName, int card, uint32_t timerEligibility)
{
    char path[PROBE_NAME_SIZE];
    snprintf(path, sizeof path, "\\\\.\\%s%d.info", driverName, card);
    PlatHandle device = platCreateFile(path);
    if (device == PLAT_INVALID_HANDLE) {
        dbgPrint("probed (%s) -> 0x%x\n", path, (unsigned)platGetLastError());
        return;
    }
    uint32_t info[cardinfo::SIZE / 4] = {};
    uint32_t bytes = 0;
    int result = canio_request_quiet(device, CANIO_GET_CARD_INFO, info, sizeof info, &bytes);
    uint32_t error = platGetLastError();
    platCloseHandle(device);
    if (!result) {
        dbgPrint("get_card_info() -> %d, 0x%x, %d\n", result, (unsigned)error, (int)bytes);
        return;
    }
    uint32_t channels = info[cardinfo::CHANNEL_COUNT / 4];
    // No card can bring more channels into the table than it holds; this also
    // keeps a wild count from a broken driver from listing without end.
    if (channels > CANIO_MAX_CHANNELS) {
        dbgPrint("%s reports %u channels, listing %d\n", path, (unsigned)channels, CANIO_MAX_CHANNELS);
        channels = CANIO_MAX_CHANNELS;
    }
    for (uint32_t c = 0; c < channels; ++c) {
        char deviceName[PROBE_NAME_SIZE];
        int length = snprintf(deviceName, sizeof deviceName, "%s%d%c", driverName, card, (char)('a' + c));
        // A name cut to fit could be another channel's; such a channel cannot
        // be opened by its own name anyway.
        if (length > CANIO_DEVICE_NAME_MAX) {
            dbgPrint("channel '%s' not added: device name too long\n", deviceName);
            continue;
        }
        listChannel(deviceName, timerEligibility);
    }
}

void probeDriver(PlatHkey driversKey, const char *keyName)
{
    PlatHkey key = nullptr;
    if (platRegOpenKeyEx(driversKey, keyName, PLAT_KEY_READ, &key) != PLAT_ERROR_SUCCESS)
        return;
    char driverName[REG_NAME_SIZE];
    readDriverName(key, keyName, driverName);
    uint32_t maxCards = readNumber(key, "MaxCards", 1);
    uint32_t timerEligibility = readNumber(key, "TimerEligibility", 1);
    uint32_t ignore = readNumber(key, "ignore", 0);
    platRegCloseKey(key);
    if (ignore) {
        dbgPrint("Ignored '%s'\n", keyName);
        return;
    }
    if (maxCards > MAX_CARDS_PROBED) {
        dbgPrint("MaxCards %u of '%s' cut to %u\n", (unsigned)maxCards, keyName, (unsigned)MAX_CARDS_PROBED);
        maxCards = MAX_CARDS_PROBED;
    }
    for (uint32_t card = 0; card < maxCards; ++card)
        probeCard(driverName, (int)card, timerEligibility);
}

void clearInfo(CanioChannel *channel)
{
    channel->transceiverType = 0;
    channel->onBus = 0;
    channel->infoValid = 0;
    channel->chanFlag0 = 0;
    channel->chanFlag1 = 0;
    channel->chanFlag2 = 0;
    channel->channelVersion3 = 0;
    channel->firmwareVersion = 0;
    channel->channelVersion2 = 0;
    channel->cardInfoExtra = 0;
}

// Opens a record as an ordinary instance, reads its information and closes
// it again: table records are never left open. 0, or -1 when it did not open;
// only the build says so in a line of its own (announceMissing).
int updateInfo(CanioChannel *channel, bool announceMissing)
{
    if (canio_open_channel(channel, 0) != 0) {
        if (announceMissing)
            dbgPrint("channel '%s' not available\n", channel->deviceName);
        return -1;
    }
    dbgPrint("channel '%s' available\n", channel->devicePath);
    canio_read_channel_info(channel);
    canio_close_channel(channel);
    return 0;
}

void addChannel(const CanioProbedChannel *entry)
{
    if (canio_channel_count >= CANIO_MAX_CHANNELS) {
        dbgPrint("channel '%s' not added: channel table full\n", entry->deviceName);
        return;
    }
    CanioChannel *channel = &canio_channels[canio_channel_count];
    memset(channel, 0, sizeof *channel);
    strcpy(channel->deviceName, entry->deviceName);
    channel->handle = PLAT_INVALID_HANDLE;
    channel->modeTx = 1;
    channel->modeTxrq = 0;
    channel->timerEligibility = entry->timerEligibility;
    // A channel that does not open leaves the slot to the next new one.
    if (updateInfo(channel, true) == 0)
        ++canio_channel_count;
}

} // namespace

// Probes once per process: drivers from the registry, every card number up to
// MaxCards (a missing card does not end the loop), one entry per channel.
int canio_probe_drivers()
{
    PlatHkey driversKey = nullptr;
    if (platRegOpenKeyEx(PLAT_HKEY_LOCAL_MACHINE, DRIVER_KEY, PLAT_KEY_READ, &driversKey) != PLAT_ERROR_SUCCESS)
        return -1;
    for (uint32_t index = 0;; ++index) {
        char keyName[REG_NAME_SIZE];
        long result = platRegEnumKey(driversKey, index, keyName, sizeof keyName);
        if (result == PLAT_ERROR_MORE_DATA) {
            // Opening it by a cut name could open another driver's key.
            dbgPrint("driver key %u skipped: name too long\n", (unsigned)index);
            continue;
        }
        if (result != PLAT_ERROR_SUCCESS)
            break;
        keyName[sizeof keyName - 1] = '\0';
        probeDriver(driversKey, keyName);
    }
    platRegCloseKey(driversKey);
    return 0;
}

// Brings the table up to date with every probed channel, at most once per
// 1000 ms; known channels keep their index whether they open or not.
int canio_build_channel_list()
{
    dbgPrint("canio_build_channel_list\n");
    if (!probed) {
        if (canio_probe_drivers() != 0)
            return -1;
        probed = true;
    }
    uint32_t now = platGetTickCount();
    uint32_t age = now - lastRebuild; // unsigned: the counter's wrap is harmless
    // The window only counts from a build that happened: a first call within
    // 1000 ticks of the counter's zero must still build.
    if (rebuiltOnce && age < FRESH_MS) {
        dbgPrint("canio_build_channel_list fresh already (rebuilt %d ms ago)\n", (int)age);
        return 0;
    }
    lastRebuild = now;
    rebuiltOnce = true;
    for (const CanioProbedChannel *entry = probedHead; entry; entry = entry->next) {
        int index = canio_find_channel(entry->deviceName);
        if (index < 0) {
            addChannel(entry);
            continue;
        }
        CanioChannel *channel = &canio_channels[index];
        if (updateInfo(channel, true) == 0) {
            channel->timerEligibility = entry->timerEligibility;
        } else {
            clearInfo(channel);
            channel->timerEligibility = 0;
        }
    }
    return 0;
}

// Stores nothing unless all three answers came: a failure part-way leaves the
// record as it was.
int canio_read_channel_info(CanioChannel *channel)
{
    if (!channel->isOpen || channel->handle == PLAT_INVALID_HANDLE)
        return -1;
    uint32_t card[cardinfo::SIZE / 4] = {};
    if (canio_request(channel->handle, CANIO_GET_CARD_INFO, card, sizeof card, "get_card_info") != 0)
        return -1;
    uint32_t info[channelinfo::SIZE / 4] = {};
    if (canio_request(channel->handle, CANIO_GET_CHANNEL_INFO, info, sizeof info, "get_channel_info") != 0)
        return -1;
    CanioChipParamBuffer chip = {};
    if (canio_request(channel->handle, CANIO_GET_CHIP_PARAM, &chip, sizeof chip, "get_chip_param") != 0)
        return -1;

    memcpy(channel->channelName, info, sizeof channel->channelName);
    channel->channelName[sizeof channel->channelName - 1] = '\0'; // the driver's text need not be terminated
    channel->channelVersion3 = card[cardinfo::VERSION3 / 4];
    channel->hwIndex = card[cardinfo::HW_INDEX / 4];
    channel->hwType = card[cardinfo::HW_TYPE / 4];
    channel->transceiverType = info[channelinfo::TRANSCEIVER_TYPE / 4];
    channel->hwChannel = info[channelinfo::HW_CHANNEL / 4];
    uint32_t flags = info[channelinfo::FLAGS / 4];
    channel->chanFlag2 = (flags >> 2) & 1;
    channel->chanFlag1 = (flags >> 1) & 1;
    channel->chanFlag0 = flags & 1;
    channel->cardInfoExtra = card[cardinfo::EXTRA / 4];
    channel->infoValid = 1;
    channel->firmwareVersion = canio_pack_firmware_version(card[cardinfo::FW_MAJOR / 4], card[cardinfo::FW_MINOR / 4],
                                                           card[cardinfo::FW_BUILD / 4]);
    channel->channelVersion2 = card[cardinfo::VERSION2_HIGH / 4] * 256 + card[cardinfo::VERSION2_LOW / 4];
    channel->chipParams.bitRate = chip.bitRate;
    channel->chipParams.sjw = (uint8_t)chip.sjw;
    channel->chipParams.tseg1 = (uint8_t)chip.tseg1;
    channel->chipParams.tseg2 = (uint8_t)chip.tseg2;
    channel->chipParams.sam = (uint8_t)chip.sam;
    return 0;
}

int canio_find_channel(const char *deviceName)
{
    for (int i = 0; i < canio_channel_count; ++i)
        if (strcmp(canio_channels[i].deviceName, deviceName) == 0)
            return i;
    return -1;
}

// A channel that does not open keeps its index and timerEligibility; only its
// information is cleared.
int canio_refresh_channel(int index)
{
    if (index < 0 || index >= canio_channel_count)
        return -1;
    CanioChannel *channel = &canio_channels[index];
    if (updateInfo(channel, false) != 0)
        clearInfo(channel);
    return 0;
}

// One decimal digit per 4 bits: 1.30.182 becomes 0x130182.
uint32_t canio_pack_firmware_version(uint32_t major, uint32_t minor, uint32_t build)
{
    return (major << 20) + ((minor / 10 % 10) << 16) + ((minor % 10) << 12) + ((build / 100 % 10) << 8) +
           ((build / 10 % 10) << 4) + build % 10;
}

void canio_reset_state()
{
    while (probedHead) {
        CanioProbedChannel *next = probedHead->next;
        free(probedHead);
        probedHead = next;
    }
    probedTail = &probedHead;
    probed = false;
    rebuiltOnce = false;
    lastRebuild = 0;
    memset(canio_channels, 0, sizeof canio_channels);
    canio_channel_count = 0;
    canio_reset_open_rule();
}
