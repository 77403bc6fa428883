#include "dll/entry_point.h"

#include "dll/dv_state.h"
#include "services/vcan.h"

// The named mutex serialises the entry point across every process that loads
// the library; it exists only while some process is inside.
static const char ENTRY_MUTEX_NAME[] = "CANdrv_DLL_Entry";
static const char SHARE_EVENT_NAME[] = "ncdShare";

int vdllEntry(PlatModule module, uint32_t reason)
{
    uint32_t platformId;
    if (!platGetVersion(&platformId))
        return 0;

    PlatHandle mutex = platCreateMutex(ENTRY_MUTEX_NAME);
    if (!mutex)
        return 0;

    uint32_t wait = platWaitForSingleObject(mutex, PLAT_INFINITE);
    if (wait != PLAT_WAIT_OBJECT_0 && wait != PLAT_WAIT_ABANDONED) {
        platCloseHandle(mutex);
        return 0;
    }

    // Another process that was inside the entry point when we created the
    // mutex has left it by the time the wait returns: the mutex did its job,
    // so the load goes on instead of failing.
    int result = 1;
    switch (reason) {
    case VDLL_PROCESS_ATTACH:
        vcanModuleHandle = module;
        vcanShareEvent = platCreateEvent(SHARE_EVENT_NAME);
        break;
    case VDLL_PROCESS_DETACH:
        if (vcanShareEvent)
            platCloseHandle(vcanShareEvent);
        vcanShareEvent = nullptr;
        break;
    case VDLL_THREAD_ATTACH:
        result = 0; // the loader ignores it
        break;
    default: break;
    }

    platReleaseMutex(mutex);
    platCloseHandle(mutex);
    return result;
}

void vdllCloseOpenPorts()
{
    for (int32_t port = 0; port < MPX_MAX_PORTS; port++)
        if (vcanPortExists(port))
            vcanClosePort(port);
}

void vdllResetState()
{
    dvResetState();
    vcanResetState();
    canio_reset_state();
}
