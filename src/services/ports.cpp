// Ports: the table of 16 slots, the process-wide last status and the port
// check, and opening and closing a port over a set of channels.
#include <cstdio>

#include "services/vcan.h"

VcanPort vcanPorts[MPX_MAX_PORTS];
int vcanPortsUsed = 0;
int vcanLastStatus = VSUCCESS;

// A slot counts only while in use with an open queue device: a slot never
// taken holds a zero handle, which must not pass for an open device.
bool vcanPortExists(int32_t port)
{
    return port >= 0 && port < MPX_MAX_PORTS && vcanPorts[port].inUse &&
           vcanPorts[port].queueHandle != PLAT_INVALID_HANDLE;
}

int vcanCheckPort(int32_t port)
{
    if (!vcanPortExists(port)) {
        vcanLastStatus = VERR_INVALID_PORT;
        return 0;
    }
    vcanLastStatus = VSUCCESS;
    return 1;
}

int vcanQueueRequest(int32_t port, int (*request)(PlatHandle queueDevice))
{
    if (!vcanCheckPort(port))
        return 0;
    if (request(vcanPorts[port].queueHandle) != 0)
        vcanLastStatus = canio_map_error();
    return vcanLastStatus == VSUCCESS;
}

// The lowest free slot below the high-water mark, else the next new one.
static int takeSlot()
{
    for (int slot = 0; slot < vcanPortsUsed; slot++)
        if (!vcanPorts[slot].inUse)
            return slot;
    if (vcanPortsUsed < MPX_MAX_PORTS)
        return vcanPortsUsed++;
    return -1;
}

// Opens copy i of the port; init access falls back to an ordinary instance
// when the init device is refused. 1 when the device is open.
static int openChannel(VcanPort *p, int i, bool initAccess)
{
    CanioChannel *ch = &p->channels[i];
    *ch = canio_channels[i];
    if (canio_open_channel(ch, initAccess) != 0) {
        if (!initAccess || canio_map_error() != VERR_INVALID_ACCESS)
            return 0;
        if (canio_open_channel(ch, 0) != 0)
            return 0;
    }
    return 1;
}

// The first open channel carries the port's receive queue; every further
// one delivers into it. Each device learns its table index for its events.
// A queue that cannot be sized or joined loses what was asked of the port,
// so it fails the open (the port stays, as after a channel that failed).
static void joinQueue(VcanPort *p, int i, int32_t queueSize)
{
    CanioChannel *ch = &p->channels[i];
    ch->modeTx = 1;
    ch->modeTxrq = 0;
    if (ch->initAccess)
        p->permissionMask |= 1u << i;
    canio_read_channel_info(ch);
    int queued;
    if (p->queueHandle == PLAT_INVALID_HANDLE) {
        p->queueHandle = ch->handle;
        queued = canio_set_rx_queue_size(ch->handle, static_cast<uint32_t>(queueSize));
    } else {
        queued = canio_reuse_rx_queue(ch->handle, p->queueHandle);
    }
    if (queued != 0)
        vcanLastStatus = canio_map_error();
    canio_set_channel_index(ch->handle, static_cast<uint32_t>(i));
}

// The timer goes to the open channel whose driver is most eligible; the
// lowest index wins a tie, and eligibility 0 never carries it.
static void chooseTimerChannel(VcanPort *p)
{
    uint32_t best = 0;
    for (int i = 0; i < canio_channel_count; i++) {
        if (p->channels[i].isOpen && p->channels[i].timerEligibility > best) {
            p->timer_channel = i;
            best = p->channels[i].timerEligibility;
        }
    }
}

// Registers the application name on every open channel. When the driver
// refuses it, all channels move to "<name>.1", ".2" ... ".99", so they keep
// one name; a refusal of the last candidate is ignored.
static void registerAppName(VcanPort *p, const char *appName)
{
    char candidate[CANIO_APP_NAME_SIZE + 8];
    std::snprintf(candidate, sizeof candidate, "%.64s", appName);
    int counter = 1;
    for (int i = 0; i < canio_channel_count; i++) {
        if (!p->channels[i].isOpen)
            continue;
        if (canio_set_app_name(p->channels[i].handle, candidate) != 0 && counter < 100) {
            std::snprintf(candidate, sizeof candidate, "%.54s.%d", appName, counter);
            counter++;
            i = -1; // start the walk again with the new name
        }
    }
}

int vcanOpenPort(int32_t *port, const char *appName, uint32_t chanMask, uint32_t *permissionMask, int32_t rxQueueSize)
{
    dbgPrint("vcanOpenPort app='%s' chanMask=0x%x\n", appName ? appName : "(null)", chanMask);
    if (!port || chanMask == 0)
        return 0;
    int slot = takeSlot();
    if (slot < 0)
        return 0;

    VcanPort *p = &vcanPorts[slot];
    p->inUse = 1;
    p->queueHandle = PLAT_INVALID_HANDLE;
    p->chanMask = chanMask;
    p->busOffDrop.armed = 0;
    // The permission mask is built up from the channels that opened with
    // init access: exactly those are handed back.
    const uint32_t initAsked = permissionMask ? *permissionMask : 0;
    p->permissionMask = 0;
    p->timer_channel = -1;
    vcanLastStatus = VSUCCESS;
    if (rxQueueSize < 1)
        rxQueueSize = 1024;
    if (rxQueueSize < 16)
        rxQueueSize = 16;

    for (int i = 0; i < canio_channel_count; i++) {
        CanioChannel *ch = &p->channels[i];
        ch->handle = PLAT_INVALID_HANDLE;
        ch->isOpen = 0;
        ch->infoValid = 0;
        ch->onBus = 0;
        if (!(chanMask & (1u << i)))
            continue;
        if (openChannel(p, i, (initAsked & (1u << i)) != 0))
            joinQueue(p, i, rxQueueSize);
        else
            vcanLastStatus = canio_map_error();
    }

    if (p->queueHandle == PLAT_INVALID_HANDLE) {
        // Nothing opened: give the slot back instead of leaving it dead for
        // good, and hand out no handle to it. A mask outside the table names
        // channels that are not there.
        p->inUse = 0;
        if (vcanLastStatus == VSUCCESS)
            vcanLastStatus = VERR_HW_NOT_PRESENT;
        *port = -1;
        if (permissionMask)
            *permissionMask = 0;
    } else {
        *port = slot;
        if (permissionMask)
            *permissionMask = p->permissionMask;
        chooseTimerChannel(p);
        if (appName)
            registerAppName(p, appName);
    }
    dbgPrint("timer_channel = %d\n", p->timer_channel);
    return vcanLastStatus == VSUCCESS;
}

static void closeSlot(VcanPort *p)
{
    for (int i = 0; i < canio_channel_count; i++)
        if (p->channels[i].isOpen && p->channels[i].handle != PLAT_INVALID_HANDLE)
            canio_close_channel(&p->channels[i]);
    p->queueHandle = PLAT_INVALID_HANDLE;
    p->timer_channel = -1;
    p->inUse = 0;
}

// The ring is dropped before the close, whatever the close reports.
int vcanClosePort(int32_t port)
{
    dbgPrint("vcanClosePort ph=%x\n", static_cast<unsigned>(port));
    vcanDropPortRing(port);
    if (!vcanCheckPort(port))
        return 0;
    closeSlot(&vcanPorts[port]);
    return 1;
}

int vcanSetNotification(int32_t port, PlatHandle *eventHandle, uint32_t level)
{
    if (!eventHandle) {
        vcanLastStatus = VERR_WRONG_PARAMETER;
        return 0;
    }
    if (!vcanCheckPort(port))
        return 0;
    if (canio_set_notification_event(vcanPorts[port].queueHandle, *eventHandle, level) != 0)
        vcanLastStatus = canio_map_error();
    return vcanLastStatus == VSUCCESS;
}

int vcanGetPortInfo(int32_t port, void * /*info*/) { return vcanCheckPort(port); }

int vcanGetState(int32_t /*port*/) { return vcanLastStatus; }

void vcanResetState()
{
    for (int32_t port = 0; port < MPX_MAX_PORTS; port++)
        if (vcanPortExists(port))
            closeSlot(&vcanPorts[port]);
    for (VcanPort &p : vcanPorts)
        p = VcanPort{};
    vcanPortsUsed = 0;
    vcanLastStatus = VSUCCESS;
    vcanResetReceive();
    vcanResetDriverConfig();
}
