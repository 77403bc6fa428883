/* The simulated Mirvak CAN kernel driver: an in-process stand-in for the
 * kernel drivers, answering the devices, requests, reads and writes of the
 * kernel driver contract, on a virtual CAN bench. This is its control API.
 *
 * A bench: drivers (registry entries), cards of a driver, channels of a card,
 * each channel on a virtual bus. Ids returned by the builders are small
 * non-negative integers; -1 means failure.
 *
 * The driver's own choices, where the contract leaves them open, are written
 * down here, next to the function they concern.
 */
#ifndef SIMDRV_H
#define SIMDRV_H

#include <stdint.h>

#include "vcan_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Installs the driver into the simulated platform's device namespace and
 * clears the bench (drivers, cards, registry driver list, faults, logs). */
void simdrv_reset(void);

/* ---- Bench ------------------------------------------------------------ */

/* A driver entry under the registry's driver list. Negative numbers and a
 * null driverName leave that value out of the key (the library's default
 * applies). */
void simdrv_add_driver_entry(const char *keyName, const char *driverName, int32_t maxCards,
                             int32_t timerEligibility, int32_t ignore);

/* A card of driver `driverName` with card number `cardNumber` and
 * `channelCount` channels named "<driverName><cardNumber><letter>". The
 * channels start on bus 0, with transceiver type 251, flags 0, name
 * "Channel <n>", 500 kbit/s (tseg1 4, tseg2 3, sjw 1, sam 1), and the card
 * with firmware 1.30.182. Returns the card id. */
int simdrv_add_card(const char *driverName, int32_t cardNumber, uint32_t hwType, uint32_t hwIndex,
                    int32_t channelCount);
void simdrv_set_card_versions(int card, uint32_t fwMajor, uint32_t fwMinor, uint32_t fwBuild,
                              uint32_t version2High, uint32_t version2Low, uint32_t version3, uint32_t extra);
/* Channel information of channel `ch` (0-based on the card). */
void simdrv_set_channel_info(int card, int ch, const char *name, uint32_t transceiverType,
                             uint32_t transceiverStatus, uint32_t flags);
void simdrv_set_channel_bus(int card, int ch, int bus);
/* A card that is unplugged answers no device: every open fails with file
 * not found; handles already open fail their requests with
 * ERROR_DEVICE_NOT_CONNECTED (1167). */
void simdrv_unplug_card(int card);
void simdrv_replug_card(int card);

/* The default bench of the tool: driver "MVKA" with cards 0 and 1 of two
 * channels each (hardware types 59 and 59, card indexes 0 and 1, all four
 * channels on bus 0), plus a driver entry "MVKOLD" with "ignore" 1. */
void simdrv_load_default_bench(void);

/* ---- Faults ----------------------------------------------------------- */

/* Operations a fault can hit. */
enum SimdrvOp { SIMDRV_OP_OPEN = 1, SIMDRV_OP_REQUEST = 2, SIMDRV_OP_READ = 3, SIMDRV_OP_WRITE = 4 };

/* Makes the operation fail with `osError` on devices whose path equals
 * `path` (null: every device); for requests, only request `code` (0: every
 * request). once != 0: the fault fires once and is gone; else always. */
void simdrv_inject_fault(int op, const char *path, uint32_t code, uint32_t osError, int once);
void simdrv_clear_faults(void);
/* Writes to `path` (null: all) report 0 bytes written (a full transmit
 * queue). */
void simdrv_set_tx_queue_full(const char *path, int full);
/* The 4-byte queue reference of get_rx_queue / reuse_rx_queue fails with
 * ERROR_INVALID_PARAMETER, as under a 64-bit kernel; the 8-byte form works. */
void simdrv_set_64bit_kernel(int on);

/* ---- Observation ------------------------------------------------------ */

/* Open device handles of this driver (0 after every close). */
int simdrv_open_handles(void);
/* The requests a device path received, in order: the number of entries, and
 * entry i's code and buffer bytes (copied into `buffer`, at most `size`). */
int simdrv_request_count(const char *path);
uint32_t simdrv_request_code(const char *path, int i);
uint32_t simdrv_request_bytes(const char *path, int i, void *buffer, uint32_t size);
/* Every device path opened (successfully or not), in order. */
int simdrv_open_attempts(void);
const char *simdrv_open_attempt(int i);
void simdrv_clear_logs(void);

/* ---- Platform conveniences for hosts of the shared library ------------- */

/* Echo every diagnostic line to stderr (on != 0) or stop echoing. */
void simdrv_echo_trace(int on);
/* Load / save the simulated registry from / to a text file; 1 or 0. */
int simdrv_registry_load(const char *file);
int simdrv_registry_save(const char *file);

#ifdef __cplusplus
}
#endif

#endif
