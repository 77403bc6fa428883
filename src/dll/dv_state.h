// The measurement interface's process-wide state and what every dv
// function shares: the application table, the status-to-dv-error rule and
// the transceiver refresh of set-up and start.
#pragma once

#include <cstdint>

#include "dv.h"
#include "hwaccess/canio.h"
#include "platform/library_local.h"

constexpr int MPX_MAX_ACHANS = 32;

// The six running totals of a channel's statistics.
struct DvStatCounters {
    uint32_t stdData;
    uint32_t extData;
    uint32_t stdRem;
    uint32_t extRem;
    uint32_t err;
    uint32_t ovr;
};

// Driver statistics as last received for one physical channel.
struct DvStatCurrent {
    uint32_t timeStamp; // of the last statistics half seen
    DvStatCounters counts;
    uint16_t load;
    uint32_t halfKept; // a half waits for its partner of the same time stamp
};

// The counters as they stood at the last report of one physical channel.
struct DvStatReported {
    DvStatCounters counts;
    uint32_t firstReport; // the next complete pair only fixes the base
};

// The statistics the interface keeps of one physical channel (channel-table
// index).
struct DvPhysChannel {
    DvStatCurrent statCurrent;
    DvStatReported statReported;
};

// Every value an event's channel byte can take: the table's entries beyond
// the channel table stay 0 (no achan), so that an event's host channel is
// one load without a test of its index.
constexpr int MPX_EVENT_CHANNEL_INDEXES = 256;

// What each of dvGetEvent and dvextGetEvent keeps between its calls.
struct DvEventReader {
    VcanEvent *current; // the event last fetched
    uint32_t overrunPending;
};

// What the interface knows of one application channel; DvAchan{} is an
// achan without assignment or physical channel.
struct DvAchan {
    uint32_t hwMask;        // channel mask of its physical channel, 0: not connected
    int32_t physIndex = -1; // channel-table index, -1: none
    uint32_t hwType;        // hardware type, card index and channel on the card of its assignment
    uint32_t hwIndex;
    uint32_t hwChannel;
    uint32_t transceiverType;
    uint32_t transceiverStatus; // 0x20: bus power present
    uint32_t txWakeup;          // its transmissions carry WAKEUP
    uint32_t txFlag2;           // its transmissions carry flag value 2
};

// One instance per process; the member initialisers are a fresh load.
struct DvState {
    int32_t dvLoaded;
    const char *appName = "Default";
    int32_t appKind; // non-zero: the channel assignment comes from the registry
    int32_t rxQueueSize = 512;
    int32_t portHandle = -1;        // -1: no port; its ring is in the port-to-ring table
    DvAchan achans[MPX_MAX_ACHANS]; // achans 0 and 1 are the classic interface's two
    uint32_t initMask;              // channels with init access on the open port
    uint32_t extMask;               // channels of the port dvextMeasureInit opened
    int32_t extChannelCount = -1;
    uint32_t timerRate;
    int32_t lastError;
    uint8_t oldFirmwareWarned;
    uint32_t accessErrorShown;
    DvPhysChannel physChannels[CANIO_MAX_CHANNELS];
    // By channel-table index: the achan that owns the physical channel + 1,
    // 0: none.
    uint32_t appChannelOfPhys[MPX_EVENT_CHANNEL_INDEXES];
    DvEventReader classicReader;
    DvEventReader extReader;
    uint32_t lineParams[4];
};

extern DvState dvState MPX_LIBRARY_LOCAL;

// Returns the state to that of a freshly loaded library.
void dvResetState();

// Closes the interface's port if one is open: portHandle -1.
void dvClosePort();

// Opens the interface's port over `mask` with init access asked for on the
// same channels, and maps its ring: a port whose ring cannot be mapped reads
// its events from its device. vcanOpenPort's result; *permission the
// channels granted init access.
int dvOpenPort(uint32_t mask, uint32_t *permission);

// lastError from the services' last status (3014 when no port is open).
void dvSetErrorFromStatus();

// A version query may go on: the driver is loaded and the record is there;
// else false with the reason in lastError (3016, then 251).
bool dvQueryMayGoOn(const void *record);

// appName, appKind and rxQueueSize by application id.
void dvSelectApplication(uint32_t appid);

// Hardware types whose transceiver information the driver reports.
bool dvHasTransceiverInfo(uint32_t hwType);

// vcanGetTransceiverInfo into transceiverType and transceiverStatus of one
// achan whose hardware type reports it; the result is not looked at.
void dvRefreshTransceiver(int achan);
// The same for every achan.
void dvRefreshTransceivers();

// The driver configuration in a buffer of its own (free it), with *count
// the entries delivered; null when it cannot be read.
VcanDriverConfig *dvReadDriverConfig(int32_t *count);

// A record dvConfigureChannel can apply: not null, chip type 527 or 1000.
bool dvChipParamsKnown(const DvChipParams *params);

// Applies one bus-parameter record to the physical channel of the mask on
// the open port; 1 or 0. A record it refuses (see dvChipParamsKnown) sets
// lastError itself: 251 for null, 9 for an unrecognised chip type. After a
// failed port operation the caller sets lastError (dvSetErrorFromStatus).
int dvConfigureChannel(uint32_t mask, const DvChipParams *params);
// dvConfigureChannel with the reason of a failure in lastError: the one a
// refused record left, else the services' status.
int dvSetUpChannel(uint32_t mask, const DvChipParams *params);
