// The assignment of an application's channels to physical channels, kept
// in the registry as a hardware identity, one key per application channel.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "contract/registry.h"
#include "services/vcan.h"

static constexpr size_t KEY_PATH_SIZE = 100;

// The key of one application channel. Refused (0) rather than cut when it
// does not fit, and for a name that would step into another key.
static int buildKeyPath(char (&path)[KEY_PATH_SIZE], const char *appName, uint32_t appChannel)
{
    if (!appName || std::strchr(appName, '\\'))
        return 0;
    int length =
        std::snprintf(path, sizeof path, MPX_REGISTRY_SOFTWARE "\\%s%d", appName, static_cast<int>(appChannel));
    return length > 0 && static_cast<size_t>(length) < sizeof path;
}

// Opens the key of one application channel for reading, or creates it
// (with its parents) for writing. 1 or 0.
static int openAssignmentKey(const char *appName, uint32_t appChannel, int forWriting, PlatHkey *key)
{
    char path[KEY_PATH_SIZE];
    if (!buildKeyPath(path, appName, appChannel))
        return 0;
    long result = forWriting ? platRegCreateKeyEx(PLAT_HKEY_LOCAL_MACHINE, path, PLAT_KEY_WRITE, key)
                             : platRegOpenKeyEx(PLAT_HKEY_LOCAL_MACHINE, path, PLAT_KEY_READ, key);
    return result == 0;
}

int vcanSetApplConfig(const char *appName, uint32_t appChannel, uint32_t hwType, uint32_t hwIndex, uint32_t hwChannel)
{
    PlatHkey key = nullptr;
    if (!openAssignmentKey(appName, appChannel, 1, &key))
        return 0;
    const char *names[3] = {"hwChannel", "hwIndex", "hwType"};
    const uint32_t values[3] = {hwChannel, hwIndex, hwType};
    for (int v = 0; v < 3; v++) {
        if (platRegSetValueEx(key, names[v], PLAT_REG_DWORD, &values[v], sizeof values[v]) != 0) {
            platRegCloseKey(key);
            return 0;
        }
    }
    platRegCloseKey(key);
    return 1;
}

// Each value is read as exactly 4 bytes, whatever its type; nothing is
// written out unless all three were read. Null out-pointers are skipped.
int vcanGetApplConfig(const char *appName, uint32_t appChannel, uint32_t *hwType, uint32_t *hwIndex,
                      uint32_t *hwChannel)
{
    PlatHkey key = nullptr;
    if (!openAssignmentKey(appName, appChannel, 0, &key))
        return 0;
    const char *names[3] = {"hwChannel", "hwIndex", "hwType"};
    uint32_t values[3] = {0, 0, 0};
    for (int v = 0; v < 3; v++) {
        uint32_t type = 0;
        uint32_t size = sizeof values[v];
        if (platRegQueryValueEx(key, names[v], &type, &values[v], &size) != 0) {
            platRegCloseKey(key);
            return 0;
        }
    }
    platRegCloseKey(key);
    if (hwChannel)
        *hwChannel = values[0];
    if (hwIndex)
        *hwIndex = values[1];
    if (hwType)
        *hwType = values[2];
    return 1;
}

// Masks of application channels 0 and 1. 1 means both assignments were
// readable; a mask stays 0 when its channel is not present now.
int vcanGetApplChannelMasks(const char *appName, uint32_t masks[2])
{
    if (!masks)
        return 0;
    masks[0] = 0;
    masks[1] = 0;
    int32_t count = 0;
    if (!vcanGetDriverConfig(&count, nullptr) || count < 1)
        return 0;
    VcanDriverConfig *config = static_cast<VcanDriverConfig *>(std::malloc(VCAN_DRIVER_CONFIG_SIZE(count)));
    if (!config)
        return 0;
    if (!vcanGetDriverConfig(&count, config)) {
        std::free(config);
        return 0;
    }
    for (uint32_t appChannel = 0; appChannel < 2; appChannel++) {
        uint32_t hwType = 0;
        uint32_t hwIndex = 0;
        uint32_t hwChannel = 0;
        if (!vcanGetApplConfig(appName, appChannel, &hwType, &hwIndex, &hwChannel)) {
            std::free(config);
            return 0;
        }
        for (int32_t e = 0; e < count; e++) {
            const VcanChannelConfig &entry = config->channel[e];
            if (entry.hwType == hwType && entry.hwIndex == hwIndex && entry.hwChannel == hwChannel) {
                masks[appChannel] = entry.channelMask;
                break;
            }
        }
    }
    std::free(config);
    return 1;
}
