/* The measurement host's records: packed, little-endian, with byte offsets
 * checked at compile time below. Pointers are 32-bit: the library is built
 * for i686 only. */
#ifndef MIRVAK_PELLOX_DV_RECORDS_H
#define MIRVAK_PELLOX_DV_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "vcan_records.h"

#pragma pack(push, 1)

/* dvGetVersion's record, 20 bytes. */
typedef struct DvVersion {
    uint16_t driverVersion; /* out: (v >> 8) * 100 + (v & 0xFF) of the driver's version word v */
    uint16_t word2;         /* out: always 130 */
    uint32_t word4;         /* out: always 2 */
    uint32_t appid;         /* in: application id; 0 on return */
    uint32_t word12;        /* out: always 1000 */
    uint32_t word16;        /* out: always 1000 */
} DvVersion;

/* Chip types of DvChipParams. */
#define DV_CHIP_527 527u
#define DV_CHIP_1000 1000u

/* DvAcceptance1000.acceptanceMode. */
#define DV_ACCEPT_STD_ONLY 0u /* the extended filter is closed */
#define DV_ACCEPT_EXT_ONLY 1u /* the standard filter is closed */
#define DV_ACCEPT_BOTH 2u     /* both filters as the record gives them (any other value too) */

/* Acceptance fields of chip type 1000, from offset 20. A frame passes a
 * filter when the identifier bits that its mask marks equal those of its
 * code; mask 0 lets every frame of that kind through. */
typedef struct DvAcceptance1000 {
    uint32_t acceptanceMode; /* DV_ACCEPT_ */
    uint16_t stdAccMask;     /* standard filter: 11 bits (VCAN_STD_ID_MASK) */
    uint16_t stdAccCode;
    uint32_t extAccMask; /* extended filter: 29 bits (VCAN_EXT_ID_MASK), without VCAN_EXT_ID */
    uint32_t extAccCode;
} DvAcceptance1000;

/* Acceptance fields of chip type 527, from offset 20: as for chip type
 * 1000, without the mode. */
typedef struct DvAcceptance527 {
    uint16_t stdAccMask; /* standard filter: 11 bits */
    uint16_t stdAccCode;
    uint32_t extAccMask; /* extended filter: 29 bits, without VCAN_EXT_ID */
    uint32_t extAccCode;
    uint8_t unused[4];
} DvAcceptance527;

/* Bus parameters of one channel, 36 bytes; chipType selects the layout of
 * the acceptance fields. */
typedef struct DvChipParams {
    uint32_t chipType; /* DV_CHIP_527 or DV_CHIP_1000 */
    uint8_t reserved4[4];
    int16_t txrqMode; /* non-zero: report transmit requests (direction DV_DIR_TX_REQUEST) */
    uint8_t reserved10[2];
    uint8_t btr0;       /* bits 7-6: sjw - 1; bits 5-0: prescaler - 1 */
    uint8_t btr1;       /* bit 7: three samples; bits 6-4: tseg2 - 1; bits 3-0: tseg1 - 1 */
    uint8_t outputMode; /* the driver's output mode, passed on unchanged */
    uint8_t reserved15[5];
    union {
        DvAcceptance1000 chip1000;
        DvAcceptance527 chip527;
    } acceptance;
} DvChipParams;

/* The set-up record: the library reads the timer rate only. */
typedef struct DvMeasureSetup {
    uint16_t reserved0;
    uint16_t timerRate; /* timer period in units of 10 us, handed on in whole ms (1 to 99 count as 1 ms); 0: no timer */
} DvMeasureSetup;

/* Bits of DvExtChip.validFlags: 0x01 is the host's, the rest the library's. */
#define DV_EXTCHIP_SETUP 0x01u /* in: set this channel up */
#define DV_EXTCHIP_PROCESSED 0x02u
#define DV_EXTCHIP_FIRMWARE 0x04u
#define DV_EXTCHIP_VERSION2 0x08u
#define DV_EXTCHIP_VERSION3 0x10u
#define DV_EXTCHIP_TRANSCEIVER 0x20u
#define DV_EXTCHIP_CHIP_TYPE 0x80u
#define DV_EXTCHIP_CARD_TYPE 0x200u
#define DV_EXTCHIP_STATUS_READ 0x400u
#define DV_EXTCHIP_CAPABILITIES 0x800u

/* One application channel of the extended interface, 212 bytes. Bytes not
 * named are neither read nor written. */
typedef struct DvExtChip {
    DvChipParams params; /* params.chipType is also written by dvextGetVersion: 1, 200, 1000 or 0 */
    uint8_t reserved36[16];
    uint32_t validFlags;         /* DV_EXTCHIP_ */
    int16_t channelUsed;         /* in: non-zero = used */
    uint16_t channelInitialised; /* out: 1 = bus parameters applied */
    uint32_t firmwareVersion;    /* out: one decimal digit per 4 bits (see dvextGetVersion) */
    uint32_t channelVersion2;    /* out: the card's second version word */
    uint32_t channelVersion3;    /* out: the card's third version word */
    uint32_t transceiverType;    /* out: the transceiver's type code */
    uint8_t reserved76[4];
    uint32_t cardType;     /* out: the card's type code, 511 when unknown */
    uint32_t statusRead;   /* 1: channel status read; 0: no hardware */
    uint32_t capabilities; /* bits 0x01 and 0x02 of the channel flags */
    uint8_t reserved92[120];
} DvExtChip;

/* Bits of DvExtVersion.flags. */
#define DV_EXTVER_APPID 0x01u         /* in: appid is valid */
#define DV_EXTVER_VERSIONS 0x02u      /* out: version words valid */
#define DV_EXTVER_DRIVER_CONFIG 0x04u /* out: driverVersion valid */
#define DV_EXTVER_CHIP_TYPES 0x08u    /* in: fill extChipType; out: filled */
#define DV_EXTVER_NCHAN 0x10u         /* in: nchan is the capacity; out: nchan valid */

/* dvextGetVersion's record, 24 bytes. */
typedef struct DvExtVersion {
    uint32_t flags;         /* DV_EXTVER_ */
    uint16_t dllVersion;    /* out: 0x0440 */
    uint16_t driverVersion; /* out: the driver configuration's version word */
    uint32_t appid;         /* in */
    uint32_t reserved12;    /* out: 0 */
    DvExtChip *extChipType; /* in: one record per achan, or null */
    int32_t nchan;          /* in: capacity (with DV_EXTVER_NCHAN); out: achans in use, 0 to 32 */
} DvExtVersion;

/* Command codes of DvCommand. */
#define DV_CMD_TRANSMIT 0u
#define DV_CMD_STATISTICS 8u
#define DV_CMD_ERROR_FRAME 9u
#define DV_CMD_REINIT 16u
#define DV_CMD_LINE_MODE 17u
#define DV_CMD_APPLY_LINE_MODE 22u
#define DV_CMD_EXT_TRANSMIT 30u
#define DV_CMD_EXT_REINIT 31u
#define DV_APPLY_LINE_MODE_SUBCODE 0xBD001u

/* Codes 0 and 30 (and the channel of code 9). */
typedef struct DvCommandMessage {
    uint16_t channel; /* dvPutCommand: 2 = channel 2, else channel 1; dvextPutCommand: 1 to 32 */
    uint8_t reserved10[2];
    uint32_t id; /* identifier, with VCAN_EXT_ID for an extended one */
    uint8_t reserved16;
    uint8_t remote; /* non-zero: remote frame */
    uint8_t reserved18[2];
    uint8_t dlc;     /* data length code: 0 to 8 */
    uint8_t tid;     /* transaction id: comes back with the echo */
    uint8_t data[8]; /* all eight bytes are sent to the driver */
    uint8_t reserved30[2];
    uint32_t flags; /* code 30: VCAN_OVERRUN and VCAN_WAKEUP are transmitted */
} DvCommandMessage;

typedef struct DvCommandLineMode { /* code 17 */
    uint8_t lineMode;              /* line-mode bits of the channels' transceivers */
} DvCommandLineMode;

typedef struct DvCommandApplyLineMode { /* code 22 */
    uint32_t subCode;                   /* DV_APPLY_LINE_MODE_SUBCODE */
    uint8_t lineParam;                  /* bits 0-1: channel 1's mode; bits 2-3: channel 2's */
} DvCommandApplyLineMode;

typedef struct DvCommandReinit { /* code 16 */
    DvChipParams *chipParams1;   /* achan 0 */
    DvChipParams *chipParams2;   /* achan 1 */
} DvCommandReinit;

typedef struct DvCommandExtReinit { /* code 31 */
    DvExtChip *chips;               /* one per achan, or null */
    uint8_t reserved12[4];
    int32_t chipCount; /* records in chips */
} DvCommandExtReinit;

/* The host's command record, 36 bytes. */
typedef struct DvCommand {
    uint32_t code; /* DV_CMD_ */
    uint8_t reserved4[4];
    union {
        DvCommandMessage msg;
        DvCommandLineMode lineMode;
        DvCommandApplyLineMode applyLineMode;
        DvCommandReinit reinit;
        DvCommandExtReinit extReinit;
    } payload;
} DvCommand;

/* Event codes of DvEvent. */
#define DV_EVENT_MESSAGE 0u
#define DV_EVENT_STATISTICS 8u
#define DV_EVENT_ERROR_FRAME 9u
#define DV_EVENT_CHIP_STATE 10u
#define DV_EVENT_TIMER 23u
#define DV_EVENT_EXT_MESSAGE 30u

/* Directions of a message event. */
#define DV_DIR_RECEIVED 0u
#define DV_DIR_TRANSMITTED 1u
#define DV_DIR_TX_REQUEST 2u

/* Bus states of a chip-state event. */
#define DV_BUS_OFF 102u
#define DV_BUS_PASSIVE 103u
#define DV_BUS_ACTIVE 104u
#define DV_BUS_WARNING 115u

typedef struct DvEventMessage { /* codes 0 and 30 */
    uint32_t id;                /* identifier, with VCAN_EXT_ID for an extended one */
    uint8_t dir;                /* DV_DIR_ */
    uint8_t remote;             /* 1: remote frame */
    uint8_t reserved18[2];
    uint8_t dlc;     /* data length code: 0 to 8 */
    uint8_t tid;     /* transaction id of the request that sent it */
    uint8_t data[8]; /* the first dlc bytes are meaningful */
    uint8_t reserved30[2];
    uint32_t flags; /* code 30 only: the driver's flag byte (VCAN_ERROR_FRAME ... VCAN_TXRQ) */
} DvEventMessage;

typedef struct DvEventChipState { /* code 10 */
    uint32_t busState;            /* DV_BUS_ */
    uint8_t txErrCnt;             /* transmit error counter: 0 to 255 */
    uint8_t rxErrCnt;             /* receive error counter: 0 to 255 */
} DvEventChipState;

typedef struct DvEventStatistics { /* code 8: counts since the last report */
    uint32_t stdData;              /* standard data frames */
    uint32_t extData;              /* extended data frames */
    uint32_t stdRem;               /* standard remote frames */
    uint32_t extRem;               /* extended remote frames */
    uint32_t err;                  /* error frames */
    uint32_t ovr;                  /* overruns */
    uint16_t load;                 /* latest bus load on the driver's scale, not a difference */
} DvEventStatistics;

/* The host's event record: room for 38 bytes. Only the fields of the event
 * delivered are written. */
typedef struct DvEvent {
    uint32_t code;    /* DV_EVENT_ */
    uint32_t time;    /* the driver's time stamp, unchanged */
    uint16_t channel; /* host channel: 1 or 2 (dvGetEvent); 1 to 32, 0 for an unmapped one (dvextGetEvent); not written
                         for a timer tick */
    uint16_t errorInfo; /* error frames: 0 */
    union {
        DvEventMessage msg;
        DvEventChipState chipState;
        DvEventStatistics statistics;
    } payload;
} DvEvent;

#pragma pack(pop)

/* Records that hold a host pointer have the host's 32-bit layout only where
 * pointers are 4 bytes (the thread sanitizer's test build is 64-bit). */
#if UINTPTR_MAX == 0xFFFFFFFFu
#define DV_POINTER_RECORD_CHECK(cond) VCAN_LAYOUT_CHECK(cond)
#else
#define DV_POINTER_RECORD_CHECK(cond) VCAN_LAYOUT_CHECK(1)
#endif
VCAN_LAYOUT_CHECK(sizeof(DvVersion) == 20);
VCAN_LAYOUT_CHECK(offsetof(DvVersion, appid) == 8);
VCAN_LAYOUT_CHECK(offsetof(DvVersion, word16) == 16);
VCAN_LAYOUT_CHECK(sizeof(DvChipParams) == 36);
VCAN_LAYOUT_CHECK(offsetof(DvChipParams, txrqMode) == 8);
VCAN_LAYOUT_CHECK(offsetof(DvChipParams, btr0) == 12);
VCAN_LAYOUT_CHECK(offsetof(DvChipParams, outputMode) == 14);
VCAN_LAYOUT_CHECK(offsetof(DvChipParams, acceptance.chip1000.acceptanceMode) == 20);
VCAN_LAYOUT_CHECK(offsetof(DvChipParams, acceptance.chip1000.stdAccMask) == 24);
VCAN_LAYOUT_CHECK(offsetof(DvChipParams, acceptance.chip1000.stdAccCode) == 26);
VCAN_LAYOUT_CHECK(offsetof(DvChipParams, acceptance.chip1000.extAccMask) == 28);
VCAN_LAYOUT_CHECK(offsetof(DvChipParams, acceptance.chip1000.extAccCode) == 32);
VCAN_LAYOUT_CHECK(offsetof(DvChipParams, acceptance.chip527.stdAccMask) == 20);
VCAN_LAYOUT_CHECK(offsetof(DvChipParams, acceptance.chip527.stdAccCode) == 22);
VCAN_LAYOUT_CHECK(offsetof(DvChipParams, acceptance.chip527.extAccMask) == 24);
VCAN_LAYOUT_CHECK(offsetof(DvChipParams, acceptance.chip527.extAccCode) == 28);
VCAN_LAYOUT_CHECK(offsetof(DvMeasureSetup, timerRate) == 2);
VCAN_LAYOUT_CHECK(sizeof(DvExtChip) == 212);
VCAN_LAYOUT_CHECK(offsetof(DvExtChip, validFlags) == 52);
VCAN_LAYOUT_CHECK(offsetof(DvExtChip, channelUsed) == 56);
VCAN_LAYOUT_CHECK(offsetof(DvExtChip, channelInitialised) == 58);
VCAN_LAYOUT_CHECK(offsetof(DvExtChip, firmwareVersion) == 60);
VCAN_LAYOUT_CHECK(offsetof(DvExtChip, channelVersion2) == 64);
VCAN_LAYOUT_CHECK(offsetof(DvExtChip, channelVersion3) == 68);
VCAN_LAYOUT_CHECK(offsetof(DvExtChip, transceiverType) == 72);
VCAN_LAYOUT_CHECK(offsetof(DvExtChip, cardType) == 80);
VCAN_LAYOUT_CHECK(offsetof(DvExtChip, statusRead) == 84);
VCAN_LAYOUT_CHECK(offsetof(DvExtChip, capabilities) == 88);
DV_POINTER_RECORD_CHECK(sizeof(DvExtVersion) == 24);
VCAN_LAYOUT_CHECK(offsetof(DvExtVersion, appid) == 8);
VCAN_LAYOUT_CHECK(offsetof(DvExtVersion, reserved12) == 12);
VCAN_LAYOUT_CHECK(offsetof(DvExtVersion, driverVersion) == 6);
VCAN_LAYOUT_CHECK(offsetof(DvExtVersion, extChipType) == 16);
DV_POINTER_RECORD_CHECK(offsetof(DvExtVersion, nchan) == 20);
VCAN_LAYOUT_CHECK(sizeof(DvCommand) == 36);
VCAN_LAYOUT_CHECK(offsetof(DvCommand, payload.msg.channel) == 8);
VCAN_LAYOUT_CHECK(offsetof(DvCommand, payload.msg.id) == 12);
VCAN_LAYOUT_CHECK(offsetof(DvCommand, payload.msg.remote) == 17);
VCAN_LAYOUT_CHECK(offsetof(DvCommand, payload.msg.dlc) == 20);
VCAN_LAYOUT_CHECK(offsetof(DvCommand, payload.msg.tid) == 21);
VCAN_LAYOUT_CHECK(offsetof(DvCommand, payload.msg.data) == 22);
VCAN_LAYOUT_CHECK(offsetof(DvCommand, payload.msg.flags) == 32);
VCAN_LAYOUT_CHECK(offsetof(DvCommand, payload.lineMode.lineMode) == 8);
VCAN_LAYOUT_CHECK(offsetof(DvCommand, payload.applyLineMode.lineParam) == 12);
DV_POINTER_RECORD_CHECK(offsetof(DvCommand, payload.reinit.chipParams2) == 12);
DV_POINTER_RECORD_CHECK(offsetof(DvCommand, payload.extReinit.chipCount) == 16);
#undef DV_POINTER_RECORD_CHECK
VCAN_LAYOUT_CHECK(sizeof(DvEvent) == 38);
VCAN_LAYOUT_CHECK(offsetof(DvEvent, channel) == 8);
VCAN_LAYOUT_CHECK(offsetof(DvEvent, errorInfo) == 10);
VCAN_LAYOUT_CHECK(offsetof(DvEvent, payload.msg.id) == 12);
VCAN_LAYOUT_CHECK(offsetof(DvEvent, payload.msg.dir) == 16);
VCAN_LAYOUT_CHECK(offsetof(DvEvent, payload.msg.remote) == 17);
VCAN_LAYOUT_CHECK(offsetof(DvEvent, payload.msg.dlc) == 20);
VCAN_LAYOUT_CHECK(offsetof(DvEvent, payload.msg.data) == 22);
VCAN_LAYOUT_CHECK(offsetof(DvEvent, payload.msg.flags) == 32);
VCAN_LAYOUT_CHECK(offsetof(DvEvent, payload.chipState.rxErrCnt) == 17);
VCAN_LAYOUT_CHECK(offsetof(DvEvent, payload.statistics.ovr) == 32);
VCAN_LAYOUT_CHECK(offsetof(DvEvent, payload.statistics.load) == 36);

#endif
