/* Records that cross the library's boundary. Every record is packed and
 * little-endian; sizes and offsets are checked at compile time below.
 *
 * Time stamps count on the kernel driver's clock and are passed on without
 * conversion (the simulated driver counts in units of 10 us). */
#ifndef MIRVAK_PELLOX_VCAN_RECORDS_H
#define MIRVAK_PELLOX_VCAN_RECORDS_H

#include <stddef.h>
#include <stdint.h>

/* CAN identifiers. A message's id holds the identifier in its low bits and
 * VCAN_EXT_ID for an extended (29-bit) one; in an acceptance code or mask
 * VCAN_EXT_ID selects the extended filter. */
#define VCAN_EXT_ID 0x80000000u
#define VCAN_STD_ID_MASK 0x000007FFu /* the 11 bits of a standard identifier */
#define VCAN_EXT_ID_MASK 0x1FFFFFFFu /* the 29 bits of an extended identifier */

/* Data bytes of a classic CAN frame. */
#define VCAN_MAX_DATA_LENGTH 8

/* The channel mask of channel index i (0 to 31), as VcanChannelConfig's
 * channelMask gives it. */
#define VCAN_CHANNEL_MASK(i) (1u << (i))

#pragma pack(push, 1)

/* Bit timing of one channel: one bit lasts 1 + tseg1 + tseg2 time quanta.
 * The library passes the values on; the ranges are those of the controller. */
typedef struct VcanChipParams {
    uint32_t bitRate; /* bit/s, for example 500000 */
    uint8_t sjw;      /* synchronisation jump width, in time quanta (1 to 4 on a bus timing register) */
    uint8_t tseg1;    /* time segment 1, before the sample point, in time quanta (1 to 16) */
    uint8_t tseg2;    /* time segment 2, after the sample point, in time quanta (1 to 8) */
    uint8_t sam;      /* samples per bit: 1 or 3 */
} VcanChipParams;

/* One channel of the driver configuration. */
typedef struct VcanChannelConfig {
    char channelName[32];      /* zero-terminated */
    uint8_t hwType;            /* the card's hardware type */
    uint8_t hwIndex;           /* the card's number among the cards of its type, from 0 */
    uint8_t hwChannel;         /* the channel's number on its card, from 0 */
    uint8_t transceiverType;   /* the transceiver's type code; 0: none reported */
    uint8_t channelIndex;      /* the channel's index in the driver configuration: 0 to 31 */
    uint32_t channelMask;      /* VCAN_CHANNEL_MASK(channelIndex) */
    uint8_t chanFlag2;         /* bit 2 of the driver's channel flags: 0 or 1 */
    VcanChipParams chipParams; /* the bit timing the channel has now */
    uint8_t reserved[2];       /* 0 */
} VcanChannelConfig;

#define VCAN_DRIVER_CONFIG_HEADER_SIZE 39
/* Size of a driver configuration with room for n channels. */
#define VCAN_DRIVER_CONFIG_SIZE(n) (VCAN_DRIVER_CONFIG_HEADER_SIZE + 52u * (n))

/* The driver configuration: a 39-byte header and channelCount entries. The
 * array is declared with one entry; allocate VCAN_DRIVER_CONFIG_SIZE(n). */
typedef struct VcanDriverConfig {
    char driverName[32];    /* "VCANDRV", zero-terminated */
    uint16_t driverVersion; /* 0x0440: major version in the high byte, minor in the low */
    uint32_t reserved;      /* 0 */
    uint8_t channelCount;   /* entries that follow: 0 to 32 */
    VcanChannelConfig channel[1];
} VcanDriverConfig;

/* Acceptance filter: a frame passes when the identifier bits that mask marks
 * equal those of code. VCAN_EXT_ID in code or mask selects the extended
 * filter (29 bits), else the standard one (11 bits). */
typedef struct VcanAcceptance {
    uint32_t code;
    uint32_t mask; /* 1 bits are compared, 0 bits let anything through */
} VcanAcceptance;

/* Event tags: VcanEvent.tag. */
enum {
    VCAN_RX_MSG = 1,        /* a frame on the bus: received, or this port's echo (VCAN_TX, VCAN_TXRQ) */
    VCAN_STATISTIC_STD = 2, /* standard-frame counters of one channel */
    VCAN_STATISTIC_EXT = 3, /* extended-frame counters, same time stamp as its VCAN_STATISTIC_STD */
    VCAN_CHIP_STATE = 4,    /* bus state and error counters of one channel */
    VCAN_TIMER = 8,         /* a tick of the port's timer; only timeStamp matters */
    VCAN_TX_MSG = 10        /* a transmit request, as handed to ncdTransmit */
};

/* Bits of a message's flags. */
enum {
    VCAN_ERROR_FRAME = 0x01,  /* an error frame (payload errorFrame); on a request: send one */
    VCAN_OVERRUN = 0x02,      /* the driver reports an overrun */
    VCAN_NERR = 0x04,         /* the driver's NERR report; shown by ncdGetEventString */
    VCAN_WAKEUP = 0x08,       /* on a request: the channel's wake-up mode */
    VCAN_REMOTE_FRAME = 0x10, /* a remote frame: dlc bytes asked for, none carried */
    VCAN_TX = 0x40,           /* a frame this port transmitted: the echo */
    VCAN_TXRQ = 0x80          /* the driver's transmit-request report of a frame of this port */
};

/* Bits of a chip state's busStatus; more than one may be set. */
enum {
    VCAN_BUSOFF = 0x01,
    VCAN_PASSIVE = 0x02, /* error passive */
    VCAN_WARNING = 0x04, /* an error counter has reached the warning level */
    VCAN_ACTIVE = 0x08   /* error active */
};

/* Bits of VcanChannelStatus.modeFlags and .channelFlags. */
#define VCAN_MODE_TX 0x40u            /* the channel reports its transmissions */
#define VCAN_MODE_TXRQ 0x80u          /* the channel reports transmit requests */
#define VCAN_CHANNEL_FLAGS_BIT0 0x01u /* the driver reports bit 1 of the channel's flags */
#define VCAN_CHANNEL_FLAGS_BIT2 0x04u /* the driver reports bit 0 of the channel's flags */

typedef struct VcanMessage { /* VCAN_RX_MSG, VCAN_TX_MSG */
    uint32_t id;             /* identifier, with VCAN_EXT_ID for an extended one */
    uint8_t flags;           /* VCAN_ERROR_FRAME ... VCAN_TXRQ */
    uint8_t dlc;             /* data length code: 0 to 8 data bytes */
    uint8_t data[8];         /* the first dlc bytes are meaningful */
} VcanMessage;

typedef struct VcanErrorFrame { /* VCAN_RX_MSG with VCAN_ERROR_FRAME */
    uint32_t type;              /* the driver's error type */
    uint8_t flags;              /* as VcanMessage.flags */
    uint8_t unused[9];
} VcanErrorFrame;

/* The counters of a statistic are running totals kept by the driver. */
typedef struct VcanStatisticStd { /* VCAN_STATISTIC_STD */
    uint32_t stdData;             /* standard data frames */
    uint32_t stdRem;              /* standard remote frames */
    uint32_t err;                 /* error frames */
    uint16_t load;                /* bus load, on the driver's scale */
} VcanStatisticStd;

typedef struct VcanStatisticExt { /* VCAN_STATISTIC_EXT */
    uint32_t extData;             /* extended data frames */
    uint32_t extRem;              /* extended remote frames */
    uint32_t ovr;                 /* overruns */
    uint8_t unused[2];
} VcanStatisticExt;

typedef struct VcanChipState { /* VCAN_CHIP_STATE */
    uint8_t busStatus;         /* VCAN_BUSOFF ... VCAN_ACTIVE */
    uint8_t txErrCnt;          /* transmit error counter: 0 to 255 */
    uint8_t rxErrCnt;          /* receive error counter: 0 to 255 */
    uint8_t unused[11];
} VcanChipState;

/* The 22-byte event record of the ring, of device reads and writes and of
 * the ncd interface. */
typedef struct VcanEvent {
    uint8_t tag;        /* VCAN_RX_MSG ... VCAN_TX_MSG */
    uint8_t chanIndex;  /* the channel's index in the driver configuration: 0 to 31 */
    uint8_t tid;        /* transaction id: a request's comes back with its echo */
    uint8_t reserved;   /* passed through untouched */
    uint32_t timeStamp; /* the driver's clock */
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
    uint32_t size;        /* set by the caller to 100; not touched */
    char channelName[32]; /* zero-terminated */
    uint8_t hwType;       /* as in VcanChannelConfig */
    uint8_t hwIndex;
    uint8_t hwChannel;
    uint8_t transceiverType;
    uint8_t channelIndex; /* the index asked for */
    uint8_t zero41[16];
    uint8_t chanFlag2; /* 0 or 1 */
    VcanChipParams chipParams;
    uint8_t zero66;
    uint8_t modeFlags;        /* VCAN_MODE_TX, VCAN_MODE_TXRQ */
    uint32_t firmwareVersion; /* one decimal digit per 4 bits: 1.30.182 is 0x130182 */
    uint32_t channelVersion2; /* the card's second version word */
    uint32_t channelVersion3; /* the card's third version word */
    uint32_t zero80;
    uint32_t reserved84; /* 0 */
    uint32_t zero88;
    uint32_t channelFlags;  /* VCAN_CHANNEL_FLAGS_BIT0, VCAN_CHANNEL_FLAGS_BIT2 */
    uint32_t cardInfoExtra; /* the card's extra information word */
} VcanChannelStatus;

#pragma pack(pop)

/* A compile-time check of a record's layout, so that a compiler that packs
 * differently fails at the include. Before C11 a negative array size is the
 * failure; the extern array may be declared any number of times. */
#if defined(__cplusplus)
#define VCAN_LAYOUT_CHECK(cond) static_assert(cond, #cond)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define VCAN_LAYOUT_CHECK(cond) _Static_assert(cond, #cond)
#else
#define VCAN_LAYOUT_CHECK(cond) extern char vcan_layout_check[(cond) ? 1 : -1]
#endif
VCAN_LAYOUT_CHECK(sizeof(VcanChipParams) == 8);
VCAN_LAYOUT_CHECK(offsetof(VcanChipParams, sam) == 7);
VCAN_LAYOUT_CHECK(sizeof(VcanChannelConfig) == 52);
VCAN_LAYOUT_CHECK(offsetof(VcanChannelConfig, channelMask) == 37);
VCAN_LAYOUT_CHECK(offsetof(VcanChannelConfig, chipParams) == 42);
VCAN_LAYOUT_CHECK(offsetof(VcanDriverConfig, channelCount) == 38);
VCAN_LAYOUT_CHECK(offsetof(VcanDriverConfig, channel) == VCAN_DRIVER_CONFIG_HEADER_SIZE);
VCAN_LAYOUT_CHECK(sizeof(VcanAcceptance) == 8);
VCAN_LAYOUT_CHECK(sizeof(VcanEvent) == 22);
VCAN_LAYOUT_CHECK(offsetof(VcanEvent, timeStamp) == 4);
VCAN_LAYOUT_CHECK(offsetof(VcanEvent, payload) == 8);
VCAN_LAYOUT_CHECK(offsetof(VcanEvent, payload.msg.flags) == 12);
VCAN_LAYOUT_CHECK(offsetof(VcanEvent, payload.msg.data) == 14);
VCAN_LAYOUT_CHECK(offsetof(VcanEvent, payload.statisticStd.load) == 20);
VCAN_LAYOUT_CHECK(offsetof(VcanEvent, payload.chipState.rxErrCnt) == 10);
VCAN_LAYOUT_CHECK(sizeof(VcanChannelStatus) == 100);
VCAN_LAYOUT_CHECK(offsetof(VcanChannelStatus, chanFlag2) == 57);
VCAN_LAYOUT_CHECK(offsetof(VcanChannelStatus, chipParams) == 58);
VCAN_LAYOUT_CHECK(offsetof(VcanChannelStatus, modeFlags) == 67);
VCAN_LAYOUT_CHECK(offsetof(VcanChannelStatus, channelFlags) == 92);

#endif
