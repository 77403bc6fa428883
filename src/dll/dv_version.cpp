// Identification of the measurement interface: loading the driver, the
// host's board record, the classic version query and the module's
// parameters.
#include <cstdlib>
#include <cstring>

#include "dll/dv_state.h"
#include "services/vcan.h"

int32_t VCANAPI dvDriverType(void)
{
    if (dvState.dvLoaded == 1)
        return DV_DRIVER_TYPE;
    if (!LoadDriver()) {
        dvState.dvLoaded = 0;
        dvState.lastError = DV_ERR_NOT_LOADED;
        return -1;
    }
    dbgPrint("dvDriverType: mirvak_pellox.dll loaded\n");
    dvState.dvLoaded = 1;
    return DV_DRIVER_TYPE;
}

// Only the 16-bit field at offset 4 of the host's board record is ours. A
// null record has nothing to clear.
int32_t VCANAPI dvBoardInit(void *board)
{
    if (board) {
        const uint16_t zero = 0;
        std::memcpy(static_cast<uint8_t *>(board) + 4, &zero, sizeof zero);
    }
    return 1;
}

int32_t VCANAPI dvDownload(uint32_t) { return 1; }

int32_t VCANAPI dvGetVersion(DvVersion *version)
{
    if (!dvQueryMayGoOn(version))
        return 0;
    dvSelectApplication(version->appid);
    // The mapping starts again; an open port stays open, and the set-up
    // reopens it when the masks it finds differ.
    for (DvAchan &achan : dvState.achans)
        achan = DvAchan{};
    version->driverVersion = 0;
    version->word2 = 130;
    version->word4 = 2;
    version->word12 = 1000;
    version->word16 = 1000;
    version->appid = 0;

    if (dvState.appKind != 0) {
        uint32_t masks[2];
        if (!vcanGetApplChannelMasks(dvState.appName, masks)) {
            dvState.lastError = DV_ERR_NOT_CONFIGURED;
            return 0;
        }
    }
    int32_t count = 0;
    if (VcanDriverConfig *config = dvReadDriverConfig(&count)) {
        version->driverVersion =
            static_cast<uint16_t>((config->driverVersion >> 8) * 100 + (config->driverVersion & 0xFF));
        std::free(config);
    }
    return 1;
}

int32_t VCANCDECL CANDRVGetModuleParameters(char *moduleFileName, uint32_t moduleFileNameSize, char *buildDate,
                                            int32_t buildDateSize, int32_t hostVersion)
{
    if (moduleFileName)
        platGetModuleFileName(vcanModuleHandle, moduleFileName, moduleFileNameSize);
    if (buildDate && buildDateSize >= 1) {
        std::strncpy(buildDate, "Jan 19 2011", static_cast<size_t>(buildDateSize));
        buildDate[buildDateSize - 1] = '\0';
    }
    if (hostVersion < 211)
        return 0;
    return hostVersion == 310 ? 1 : 2;
}
