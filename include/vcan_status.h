/* Status codes of the Mirvak CAN driver library: one code space, 16 bits wide
 * at the exports. */
#ifndef MIRVAK_PELLOX_VCAN_STATUS_H
#define MIRVAK_PELLOX_VCAN_STATUS_H

/* The numbers that functions returning NcdStatus answer with: 0 for success and distinct positive
   values up to 255 for the rest, so each fits the signed 16-bit type without turning negative. */
#define VSUCCESS                    0
#define VPENDING                    1
/* An ordinary answer when draining a port: a receive loop ends on it. */
#define VERR_QUEUE_IS_EMPTY         10
#define VERR_QUEUE_IS_FULL          11
#define VERR_TX_NOT_POSSIBLE        12
#define VERR_INVALID_FUNCTION       15
#define VERR_WRONG_PARAMETER        101
#define VERR_TWICE_REGISTER         110
#define VERR_INVALID_CHAN_INDEX     111
#define VERR_INVALID_ACCESS         112
#define VERR_PORT_IS_OFFLINE        113
#define VERR_CHAN_IS_ONLINE         116
#define VERR_NOT_IMPLEMENTED        117
#define VERR_INVALID_PORT           118
#define VERR_HW_NOT_READY           120
#define VERR_CMD_TIMEOUT            121
#define VERR_HW_NOT_PRESENT         129
#define VERR_NOTIFY_ALREADY_ACTIVE  131
#define VERR_NO_MEMORY              167
#define VERR_CANNOT_OPEN_DRIVER     201
#define VERR_DEVICE_FAILURE         203
#define VERROR                      255

#endif
