// The measurement interface's process-wide state.
#include "dll/dv_state.h"

#include <cstdlib>

#include "services/vcan.h"

DvState dvState;

// Overwrites portHandle without closing anything, so an open port has to go through dvClosePort
// first.
void dvResetState() { dvState = DvState{}; }

namespace {

struct DvApplication {
    uint32_t appid;
    const char *appName;
    int32_t appKind;
    int32_t rxQueueSize;
};
constexpr DvApplication dvApplications[] = {
    {1, "Lyrax", 1, 512},
    {2, "Ostrin", 3, 512},
    {4, "Pendra", 2, 4096},
    {16, "Lyrax", 1, 512},
};
} // namespace

// The defaults are set first, so an unknown id ends as "Default" with kind 0 and a queue of 512,
// while id 4 gives "Pendra", kind 2 and 4096. The queue size takes effect when dvOpenPort next
// runs.
void dvSelectApplication(uint32_t appid)
{
    dvState.appName = "Default";
    dvState.appKind = 0;
    dvState.rxQueueSize = 512;
    for (const DvApplication &app : dvApplications) {
        if (app.appid == appid) {
            dvState.appName = app.appName;
            dvState.appKind = app.appKind;
            dvState.rxQueueSize = app.rxQueueSize;
        }
    }
}

// May be called with no port open. The masks stay, so callers clear initMask and extMask
// themselves where needed.
void dvClosePort()
{
    if (dvState.portHandle != -1)
        vcanClosePort(dvState.portHandle);
    dvState.portHandle = -1;
}

int dvOpenPort(uint32_t mask, uint32_t *permission)
{
    *permission = mask;
    // *permission goes in as the channels wanted and comes back as those granted.
    const int ok = vcanOpenPort(&dvState.portHandle, dvState.appName, mask, permission, dvState.rxQueueSize);
    if (ok)
        vcanMapPortRing(dvState.portHandle);
    return ok;
}

bool dvQueryMayGoOn(const void *record)
{
    if (!dvState.dvLoaded) {
        dvState.lastError = DV_ERR_NOT_LOADED;
        return false;
    }
    if (!record) {
        dvState.lastError = DV_ERR_WRONG_PARAMETER;
        return false;
    }
    return true;
}

// Call it straight after the failing driver call and before closing the port: it reads the status
// through the open handle, and a later call could have changed that status.
void dvSetErrorFromStatus()
{
    if (dvState.portHandle == -1) {
        dvState.lastError = DV_ERR_GENERAL;
        return;
    }
    switch (vcanGetState(dvState.portHandle)) {
    case VERR_QUEUE_IS_EMPTY: dvState.lastError = DV_ERR_QUEUE_EMPTY; break;
    case VERR_QUEUE_IS_FULL: dvState.lastError = DV_ERR_QUEUE_FULL; break;
    case VERR_TX_NOT_POSSIBLE:
    case VERR_CMD_TIMEOUT: dvState.lastError = DV_ERR_TX_NOT_POSSIBLE; break;
    case VERR_WRONG_PARAMETER: dvState.lastError = DV_ERR_WRONG_PARAMETER; break;
    case VERR_INVALID_ACCESS: dvState.lastError = DV_ERR_INVALID_ACCESS; break;
    case VERR_NOT_IMPLEMENTED: dvState.lastError = DV_ERR_NOT_IMPLEMENTED; break;
    // Hardware that is absent or not ready is reported to the host like a driver that is not
    // loaded.
    case VERR_HW_NOT_READY:
    case VERR_HW_NOT_PRESENT: dvState.lastError = DV_ERR_NOT_LOADED; break;
    case VERR_CANNOT_OPEN_DRIVER: dvState.lastError = DV_ERR_NOT_CONFIGURED; break;
    default: dvState.lastError = DV_ERR_GENERAL; break;
    }
}

bool dvHasTransceiverInfo(uint32_t hwType) { return hwType == 2 || hwType == 40 || hwType == 42 || hwType == 48; }

void dvRefreshTransceiver(int achan)
{
    DvAchan &a = dvState.achans[achan];
    if (dvHasTransceiverInfo(a.hwType))
        vcanGetTransceiverInfo(dvState.portHandle, a.hwIndex, a.hwChannel, &a.transceiverType, &a.transceiverStatus);
}

void dvRefreshTransceivers()
{
    for (int achan = 0; achan < MPX_MAX_ACHANS; achan++)
        dvRefreshTransceiver(achan);
}

VcanDriverConfig *dvReadDriverConfig(int32_t *count)
{
    *count = 0;
    // The first call, with no buffer, asks only for the number of entries, which sizes the
    // allocation; the second fills it.
    if (!vcanGetDriverConfig(count, nullptr) || *count < 0)
        return nullptr;
    auto *config = static_cast<VcanDriverConfig *>(std::malloc(VCAN_DRIVER_CONFIG_SIZE(*count)));
    if (config && !vcanGetDriverConfig(count, config)) {
        // *count can be above 0 although null is returned, so callers must test the pointer before
        // using the count.
        std::free(config);
        config = nullptr;
    }
    return config;
}

bool dvChipParamsKnown(const DvChipParams *params)
{
    // The null test comes first, which lets callers pass a host's pointer unchecked.
    return params && (params->chipType == DV_CHIP_1000 || params->chipType == DV_CHIP_527);
}
