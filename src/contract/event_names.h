// The event record's tags and bits under the names the library's own code
// uses. The public header gives them the VCAN_ prefix, so that a host's own
// TIMER or WARNING never meets ours.
#pragma once

#include "vcan_records.h"

enum {
    RX_MSG = VCAN_RX_MSG,
    STATISTIC_STD = VCAN_STATISTIC_STD,
    STATISTIC_EXT = VCAN_STATISTIC_EXT,
    CHIP_STATE = VCAN_CHIP_STATE,
    TIMER = VCAN_TIMER,
    TX_MSG = VCAN_TX_MSG
};

enum {
    ERROR_FRAME = VCAN_ERROR_FRAME,
    OVERRUN = VCAN_OVERRUN,
    NERR = VCAN_NERR,
    WAKEUP = VCAN_WAKEUP,
    REMOTE_FRAME = VCAN_REMOTE_FRAME,
    TX = VCAN_TX,
    TXRQ = VCAN_TXRQ
};

enum { BUSOFF = VCAN_BUSOFF, PASSIVE = VCAN_PASSIVE, WARNING = VCAN_WARNING, ACTIVE = VCAN_ACTIVE };
