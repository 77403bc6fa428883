/* The measurement host's records: packed, little-endian, with byte offsets
 * checked at compile time below. Pointers are 32-bit: the library is built
 * for i686 only. */
#ifndef DV_RECORDS_H
#define DV_RECORDS_H

#include <stddef.h>
#include <stdint.h>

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

/* Acceptance fields of chip type 1000, from offset 20. */
typedef struct DvAcceptance1000 {
    uint32_t acceptanceMode; /* 0: extended filter closed; 1: standard filter closed */
    uint16_t stdAccMask;
    uint16_t stdAccCode;
    uint32_t extAccMask;     /* without the extended marker bit */
    uint32_t extAccCode;
} DvAcceptance1000;

/* Acceptance fields of chip type 527, from offset 20. */
typedef struct DvAcceptance527 {
    uint16_t stdAccMask;
    uint16_t stdAccCode;
    uint32_t extAccMask;
    uint32_t extAccCode;
    uint8_t unused[4];
} DvAcceptance527;

/* Bus parameters of one channel, 36 bytes; chipType selects the layout of
 * the acceptance fields. */
typedef struct DvChipParams {
    uint32_t chipType;   /* DV_CHIP_527 or DV_CHIP_1000 */
    uint8_t reserved4[4];
    int16_t txrqMode;    /* second value of the channel mode */
    uint8_t reserved10[2];
    uint8_t btr0;        /* bits 7-6: sjw - 1; bits 5-0: prescaler - 1 */
    uint8_t btr1;        /* bit 7: three samples; bits 6-4: tseg2 - 1; bits 3-0: tseg1 - 1 */
    uint8_t outputMode;
    uint8_t reserved15[5];
    union {
        DvAcceptance1000 chip1000;
        DvAcceptance527 chip527;
    } acceptance;
} DvChipParams;

/* The set-up record: the library reads the timer rate only. */
typedef struct DvMeasureSetup {
    uint16_t reserved0;
    uint16_t timerRate; /* 0: no timer tick */
} DvMeasureSetup;

/* Bits of DvExtChip.validFlags: 0x01 is the host's, the rest the library's. */
#define DV_EXTCHIP_SETUP 0x01u          /* in: set this channel up */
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
    DvChipParams params;         /* params.chipType is also written by dvextGetVersion: 1, 200, 1000 or 0 */
    uint8_t reserved36[16];
    uint32_t validFlags;
    int16_t channelUsed;         /* in: non-zero = used */
    uint16_t channelInitialised; /* out: 1 = bus parameters applied */
    uint32_t firmwareVersion;
    uint32_t channelVersion2;
    uint32_t channelVersion3;
    uint32_t transceiverType;
    uint8_t reserved76[4];
    uint32_t cardType;
    uint32_t statusRead;         /* 1: channel status read; 0: no hardware */
    uint32_t capabilities;       /* bits 0x01 and 0x02 of the channel flags */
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
    uint32_t flags;
    uint16_t dllVersion;    /* out: 0x0440 */
    uint16_t driverVersion; /* out: the driver configuration's version word */
    uint32_t appid;         /* in */
    uint32_t reserved12;    /* out: 0 */
    DvExtChip *extChipType; /* in: one record per achan, or null */
    int32_t nchan;          /* in: capacity (with DV_EXTVER_NCHAN); out: achans in use */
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
    uint16_t channel; /* dvPutCommand: 2 = achan 1, else achan 0; dvextPutCommand: achan + 1 */
    uint8_t reserved10[2];
    uint32_t id;
    uint8_t reserved16;
    uint8_t remote;   /* non-zero: remote frame */
    uint8_t reserved18[2];
    uint8_t dlc;
    uint8_t tid;
    uint8_t data[8];
    uint8_t reserved30[2];
    uint32_t flags;   /* code 30: bits 0x02 and 0x08 are transmitted */
} DvCommandMessage;

typedef struct DvCommandLineMode {      /* code 17 */
    uint8_t lineMode;
} DvCommandLineMode;

typedef struct DvCommandApplyLineMode { /* code 22 */
    uint32_t subCode;                   /* DV_APPLY_LINE_MODE_SUBCODE */
    uint8_t lineParam;
} DvCommandApplyLineMode;

typedef struct DvCommandReinit {        /* code 16 */
    DvChipParams *chipParams1;          /* achan 0 */
    DvChipParams *chipParams2;          /* achan 1 */
} DvCommandReinit;

typedef struct DvCommandExtReinit {     /* code 31 */
    DvExtChip *chips;                   /* one per achan, or null */
    uint8_t reserved12[4];
    int32_t chipCount;
} DvCommandExtReinit;

/* The host's command record, 36 bytes. */
typedef struct DvCommand {
    uint32_t code;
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

typedef struct DvEventMessage {    /* codes 0 and 30 */
    uint32_t id;
    uint8_t dir;                   /* DV_DIR_ */
    uint8_t remote;
    uint8_t reserved18[2];
    uint8_t dlc;
    uint8_t tid;
    uint8_t data[8];
    uint8_t reserved30[2];
    uint32_t flags;                /* code 30 only: the driver's flag byte */
} DvEventMessage;

typedef struct DvEventChipState {  /* code 10 */
    uint32_t busState;             /* DV_BUS_ */
    uint8_t txErrCnt;
    uint8_t rxErrCnt;
} DvEventChipState;

typedef struct DvEventStatistics { /* code 8: counts since the last report */
    uint32_t stdData;
    uint32_t extData;
    uint32_t stdRem;
    uint32_t extRem;
    uint32_t err;
    uint32_t ovr;
    uint16_t load;                 /* latest bus load, not a difference */
} DvEventStatistics;

/* The host's event record: room for 38 bytes. Only the fields of the event
 * delivered are written. */
typedef struct DvEvent {
    uint32_t code;
    uint32_t time;       /* the driver's time stamp, unchanged */
    uint16_t channel;    /* 1-based host channel; not written for a timer tick */
    uint16_t errorInfo;  /* error frames: 0 */
    union {
        DvEventMessage msg;
        DvEventChipState chipState;
        DvEventStatistics statistics;
    } payload;
} DvEvent;

#pragma pack(pop)

#ifdef __cplusplus
#define DV_RECORD_CHECK(cond) static_assert(cond, #cond)
#else
#define DV_RECORD_CHECK(cond) _Static_assert(cond, #cond)
#endif
/* Records that hold a host pointer have the host's 32-bit layout only where
 * pointers are 4 bytes (the thread sanitizer's test build is 64-bit). */
#if UINTPTR_MAX == 0xFFFFFFFFu
#define DV_POINTER_RECORD_CHECK(cond) DV_RECORD_CHECK(cond)
#else
#define DV_POINTER_RECORD_CHECK(cond) DV_RECORD_CHECK(1)
#endif
DV_RECORD_CHECK(sizeof(DvVersion) == 20);
DV_RECORD_CHECK(offsetof(DvVersion, appid) == 8);
DV_RECORD_CHECK(offsetof(DvVersion, word16) == 16);
DV_RECORD_CHECK(sizeof(DvChipParams) == 36);
DV_RECORD_CHECK(offsetof(DvChipParams, txrqMode) == 8);
DV_RECORD_CHECK(offsetof(DvChipParams, btr0) == 12);
DV_RECORD_CHECK(offsetof(DvChipParams, outputMode) == 14);
DV_RECORD_CHECK(offsetof(DvChipParams, acceptance.chip1000.acceptanceMode) == 20);
DV_RECORD_CHECK(offsetof(DvChipParams, acceptance.chip1000.stdAccMask) == 24);
DV_RECORD_CHECK(offsetof(DvChipParams, acceptance.chip1000.stdAccCode) == 26);
DV_RECORD_CHECK(offsetof(DvChipParams, acceptance.chip1000.extAccMask) == 28);
DV_RECORD_CHECK(offsetof(DvChipParams, acceptance.chip1000.extAccCode) == 32);
DV_RECORD_CHECK(offsetof(DvChipParams, acceptance.chip527.stdAccMask) == 20);
DV_RECORD_CHECK(offsetof(DvChipParams, acceptance.chip527.stdAccCode) == 22);
DV_RECORD_CHECK(offsetof(DvChipParams, acceptance.chip527.extAccMask) == 24);
DV_RECORD_CHECK(offsetof(DvChipParams, acceptance.chip527.extAccCode) == 28);
DV_RECORD_CHECK(offsetof(DvMeasureSetup, timerRate) == 2);
DV_RECORD_CHECK(sizeof(DvExtChip) == 212);
DV_RECORD_CHECK(offsetof(DvExtChip, validFlags) == 52);
DV_RECORD_CHECK(offsetof(DvExtChip, channelUsed) == 56);
DV_RECORD_CHECK(offsetof(DvExtChip, channelInitialised) == 58);
DV_RECORD_CHECK(offsetof(DvExtChip, firmwareVersion) == 60);
DV_RECORD_CHECK(offsetof(DvExtChip, channelVersion2) == 64);
DV_RECORD_CHECK(offsetof(DvExtChip, channelVersion3) == 68);
DV_RECORD_CHECK(offsetof(DvExtChip, transceiverType) == 72);
DV_RECORD_CHECK(offsetof(DvExtChip, cardType) == 80);
DV_RECORD_CHECK(offsetof(DvExtChip, statusRead) == 84);
DV_RECORD_CHECK(offsetof(DvExtChip, capabilities) == 88);
DV_POINTER_RECORD_CHECK(sizeof(DvExtVersion) == 24);
DV_RECORD_CHECK(offsetof(DvExtVersion, appid) == 8);
DV_RECORD_CHECK(offsetof(DvExtVersion, reserved12) == 12);
DV_RECORD_CHECK(offsetof(DvExtVersion, driverVersion) == 6);
DV_RECORD_CHECK(offsetof(DvExtVersion, extChipType) == 16);
DV_POINTER_RECORD_CHECK(offsetof(DvExtVersion, nchan) == 20);
DV_RECORD_CHECK(sizeof(DvCommand) == 36);
DV_RECORD_CHECK(offsetof(DvCommand, payload.msg.channel) == 8);
DV_RECORD_CHECK(offsetof(DvCommand, payload.msg.id) == 12);
DV_RECORD_CHECK(offsetof(DvCommand, payload.msg.remote) == 17);
DV_RECORD_CHECK(offsetof(DvCommand, payload.msg.dlc) == 20);
DV_RECORD_CHECK(offsetof(DvCommand, payload.msg.tid) == 21);
DV_RECORD_CHECK(offsetof(DvCommand, payload.msg.data) == 22);
DV_RECORD_CHECK(offsetof(DvCommand, payload.msg.flags) == 32);
DV_RECORD_CHECK(offsetof(DvCommand, payload.lineMode.lineMode) == 8);
DV_RECORD_CHECK(offsetof(DvCommand, payload.applyLineMode.lineParam) == 12);
DV_POINTER_RECORD_CHECK(offsetof(DvCommand, payload.reinit.chipParams2) == 12);
DV_POINTER_RECORD_CHECK(offsetof(DvCommand, payload.extReinit.chipCount) == 16);
DV_RECORD_CHECK(sizeof(DvEvent) == 38);
DV_RECORD_CHECK(offsetof(DvEvent, channel) == 8);
DV_RECORD_CHECK(offsetof(DvEvent, errorInfo) == 10);
DV_RECORD_CHECK(offsetof(DvEvent, payload.msg.id) == 12);
DV_RECORD_CHECK(offsetof(DvEvent, payload.msg.dir) == 16);
DV_RECORD_CHECK(offsetof(DvEvent, payload.msg.remote) == 17);
DV_RECORD_CHECK(offsetof(DvEvent, payload.msg.dlc) == 20);
DV_RECORD_CHECK(offsetof(DvEvent, payload.msg.data) == 22);
DV_RECORD_CHECK(offsetof(DvEvent, payload.msg.flags) == 32);
DV_RECORD_CHECK(offsetof(DvEvent, payload.chipState.rxErrCnt) == 17);
DV_RECORD_CHECK(offsetof(DvEvent, payload.statistics.ovr) == 32);
DV_RECORD_CHECK(offsetof(DvEvent, payload.statistics.load) == 36);
#undef DV_RECORD_CHECK

#endif
