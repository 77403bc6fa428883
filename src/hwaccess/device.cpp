// Opening and closing a channel's device, the platform's rule for a taken
// instance, and the frame every kernel request follows.
#include <cstdio>

#include "hwaccess/canio.h"

namespace {

// Which failures of an ordinary open move on to the next instance. Settled by
// canio_detect_os at the first failed ordinary open of the process.
uint32_t retryOnAccessDenied = 0;
uint32_t retryOnNotFound = 0;

constexpr int INIT_INSTANCE = 1;
constexpr int FIRST_INSTANCE = 2;
constexpr int INSTANCE_LIMIT = 128;

// The path of one instance into devicePath; false when it does not fit.
bool buildPath(CanioChannel *channel, int instance)
{
    int length =
        instance == INIT_INSTANCE
            ? snprintf(channel->devicePath, sizeof channel->devicePath, "\\\\.\\%s.init", channel->deviceName)
            : snprintf(channel->devicePath, sizeof channel->devicePath, "\\\\.\\%s.%d", channel->deviceName, instance);
    return length >= 0 && length < (int)sizeof channel->devicePath;
}

} // namespace

// Instance 1 is the init device and is tried alone; ordinary opens take the
// lowest free instance from 2 up. On failure the last error is that of the
// last failed open.
int canio_open_channel(CanioChannel *channel, int initAccess)
{
    uint32_t error = PLAT_ERROR_SUCCESS;
    for (int instance = initAccess ? INIT_INSTANCE : FIRST_INSTANCE; instance < INSTANCE_LIMIT; ++instance) {
        if (!buildPath(channel, instance)) {
            // A cut path would name some other device.
            dbgPrint("%s: device name too long\n", channel->deviceName);
            error = PLAT_ERROR_FILE_NOT_FOUND;
            break;
        }
        PlatHandle handle = platCreateFile(channel->devicePath);
        error = platGetLastError();
        dbgPrint("%s -> %d\n", channel->devicePath, (int)error);
        if (handle != PLAT_INVALID_HANDLE) {
            channel->initAccess = instance == INIT_INSTANCE ? 1 : 0;
            channel->isOpen = 1;
            channel->handle = handle;
            return 0;
        }
        if (initAccess)
            break;
        if (!retryOnAccessDenied && !retryOnNotFound && canio_detect_os() == -1) {
            retryOnAccessDenied = 1;
            retryOnNotFound = 0;
        }
        bool taken = (error == PLAT_ERROR_FILE_NOT_FOUND && retryOnNotFound) ||
                     (error == PLAT_ERROR_ACCESS_DENIED && retryOnAccessDenied);
        if (!taken)
            break;
    }
    channel->handle = PLAT_INVALID_HANDLE;
    platSetLastError(error); // reading the platform version must not hide why the open failed
    return -1;
}

void canio_reset_open_rule()
{
    retryOnAccessDenied = 0;
    retryOnNotFound = 0;
}

int canio_close_channel(CanioChannel *channel)
{
    if (channel->handle == PLAT_INVALID_HANDLE)
        return 0;
    platCloseHandle(channel->handle);
    channel->handle = PLAT_INVALID_HANDLE;
    channel->isOpen = 0;
    return 0;
}

namespace {

struct RetryRule {
    uint32_t platformId;
    uint32_t onAccessDenied;
    uint32_t onNotFound;
    int kind;
};

// NT reports a taken instance as access denied, 95/98/Me as file not found;
// any other platform id counts as NT.
const RetryRule retryRules[] = {
    {PLAT_VER_WIN32S, 0, 0, 0},
    {PLAT_VER_WIN32_WINDOWS, 0, 1, 1},
    {PLAT_VER_WIN32_NT, 1, 0, 2},
};
const RetryRule otherPlatform = {0, 2, 0, 3};

} // namespace

int canio_detect_os()
{
    uint32_t platformId = 0;
    if (!platGetVersion(&platformId)) {
        retryOnAccessDenied = 0;
        retryOnNotFound = 0;
        return -1;
    }
    const RetryRule *rule = &otherPlatform;
    for (const RetryRule &r : retryRules)
        if (r.platformId == platformId)
            rule = &r;
    retryOnAccessDenied = rule->onAccessDenied;
    retryOnNotFound = rule->onNotFound;
    return rule->kind;
}

int canio_request_quiet(PlatHandle device, uint32_t code, void *buffer, uint32_t size, uint32_t *bytesReturned)
{
    *bytesReturned = 0;
    return platDeviceIoControl(device, code, buffer, size, buffer, size, bytesReturned) ? 1 : 0;
}

int canio_request(PlatHandle device, uint32_t code, void *buffer, uint32_t size, const char *name)
{
    uint32_t bytes = 0;
    int result = canio_request_quiet(device, code, buffer, size, &bytes);
    dbgPrint("%s() -> %d, %d\n", name, result, (int)bytes);
    return result ? 0 : -1;
}
