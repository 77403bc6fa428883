/* A host's translation unit: the public headers, then names of the host's
 * own that the headers must leave free. With WINDOWS_H set, <windows.h>
 * comes first, as in most Windows programs. */
#ifdef WINDOWS_H
#include <windows.h>
#endif

#include "mirvak_pellox.h"
#include "simdrv.h"

enum HostNames {
    RX_MSG,
    STATISTIC_STD,
    STATISTIC_EXT,
    CHIP_STATE,
    TIMER,
    TX_MSG,
    ERROR_FRAME,
    OVERRUN,
    NERR,
    WAKEUP,
    REMOTE_FRAME,
    TX,
    TXRQ,
    BUSOFF,
    PASSIVE,
    WARNING,
    ACTIVE,
    NCD_H,
    DV_H,
    DV_RECORDS_H
};

/* The named constants are usable where a host needs a constant expression. */
#if (VCAN_EXT_ID | VCAN_EXT_ID_MASK) != 0x9FFFFFFFu || VCAN_STD_ID_MASK != 0x7FFu
#error "identifier constants"
#endif

int host_uses(const VcanEvent *event)
{
    return event->tag == VCAN_RX_MSG && (event->payload.msg.id & VCAN_EXT_ID) != 0 ? TIMER : WARNING;
}
