// The registry's driver list as anyone with write access could leave it: any
// number of sub-keys with any names (too long, nested, differing in case),
// "DriverName" as any bytes of any length, with or without a terminator,
// "MaxCards", "TimerEligibility" and "ignore" of any type and size, over a
// small simulated bench. Then ncdOpenDriver and ncdGetDriverConfig, a second
// build after the freshness window with a card unplugged or not, and the
// checks that matter to every caller: at most 32 channels, one record per
// device name, entries that name their own index and mask, names terminated
// in their fields, and no device left open. Every input meets a freshly
// loaded library, which probes the registry anew, over the same bench (built
// once, with the card an input unplugged put back).
#include <strings.h>

#include <cstring>
#include <string>

#include "contract/registry.h"
#include "fuzz_input.h"
#include "ncd.h"
#include "services/vcan.h"

namespace {

const std::string DRIVERS_KEY = MPX_REGISTRY_DRIVERS;
const char *const VALUE_NAMES[] = {"DriverName", "MaxCards", "TimerEligibility", "ignore", "drivername",
                                   "MAXCARDS",   "Unused"};
constexpr size_t VALUE_NAME_COUNT = sizeof VALUE_NAMES / sizeof VALUE_NAMES[0];
constexpr size_t MAX_SUB_KEYS = 8;
// Every card number the bench has, and a few more.
constexpr uint32_t MAX_CARDS = 12;

// A MaxCards the library reads as a number (at most 4 bytes, zero-extended)
// above MAX_CARDS is cut to it in the same bytes, to keep inputs fast; one of
// 0x80000000 and above stays, to meet the library's own bound.
void clampMaxCards(std::string *data)
{
    if (data->size() > 4)
        return;
    uint32_t raw = 0;
    memcpy(&raw, data->data(), data->size());
    if (raw <= MAX_CARDS || raw >= 0x80000000u)
        return;
    raw %= MAX_CARDS + 1;
    memcpy(&(*data)[0], &raw, data->size());
}

void seedSubKey(FuzzInput &in)
{
    const std::string name = in.bytes(in.byte()).c_str();
    const std::string path = DRIVERS_KEY + "\\" + name;
    simRegistryCreateKey(path.c_str());
    for (int values = in.byte() & 7; values > 0; values--) {
        const char *valueName = VALUE_NAMES[in.byte() % VALUE_NAME_COUNT];
        const uint32_t type = in.byte();
        std::string bytes = in.bytes(in.byte());
        if (strcasecmp(valueName, "MaxCards") == 0)
            clampMaxCards(&bytes);
        simRegistrySetValue(path.c_str(), valueName, type, bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
}

void checkTable()
{
    FUZZ_CHECK(canio_channel_count >= 0 && canio_channel_count <= CANIO_MAX_CHANNELS);
    for (int i = 0; i < canio_channel_count; i++) {
        const CanioChannel &ch = canio_channels[i];
        FUZZ_CHECK(strnlen(ch.deviceName, sizeof ch.deviceName) <= static_cast<size_t>(CANIO_DEVICE_NAME_MAX));
        FUZZ_CHECK(strnlen(ch.channelName, sizeof ch.channelName) < sizeof ch.channelName);
        FUZZ_CHECK(!ch.isOpen && ch.handle == PLAT_INVALID_HANDLE);
        for (int j = 0; j < i; j++)
            FUZZ_CHECK(strcmp(canio_channels[j].deviceName, ch.deviceName) != 0);
    }
}

void checkConfig()
{
    int32_t count = -1;
    FUZZ_CHECK(ncdGetDriverConfig(&count, nullptr) == VSUCCESS);
    FUZZ_CHECK(count == canio_channel_count);
    auto *config = static_cast<VcanDriverConfig *>(malloc(VCAN_DRIVER_CONFIG_SIZE(count)));
    FUZZ_CHECK(ncdGetDriverConfig(&count, config) == VSUCCESS);
    FUZZ_CHECK(count >= 0 && count <= canio_channel_count && config->channelCount == count);
    int previous = -1;
    for (int32_t e = 0; e < count; e++) {
        const VcanChannelConfig &entry = config->channel[e];
        FUZZ_CHECK(entry.channelIndex > previous && entry.channelIndex < canio_channel_count);
        previous = entry.channelIndex;
        FUZZ_CHECK(entry.channelMask == 1u << entry.channelIndex);
        FUZZ_CHECK(strnlen(entry.channelName, sizeof entry.channelName) < sizeof entry.channelName);
        const CanioChannel &ch = canio_channels[entry.channelIndex];
        FUZZ_CHECK(ch.infoValid && entry.hwChannel == static_cast<uint8_t>(ch.hwChannel));
        FUZZ_CHECK(ncdGetChannelIndex(entry.hwType, entry.hwIndex, entry.hwChannel) >= 0);
    }
    free(config);
    FUZZ_CHECK(simdrv_open_handles() == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A driver with two cards; a card that fills the table past 32 channels
    // when listed twice; a card whose device names are as long as a device
    // name may be, and one whose names are one character longer.
    static int cards[5];
    static int unplugged = -1;
    if (fuzzFirstInput()) {
        fuzzResetSimulation();
        cards[0] = simdrv_add_card("FZ", 0, 59, 0, 2);
        cards[1] = simdrv_add_card("FZ", 1, 59, 1, 2);
        cards[2] = simdrv_add_card("FZMANY", 0, 57, 0, 26);
        cards[3] = simdrv_add_card("FZLONGNAME0123456789", 3, 64, 0, 2);
        cards[4] = simdrv_add_card("FZLONGNAME0123456789", 10, 64, 1, 1);
    } else {
        vdllResetState();
        simRegistryClear();
        if (unplugged >= 0)
            simdrv_replug_card(unplugged);
        unplugged = -1;
    }

    FuzzInput in{data, size};
    const uint8_t flags = in.byte();
    if (flags & 1)
        simRegistryCreateKey(DRIVERS_KEY.c_str());
    for (size_t k = 0; k < MAX_SUB_KEYS && in.left() > 0; k++)
        seedSubKey(in);

    FUZZ_CHECK(ncdOpenDriver() == VSUCCESS);
    checkTable();
    checkConfig();

    // A later build, past the freshness window, with a card gone or not:
    // known channels keep their indexes.
    const int before = canio_channel_count;
    char names[CANIO_MAX_CHANNELS][CANIO_NAME_SIZE];
    for (int i = 0; i < before; i++)
        memcpy(names[i], canio_channels[i].deviceName, CANIO_NAME_SIZE);
    if (flags & 2) {
        unplugged = cards[((flags >> 2) & 7) % (sizeof cards / sizeof cards[0])];
        simdrv_unplug_card(unplugged);
    }
    simAdvanceTicks(1000);
    checkConfig();
    checkTable();
    FUZZ_CHECK(canio_channel_count >= before);
    for (int i = 0; i < before; i++)
        FUZZ_CHECK(memcmp(names[i], canio_channels[i].deviceName, CANIO_NAME_SIZE) == 0);
    fuzzClearLogs();
    return 0;
}
