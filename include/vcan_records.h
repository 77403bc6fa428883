/* Records that cross the library's boundary. Every record is packed and
 * little-endian; sizes and offsets are checked at compile time below. */
#ifndef VCAN_RECORDS_H
#define VCAN_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#pragma pack(push, 1)

/* Bit timing of one channel. */
typedef struct VcanChipParams {
    uint32_t bitRate; /* bit/s */
    uint8_t sjw;      /* synchronisation jump width */
    uint8_t tseg1;    /* time segment 1, in time quanta */
    uint8_t tseg2;    /* time segment 2, in time quanta */
    uint8_t sam;      /* samples per bit: 1 or 3 */
} VcanChipParams;

/* One channel of the driver configuration. */
typedef struct VcanChannelConfig {
    char channelName[32];
    uint8_t hwType;
    uint8_t hwIndex;
    uint8_t hwChannel;
    uint8_t transceiverType;
    uint8_t channelIndex;
    uint32_t channelMask; /* 1 << channelIndex */
    uint8_t chanFlag2;
    VcanChipParams chipParams;
    uint8_t reserved[2];
} VcanChannelConfig;

#define VCAN_DRIVER_CONFIG_HEADER_SIZE 39
/* Size of a driver configuration with room for n channels. */
#define VCAN_DRIVER_CONFIG_SIZE(n) (VCAN_DRIVER_CONFIG_HEADER_SIZE + 52u * (n))

/* The driver configuration: a 39-byte header and channelCount entries. The
 * array is declared with one entry; allocate VCAN_DRIVER_CONFIG_SIZE(n). */
typedef struct VcanDriverConfig {
    char driverName[32]; /* "VCANDRV" */
    uint16_t driverVersion; /* 0x0440 */
    uint32_t reserved;
    uint8_t channelCount;
    VcanChannelConfig channel[1];
} VcanDriverConfig;

/* Acceptance filter: VCAN_EXT_ID in code or mask selects the extended filter. */
typedef struct VcanAcceptance {
    uint32_t code;
    uint32_t mask;
} VcanAcceptance;

/* Event tags. */
enum {
    RX_MSG = 1,
    STATISTIC_STD = 2,
    STATISTIC_EXT = 3,
    CHIP_STATE = 4,
    TIMER = 8,
    TX_MSG = 10
};

/* Bits of a message's flags. */
enum {
    ERROR_FRAME = 0x01,
    OVERRUN = 0x02,
    NERR = 0x04,
    WAKEUP = 0x08,
    REMOTE_FRAME = 0x10,
    TX = 0x40,
    TXRQ = 0x80
};

/* Bits of a chip state's busStatus. */
enum {
    BUSOFF = 0x01,
    PASSIVE = 0x02,
    WARNING = 0x04,
    ACTIVE = 0x08
};

/* Bit 31 of a message's id marks an extended identifier; in an acceptance
 * code or mask it selects the extended filter. */
#define VCAN_EXT_ID 0x80000000u

typedef struct VcanMessage {      /* RX_MSG, TX_MSG */
    uint32_t id;
    uint8_t flags;
    uint8_t dlc;
    uint8_t data[8];
} VcanMessage;

typedef struct VcanErrorFrame {   /* RX_MSG with ERROR_FRAME */
    uint32_t type;
    uint8_t flags;
    uint8_t unused[9];
} VcanErrorFrame;

typedef struct VcanStatisticStd { /* STATISTIC_STD */
    uint32_t stdData;
    uint32_t stdRem;
    uint32_t err;
    uint16_t load;
} VcanStatisticStd;

typedef struct VcanStatisticExt { /* STATISTIC_EXT */
    uint32_t extData;
    uint32_t extRem;
    uint32_t ovr;
    uint8_t unused[2];
} VcanStatisticExt;

typedef struct VcanChipState {    /* CHIP_STATE */
    uint8_t busStatus;
    uint8_t txErrCnt;
    uint8_t rxErrCnt;
    uint8_t unused[11];
} VcanChipState;

/* The 22-byte event record of the ring, of device reads and writes and of
 * the ncd interface. */
typedef struct VcanEvent {
    uint8_t tag;
    uint8_t chanIndex;
    uint8_t tid;
    uint8_t reserved; /* passed through untouched */
    uint32_t timeStamp;
    union {
        VcanMessage msg;
        VcanErrorFrame errorFrame;
        VcanStatisticStd statisticStd;
        VcanStatisticExt statisticExt;
        VcanChipState chipState;
        uint8_t raw[14];
    } payload;
} VcanEvent;

/* Channel status record of ncdGetChannelStatus, 100 bytes. */
typedef struct VcanChannelStatus {
    uint32_t size; /* set by the caller */
    char channelName[32];
    uint8_t hwType;
    uint8_t hwIndex;
    uint8_t hwChannel;
    uint8_t transceiverType;
    uint8_t channelIndex;
    uint8_t zero41[16];
    uint8_t chanFlag2;
    VcanChipParams chipParams;
    uint8_t zero66;
    uint8_t modeFlags; /* 0x40 modeTx, 0x80 modeTxrq */
    uint32_t firmwareVersion;
    uint32_t channelVersion2;
    uint32_t channelVersion3;
    uint32_t zero80;
    uint32_t reserved84;
    uint32_t zero88;
    uint32_t channelFlags; /* 1: chanFlag1, 4: chanFlag0 */
    uint32_t cardInfoExtra;
} VcanChannelStatus;

#pragma pack(pop)

#ifdef __cplusplus
#define VCAN_RECORD_CHECK(cond) static_assert(cond, #cond)
#else
#define VCAN_RECORD_CHECK(cond) _Static_assert(cond, #cond)
#endif
VCAN_RECORD_CHECK(sizeof(VcanChipParams) == 8);
VCAN_RECORD_CHECK(offsetof(VcanChipParams, sam) == 7);
VCAN_RECORD_CHECK(sizeof(VcanChannelConfig) == 52);
VCAN_RECORD_CHECK(offsetof(VcanChannelConfig, channelMask) == 37);
VCAN_RECORD_CHECK(offsetof(VcanChannelConfig, chipParams) == 42);
VCAN_RECORD_CHECK(offsetof(VcanDriverConfig, channelCount) == 38);
VCAN_RECORD_CHECK(offsetof(VcanDriverConfig, channel) == VCAN_DRIVER_CONFIG_HEADER_SIZE);
VCAN_RECORD_CHECK(sizeof(VcanAcceptance) == 8);
VCAN_RECORD_CHECK(sizeof(VcanEvent) == 22);
VCAN_RECORD_CHECK(offsetof(VcanEvent, timeStamp) == 4);
VCAN_RECORD_CHECK(offsetof(VcanEvent, payload) == 8);
VCAN_RECORD_CHECK(offsetof(VcanEvent, payload.msg.flags) == 12);
VCAN_RECORD_CHECK(offsetof(VcanEvent, payload.msg.data) == 14);
VCAN_RECORD_CHECK(offsetof(VcanEvent, payload.statisticStd.load) == 20);
VCAN_RECORD_CHECK(offsetof(VcanEvent, payload.chipState.rxErrCnt) == 10);
VCAN_RECORD_CHECK(sizeof(VcanChannelStatus) == 100);
VCAN_RECORD_CHECK(offsetof(VcanChannelStatus, chanFlag2) == 57);
VCAN_RECORD_CHECK(offsetof(VcanChannelStatus, chipParams) == 58);
VCAN_RECORD_CHECK(offsetof(VcanChannelStatus, modeFlags) == 67);
VCAN_RECORD_CHECK(offsetof(VcanChannelStatus, channelFlags) == 92);
#undef VCAN_RECORD_CHECK

#endif
