// The hardware access layer: status codes, diagnostics, devices, discovery
// and the channel table, the kernel requests, and the receive ring.
// canio_ operations return 0 or -1 and leave the OS error as the thread's
// last error for canio_map_error.
#pragma once

#include <cstdint>

#include "contract/kernel_abi.h"
#include "hwaccess/rx_ring.h"
#include "platform/platform.h"
#include "vcan_status.h"

constexpr int CANIO_MAX_CHANNELS = 32;
constexpr int CANIO_PATH_SIZE = 32;
constexpr int CANIO_NAME_SIZE = 32;
// Longest deviceName whose init path "\\.\<name>.init" fits devicePath.
constexpr int CANIO_DEVICE_NAME_MAX = CANIO_PATH_SIZE - 1 - 9;

// One physical channel: a record of the channel table (each port keeps its
// own copies).
struct CanioChannel {
    PlatHandle handle;                // PLAT_INVALID_HANDLE when not open
    char devicePath[CANIO_PATH_SIZE]; // path of the last open attempt
    char deviceName[CANIO_NAME_SIZE]; // key of the table
    char channelName[CANIO_NAME_SIZE];
    uint32_t transceiverType;
    uint32_t hwIndex;
    uint32_t hwChannel;
    uint32_t hwType;
    uint32_t modeTx;
    uint32_t modeTxrq;
    uint32_t onBus;
    uint32_t infoValid;
    uint32_t chanFlag2;
    uint32_t isOpen;
    uint32_t chanFlag1;
    uint32_t chanFlag0;
    uint32_t initAccess;
    uint32_t channelVersion3;
    uint32_t firmwareVersion;
    uint32_t channelVersion2;
    uint32_t timerEligibility;
    uint32_t cardInfoExtra;
    VcanChipParams chipParams;
};

// --- error_map.cpp -------------------------------------------------------
// Status code for the calling thread's last OS error.
int canio_map_error();

// --- dbg_print.cpp -------------------------------------------------------
// printf-style line to the debugger output; keeps the thread's last error.
void dbgPrint(const char *format, ...) __attribute__((format(printf, 1, 2)));

// --- device.cpp ----------------------------------------------------------
int canio_open_channel(CanioChannel *channel, int initAccess);
int canio_close_channel(CanioChannel *channel);
int canio_detect_os();
// Part of canio_reset_state: the rule for a taken instance is unsettled.
void canio_reset_open_rule();
// The request frame: one DeviceIoControl with the buffer as input and
// output, one diagnostic line "<name>() -> %d, %d\n"; 0 or -1.
int canio_request(PlatHandle device, uint32_t code, void *buffer, uint32_t size, const char *name);
// The same call without the line, for wrappers whose line differs. Returns
// the call's result (1 or 0) and the returned-byte count.
int canio_request_quiet(PlatHandle device, uint32_t code, void *buffer, uint32_t size, uint32_t *bytesReturned);

// --- channel_table.cpp ---------------------------------------------------
extern CanioChannel canio_channels[CANIO_MAX_CHANNELS];
extern int canio_channel_count;
int canio_build_channel_list();
int canio_probe_drivers();
int canio_read_channel_info(CanioChannel *channel);
int canio_find_channel(const char *deviceName);
int canio_refresh_channel(int index);
uint32_t canio_pack_firmware_version(uint32_t major, uint32_t minor, uint32_t build);
// Returns the layer to a fresh load: no discovery list, an empty channel
// table, no build yet, the open rule unsettled. For tests and fuzz targets;
// not exported.
void canio_reset_state();

// --- requests.cpp --------------------------------------------------------
int canio_set_chip_param(PlatHandle h, uint32_t bitRate, uint32_t tseg1, uint32_t tseg2, uint32_t sjw, uint32_t sam);
int canio_set_notification_event(PlatHandle h, PlatHandle eventHandle, uint32_t level);
int canio_set_timer_rate(PlatHandle h, uint32_t rate);
int canio_set_rx_queue_size(PlatHandle h, uint32_t size);
int canio_set_channel_index(PlatHandle h, uint32_t index);
int canio_activate_channel(PlatHandle h);
int canio_deactivate_channel(PlatHandle h);
int canio_request_statistic(PlatHandle h);
int canio_request_chip_state(PlatHandle h);
int canio_reset_clock(PlatHandle h);
int canio_get_rx_queue_level(PlatHandle h); // the level, or -1
int canio_flush_rx_queue(PlatHandle h);
int canio_flush_tx_queue(PlatHandle h);
int canio_filter_range(PlatHandle h, uint32_t first, uint32_t last, uint32_t doSet);
int canio_reset_acceptance(PlatHandle h, uint32_t extended);
int canio_set_transceiver_mode(PlatHandle h, uint32_t mode, uint32_t modeParameter);
int canio_get_transceiver_info(PlatHandle h, uint32_t *type, uint32_t *status);
int canio_set_channel_mode(PlatHandle h, uint32_t tx, uint32_t txrq);
int canio_set_receive_mode(PlatHandle h, uint8_t firstMode, uint8_t secondMode);
int canio_set_output_mode(PlatHandle h, uint32_t mode);
int canio_lock_queue(PlatHandle h);
int canio_unlock_queue(PlatHandle h);
RxRing *canio_map_rx_queue(PlatHandle h); // null on failure
int canio_set_app_name(PlatHandle h, const char *name);
int canio_set_acceptance(PlatHandle h, uint32_t code, uint32_t mask);
int canio_reuse_rx_queue(PlatHandle joiningDevice, PlatHandle queueDevice);
int canio_set_clock_offset(PlatHandle targetDevice, PlatHandle referenceDevice);
