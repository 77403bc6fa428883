// The mapping of the thread's last OS error into the status code space.
#include "hwaccess/canio.h"

namespace {

struct ErrorMapping {
    uint32_t osError;
    int status;
};

// 317 and 1058 are what a missing or disabled kernel driver reports besides
// file not found.
const ErrorMapping errorTable[] = {
    {PLAT_ERROR_SUCCESS, VSUCCESS},
    {PLAT_ERROR_INVALID_FUNCTION, VERR_INVALID_FUNCTION},
    {PLAT_ERROR_FILE_NOT_FOUND, VERR_HW_NOT_PRESENT},
    {317, VERR_HW_NOT_PRESENT},
    {1058, VERR_HW_NOT_PRESENT},
    {PLAT_ERROR_ACCESS_DENIED, VERR_INVALID_ACCESS},
    {PLAT_ERROR_NOT_ENOUGH_MEMORY, VERR_NO_MEMORY},
    {PLAT_ERROR_NOT_READY, VERR_PORT_IS_OFFLINE},
    {PLAT_ERROR_GEN_FAILURE, VERR_DEVICE_FAILURE},
    {PLAT_ERROR_INVALID_PARAMETER, VERR_WRONG_PARAMETER},
    {PLAT_ERROR_SEM_TIMEOUT, VERR_CMD_TIMEOUT},
    {PLAT_ERROR_BUSY, VERR_HW_NOT_READY},
    {PLAT_ERROR_MORE_DATA, VERR_QUEUE_IS_FULL},
};

} // namespace

// Reads the last error once; the missing-hardware and unknown cases leave a
// line naming the OS error, since the status alone loses it.
int canio_map_error()
{
    uint32_t error = platGetLastError();
    for (const ErrorMapping &m : errorTable) {
        if (m.osError != error)
            continue;
        if (m.status == VERR_HW_NOT_PRESENT)
            dbgPrint("CANIO_HW_NOT_PRESENT was %d\n", (int)error);
        return m.status;
    }
    dbgPrint("Generic error %d\n", (int)error);
    return VERROR;
}
