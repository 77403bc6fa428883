/* The simulated Mirvak CAN kernel driver: an in-process stand-in for the
 * kernel drivers, answering the devices, requests, reads and writes of the
 * kernel driver contract, on a virtual CAN bench. This is its control API.
 *
 * A bench: drivers (registry entries), cards of a driver, channels of a card,
 * each channel on a virtual bus. Ids returned by the builders are small
 * non-negative integers; -1 means failure. Every function is safe to call
 * while the real-time producer runs (one lock inside the driver).
 *
 * The driver's own choices, where the contract leaves them open, are written
 * down here, next to the function they concern. The general ones:
 *
 * - Devices. Per card "\\.\<driver><card>.info" (any number of openers; it
 *   answers get_card_info only). Per channel "\\.\<channel>.init" (one holder
 *   at a time; a second opener gets ERROR_ACCESS_DENIED (5) on every
 *   platform) and "\\.\<channel>.<n>", n from 2 to 127, one open handle per
 *   instance number. An instance number held by an open handle is taken: its
 *   open fails with ERROR_FILE_NOT_FOUND (2) when the platform is 95/98/Me
 *   and with ERROR_ACCESS_DENIED (5) on every other platform kind (the NT
 *   family, Win32s, other, unreadable). A missing device, a malformed path,
 *   instance 1 or an instance above 127 fail with ERROR_FILE_NOT_FOUND (2).
 *   Names compare without regard to case, as Windows device names do.
 * - Requests. A buffer of the wrong size fails with ERROR_INVALID_PARAMETER
 *   (87); requests without a buffer ignore what is passed. A code the driver
 *   does not know, and every request but get_card_info on an information
 *   device, fail with ERROR_INVALID_FUNCTION (1). Requests that return data
 *   report its size as the returned-byte count, the others 0.
 * - Init access: set_chip_param and set_output_mode change the channel for
 *   every client, and are refused with ERROR_ACCESS_DENIED (5) on a device
 *   opened without init access. Every other setting is allowed to every
 *   client.
 * - Per channel (shared by its clients): bit timing, output mode, transceiver
 *   mode, chip state and error counters, statistics, the time-stamp clock.
 *   Per client (device handle): activation, channel mode, receive mode,
 *   acceptance filters and ranges, timer rate, channel index, application
 *   name, and the receive queue it delivers into.
 * - Time stamps count in units of 10 us on the receiving channel's clock.
 *   Every channel's clock starts with an offset of its own, so that a reset
 *   or a copied offset can be seen. The 8-byte clock offset of
 *   get_clock_offset / set_clock_offset is the clock's origin on the
 *   driver's time base (microseconds, little-endian).
 * - Timer: driver rate n (set_timer_rate) delivers a VCAN_TIMER event every n ms
 *   into the client's queue, the first n ms after the request; 0 stops it.
 *   The timer runs whether or not the client is activated.
 * - Receive queues: each client has its own queue at open (256 events) until
 *   it joins another one with reuse_rx_queue. A queue of size n holds n
 *   events: its ring has n + 1 slots (slotCount), since a ring with equal
 *   indexes is empty. set_rx_queue_size accepts 1 to 1048576 (87 below,
 *   ERROR_NOT_ENOUGH_MEMORY (8) above) and empties the queue. The ring memory
 *   stays valid while any device delivers into the queue (closing the last
 *   one frees it, as a kernel unmaps a closed queue); a resize keeps the old
 *   mapping alive as long as the queue. The queue reference of get_rx_queue
 *   is 4 bytes under a 32-bit kernel and 8 bytes under a 64-bit kernel; the
 *   other size fails with 87, as does a reference that names no queue.
 * - A full queue drops the event, counts an overrun on the channel and marks
 *   VCAN_OVERRUN on the next VCAN_RX_MSG delivered into that queue (the flag means
 *   something on messages only).
 * - Notification: after set_notification_event the driver signals the event
 *   (simSignalEvent) whenever a delivery leaves at least `level` events in
 *   the ring (level 0 counts as 1), and at once when that many wait already.
 *   Signals are given after the driver's lock is released.
 * - Queue lock: while locked, events are held back (up to the queue's size;
 *   beyond that they are dropped as overruns) and reach the ring in order at
 *   unlock. flush_rx_queue empties the ring and the held events. The queue
 *   level counts the ring only.
 * - Buses: the empty bench after simdrv_reset has ideal wires: a frame
 *   written is carried at once, inside the call, to every other activated
 *   channel of its bus, whatever the output modes, bit rates and chip
 *   states, and nobody needs to acknowledge it. A bench file models the wire
 *   on every bus it does not mark `ideal`, and simdrv_set_bus_model makes a
 *   bus either; see "The bus" below for what a wire does.
 * - Transmission on an ideal wire: a 22-byte VCAN_TX_MSG write to an
 *   activated client queues the frame and the bench sends it at once,
 *   inside the call. The sender gets
 *   its VCAN_TXRQ report when its channel mode's second value (txrq) is non-zero,
 *   then its VCAN_TX echo when the first value (tx) is non-zero (default tx 1,
 *   txrq 0), both with the request's tid, id, dlc, data and its VCAN_ERROR_FRAME
 *   and VCAN_REMOTE_FRAME bits. Every other activated client on the bus (other
 *   clients of the sending channel included) receives the frame as VCAN_RX_MSG
 *   with those two flag bits only, tid 0, if its acceptance lets the
 *   identifier through; error frames pass every filter, and carry the
 *   request's id word as their type. A write to a client that is not
 *   activated fails with ERROR_NOT_READY (21); a record of another size fails
 *   with 87, of another tag with 87, and a length code above 15 with 87 on
 *   every bus. On an ideal wire a channel in bus-off takes the write (22
 *   bytes) but sends nothing and reports nothing.
 * - Acceptance: a frame passes a filter when the identifier bits that the
 *   mask marks equal those of the code ((id ^ code) & mask & 0x7FFFFFFF is
 *   0), so mask 0 lets every frame of that kind through. Bit 31 of the code
 *   or mask selects the extended filter (set_acceptance: mask at 0, code at
 *   4); an identifier with bit 31 set is an extended frame. A standard frame
 *   also passes when it lies in an added range (add filter range, ids 0 to
 *   0x7FF; remove filter range takes ids out again). Reset standard
 *   acceptance opens the standard filter (code 0, mask 0) and drops every
 *   range; reset extended acceptance opens the extended filter. A new client
 *   starts with both filters open and no ranges.
 * - Statistics: running totals per channel of every frame its bus carried
 *   while the channel had an activated client (its own transmissions
 *   included): standard/extended data and remote frames, error frames, and
 *   the overruns of its clients' queues; load is the bus's load setting
 *   (simdrv_set_bus_load) when one is set, else on a wire the bits the bus
 *   carried since the channel's previous statistics request (its creation
 *   at first) over the bus's bit rate, in hundredths of a percent (0 to
 *   10000), and 0 on an ideal wire. request_statistic answers with a
 *   VCAN_STATISTIC_STD and a VCAN_STATISTIC_EXT event with one time stamp.
 * - Chip state: request_chip_state answers with a VCAN_CHIP_STATE event of the
 *   channel's bus status and counters (VCAN_ACTIVE, 0, 0 at first). On an
 *   ideal wire, activating a client of a channel in bus-off brings the chip
 *   back to VCAN_ACTIVE, 0, 0 at once and reports nothing; on a wire it
 *   starts the recovery (see "The bus").
 * - Application names: set_app_name is refused with ERROR_ALREADY_EXISTS
 *   (183) when another client of the same channel holds the same name
 *   (compared exactly), or when a test refuses it (simdrv_refuse_app_name).
 * - Mode values of set_channel_mode, set_receive_mode, set_output_mode and
 *   set_transceiver_mode are stored and can be read back; the channel mode
 *   changes what the driver does (the echo and the VCAN_TXRQ report), and on
 *   a wire the output mode: driver value 1 is silent, any other is normal
 *   (the library's output mode 0 reaches the driver as 1). Every channel
 *   starts at 0, normal.
 * - An unplugged card answers no open (2); its handles already open fail
 *   every request, read and write with ERROR_DEVICE_NOT_CONNECTED (1167),
 *   also after the card is plugged back in. simdrv_reset does the same to
 *   every handle still open.
 */
#ifndef MIRVAK_PELLOX_SIMDRV_H
#define MIRVAK_PELLOX_SIMDRV_H

#include <stdint.h>

#include "vcan_callconv.h"
#include "vcan_records.h"

#define SIMDRV_API VCANEXPORT

#ifdef __cplusplus
extern "C" {
#endif

/* The bench at load. A host of the shared library or of the
 * simulated-driver DLL that makes no control call still finds a bench: as
 * the library loads, the driver installs the bench that
 * simdrv_load_host_bench gives, in real time (simdrv_set_realtime and
 * simdrv_set_real_ticks). A bench that does not load leaves the driver
 * without one, and its reason goes to the debugger output and to standard
 * error as "mirvak_pellox: the bench file is not loaded: <reason>". The
 * variable names a bench file, or a socketcand server as
 * socketcand://HOST:PORT: one channel per bus the server serves (can0,
 * can1, ... as it answers open), each on a bus of its own joined to it. A host
 * that builds a bench of its own starts with simdrv_reset, as before. */
#define SIMDRV_BENCH_VARIABLE "MIRVAK_PELLOX_BENCH"

/* Installs the driver into the simulated platform's device namespace and
 * clears the bench: cards, faults, switches, logs, the virtual clock (back to
 * 1000 s), and the whole simulated registry (the driver list lives there;
 * load a saved registry after the reset). Stops the real-time producer, and
 * the tick counter is manual again. Handles still open become dead (1167). */
SIMDRV_API void simdrv_reset(void);

/* ---- Bench ------------------------------------------------------------ */

/* Every setter that names a card, a channel, a node or a hold answers 1, or
 * 0 with nothing changed when that one does not exist. */

/* A driver entry under the registry's driver list
 * "SOFTWARE\MIRVAK AB\CANDriver 1.0\Drivers\<keyName>". Negative numbers and
 * a null driverName leave that value out of the key (the library's default
 * applies). 1, or 0 for a null keyName. */
SIMDRV_API int simdrv_add_driver_entry(const char *keyName, const char *driverName, int32_t maxCards,
                                       int32_t timerEligibility, int32_t ignore);

/* A card of driver `driverName` with card number `cardNumber` and
 * `channelCount` (1 to 26) channels named "<driverName><cardNumber><letter>".
 * The channels start on bus 0, with transceiver type 251, transceiver status
 * 0x20 (bus power), flags 0, name "Channel <n>" (n counting the bench's
 * channels from 1 in the order they were added), 500 kbit/s (tseg1 4, tseg2
 * 3, sjw 1, sam 1), and the card with firmware 1.30.182, other versions and
 * the extra word 0. Returns the card id, or -1 (bad arguments, or a card of
 * that driver and number exists). */
SIMDRV_API int simdrv_add_card(const char *driverName, int32_t cardNumber, uint32_t hwType, uint32_t hwIndex,
                               int32_t channelCount);
SIMDRV_API int simdrv_set_card_versions(int card, uint32_t fwMajor, uint32_t fwMinor, uint32_t fwBuild,
                                        uint32_t version2High, uint32_t version2Low, uint32_t version3, uint32_t extra);
/* Channel information of channel `ch` (0-based on the card); a null name
 * keeps the name. */
SIMDRV_API int simdrv_set_channel_info(int card, int ch, const char *name, uint32_t transceiverType,
                                       uint32_t transceiverStatus, uint32_t flags);
SIMDRV_API int simdrv_set_channel_bus(int card, int ch, int bus);
/* A card that is unplugged answers no device: every open fails with file
 * not found; handles already open fail their requests with
 * ERROR_DEVICE_NOT_CONNECTED (1167). A replugged card starts without
 * clients; its settings and counters are as they were. */
SIMDRV_API int simdrv_unplug_card(int card);
SIMDRV_API int simdrv_replug_card(int card);
/* Number of cards and a card's device name of channel `ch`
 * ("<driver><card><letter>"), or null. */
SIMDRV_API int simdrv_card_count(void);
SIMDRV_API const char *simdrv_channel_name(int card, int ch);

/* The default bench of the tool, the bench file sim/bench/default.bench built
 * into the driver: driver "MVKA" (MaxCards 2, TimerEligibility 1) with
 * cards 0 and 1 of two channels each (hardware types 59 and 59, card indexes
 * 0 and 1, all four channels on bus 0), plus a driver entry "MVKOLD" with
 * "ignore" 1. Bus 0 is a wire with a node that acknowledges every frame;
 * no other node sends. */
SIMDRV_API void simdrv_load_default_bench(void);

/* A bench from the text of a bench file, added to the bench (usually one
 * just reset); `source` names the text in errors. Lines of a keyword and
 * fields; a word that starts with '#'
 * starts a comment; a value with blanks goes in double quotes:
 *
 *   driver NAME [key=KEY] [maxcards=N] [timers=N] [ignore=N]
 *       a registry entry (key: the sub-key, default NAME; timers: the
 *       TimerEligibility value)
 *   card DRIVER NUMBER hwtype=N hwindex=N [channels=N] [firmware=A.B.C]
 *        [bus=N]
 *       a card of a driver named above, 1 to 26 channels (default 2), all
 *       on bus N (default 0)
 *   channel DEVICE [name=TEXT] [transceiver=N] [status=N] [flags=N] [bus=N]
 *       a channel of a card above, by device name ("MVKA0a"); transceiver
 *       0 to 255
 *   node bus=N frame=FRAME every=TIME [off=TIME]
 *       another node sends FRAME ("123#0A0B", or "error" for an error frame)
 *       every TIME ("100ms", "2.5s", "250us"), the first one TIME after the
 *       load, until off= after the load; it acknowledges every frame
 *   ack [bus=N] [at=TIME] [off=TIME]
 *       a node that only acknowledges, from at= (default: the load) to off=
 *   busoff DEVICE at=TIME
 *       the channel goes bus-off TIME after the load
 *   counters DEVICE [tx=N] [rx=N] [at=TIME]
 *       the channel's error counters (0 to 255; one left out stays), at=
 *       after the load (default: at it); its state follows
 *   short [bus=N] at=TIME for=TIME
 *       the bus is shorted at= after the load, for= long
 *   bus N [ideal] [bitrate=N] [server=HOST:PORT/BUS]
 *       an ideal wire, the bus's bit rate, the server bus it joins
 *
 * Every bus the text names (by a card, channel, node, ack, short or bus
 * line) is set to the wire model (SIMDRV_BUS_WIRE) unless its bus line says
 * ideal.
 *
 * Returns 1, or 0 with nothing changed and the reason in
 * simdrv_bench_error(): "<source>, line <n>: <what is wrong>". */
SIMDRV_API int simdrv_load_bench(const char *text, const char *source);
/* The same from a bench file; `file` names it in errors, and a file that
 * cannot be read fails with "<file>: cannot be read". */
SIMDRV_API int simdrv_load_bench_file(const char *file);
/* The bench of a host that makes no control call, added to the bench: the
 * bench file that the environment variable MIRVAK_PELLOX_BENCH names, else
 * the default bench. 1, or 0 as simdrv_load_bench_file fails. */
SIMDRV_API int simdrv_load_host_bench(void);
/* Why the calling thread's last bench load failed; "" after one that
 * succeeded. Valid until the thread's next load. */
SIMDRV_API const char *simdrv_bench_error(void);

/* ---- Faults and switches ---------------------------------------------- */

/* Operations a fault can hit. */
enum SimdrvOp { SIMDRV_OP_OPEN = 1, SIMDRV_OP_REQUEST = 2, SIMDRV_OP_READ = 3, SIMDRV_OP_WRITE = 4 };

/* Makes the operation fail with `osError` on devices whose path equals
 * `path` (null: every device); for requests, only request `code` (0: every
 * request). once != 0: the fault fires once and is gone; else always. The
 * first matching fault, in the order injected, fires. A faulted request is
 * still logged. */
SIMDRV_API void simdrv_inject_fault(int op, const char *path, uint32_t code, uint32_t osError, int once);
/* The same fault with a countdown: it lets the first nth - 1 matching calls
 * through and fires at the nth (0 and 1: the next one), then once or from
 * then on. A call that a fault lets through counts down every matching
 * fault before the one that fires. */
SIMDRV_API void simdrv_inject_fault_nth(int op, const char *path, uint32_t code, uint32_t osError, uint32_t nth,
                                        int once);
SIMDRV_API void simdrv_clear_faults(void);
/* Writes to `path` (null: all) report 0 bytes written (a full transmit
 * queue); nothing is sent. */
SIMDRV_API void simdrv_set_tx_queue_full(const char *path, int full);
/* The 4-byte queue reference of get_rx_queue / reuse_rx_queue fails with
 * ERROR_INVALID_PARAMETER, as under a 64-bit kernel; the 8-byte form works. */
SIMDRV_API void simdrv_set_64bit_kernel(int on);
/* Refuses set_app_name for `name` (null: every name) with
 * ERROR_ALREADY_EXISTS (183), on = 0 stops refusing it (null: stops the
 * refusal of every name; names refused one by one stay refused). */
SIMDRV_API void simdrv_refuse_app_name(const char *name, int on);
/* on != 0: deactivate_channel reports a VCAN_CHIP_STATE with VCAN_BUSOFF (and the
 * channel's counters) to the deactivating client, as a chip that leaves the
 * bus may. Off by default. */
SIMDRV_API void simdrv_set_busoff_on_deactivate(int on);

/* ---- Observation ------------------------------------------------------ */

/* Open device handles of this driver (0 after every close). */
SIMDRV_API int simdrv_open_handles(void);
/* The driver's one log: every call its devices received, in order, of the
 * most recent 100000; opens (successful or not), requests, reads and
 * writes. */
typedef struct SimdrvCall {
    int32_t op;       /* SimdrvOp */
    uint32_t code;    /* a request's code, else 0 */
    uint32_t done;    /* 1: the call succeeded (a write: the whole record was taken) */
    const char *path; /* the device path; valid until the log is cleared */
} SimdrvCall;
SIMDRV_API int simdrv_call_count(void);
/* Entry i into *out, and its bytes (a request's input buffer, a write's
 * record) copied into `buffer` (may be null), at most `size`; the result is
 * the entry's full byte count, or -1 for a bad i or a null out. */
SIMDRV_API int32_t simdrv_call(int i, SimdrvCall *out, void *buffer, uint32_t size);
/* The same log seen by kind. The requests a device path received, in order:
 * the number of entries, and entry i's code and input buffer bytes (copied
 * into `buffer`, at most `size`; the result is the entry's full byte count,
 * 0 for a bad i). */
SIMDRV_API int simdrv_request_count(const char *path);
SIMDRV_API uint32_t simdrv_request_code(const char *path, int i);
SIMDRV_API uint32_t simdrv_request_bytes(const char *path, int i, void *buffer, uint32_t size);
/* Every device path opened (successfully or not), in order. The text stays
 * valid until the log is cleared. */
SIMDRV_API int simdrv_open_attempts(void);
SIMDRV_API const char *simdrv_open_attempt(int i);
SIMDRV_API void simdrv_clear_logs(void);

/* Driver-side state of a channel (shared by its clients). */
typedef struct SimdrvChannelState {
    uint32_t bitRate, tseg1, tseg2, sjw, sam; /* last set_chip_param */
    uint32_t outputMode;                      /* driver value of set_output_mode, 0 at first */
    uint32_t transceiverMode, transceiverParam;
    uint32_t busStatus, txErrCnt, rxErrCnt;
    uint32_t onBus;                                      /* number of activated clients */
    uint32_t clients;                                    /* open devices (init and ordinary) */
    uint32_t initHeld;                                   /* 1 while the init device is open */
    uint32_t timeStamp;                                  /* the channel's clock now, 10 us units */
    uint32_t stdData, stdRem, extData, extRem, err, ovr; /* statistics */
    int32_t bus;
} SimdrvChannelState;
/* 1 and the state, or 0 for a bad card or channel. */
SIMDRV_API int simdrv_channel_state(int card, int ch, SimdrvChannelState *out);

/* Driver-side state of one client, named by the path its device was opened
 * with. */
typedef struct SimdrvClientState {
    int32_t instance; /* 1 for the init device, else 2..127 */
    uint32_t initAccess;
    uint32_t activated;
    uint32_t channelIndex;     /* set_channel_index, 0 at first */
    uint32_t modeTx, modeTxrq; /* set_channel_mode, 1 and 0 at first */
    uint32_t receiveMode1, receiveMode2;
    uint32_t timerRate; /* driver rate: ms per VCAN_TIMER event, 0 = off */
    uint32_t stdCode, stdMask, extCode, extMask;
    uint32_t rangeIds;   /* standard identifiers let through by ranges */
    char appName[65];    /* registered name, "" when none */
    uint32_t queueId;    /* equal for clients that share one queue */
    uint32_t queueSize;  /* events the queue holds */
    uint32_t queueLevel; /* events waiting in the ring */
    uint32_t queueLocked;
    uint32_t notifyLevel; /* 0 when no notification event is set */
    uint32_t ringMapped;  /* map_rx_queue was answered on this queue */
} SimdrvClientState;
/* 1 and the state, or 0 when no open client has that path. */
SIMDRV_API int simdrv_client_state(const char *path, SimdrvClientState *out);
/* 1 when the client's acceptance lets a frame with identifier `id` (bit 31:
 * extended) through, else 0 (also for an unknown path). */
SIMDRV_API int simdrv_client_accepts(const char *path, uint32_t id);

/* ---- Time ------------------------------------------------------------- */

/* The driver's time base, in microseconds. In virtual-clock mode (the
 * default) it moves only when a test advances it; everything happens inside
 * the calls. */
SIMDRV_API uint64_t simdrv_now_us(void);
/* Moves the virtual clock on, delivering every timer tick and periodic frame
 * that falls due, in time order, each with its own time stamp. */
SIMDRV_API void simdrv_advance_us(uint64_t us);
/* Real-time mode: the time base follows the monotonic clock, and one
 * producer thread delivers timer ticks, periodic frames and the ends of
 * frames on a wire as they fall due, and sleeps in between, while the
 * library reads the rings. Returns 1, or
 * 0 when this build has no threads (the Windows build without them). */
SIMDRV_API int simdrv_set_realtime(int on);
/* Buses joined to a server's bus (the bench file's "bus N server=..." lines,
 * or MIRVAK_PELLOX_BENCH=socketcand://HOST:PORT): how many the bench has.
 * Such a bench runs in real time only: simdrv_set_realtime(0) then returns
 * 0 and simdrv_advance_us does nothing. */
SIMDRV_API int simdrv_joined_buses(void);
/* The frames a channel of the bus sent that did not reach the server (no
 * connection, or one too slow), or -1 when the bus is not joined. */
SIMDRV_API int64_t simdrv_joined_bus_dropped(int bus);
/* A stream in real-time mode: the producer thread becomes a node that sends
 * `perBus` frames on each bus of `busMask` (bus b: bit b), one bus after the
 * other in turn, as fast as it can. Frame n of bus b has identifier id + b,
 * dlc 8, n in data bytes 0-3 and ~n in bytes 4-7 (little-endian), so a
 * reader can tell a lost, repeated, reordered or torn frame. holdLevel > 0
 * holds the node back while an activated client on those buses has that many
 * events waiting (a reader that keeps up loses nothing); 0 sends regardless,
 * and a full queue overruns as usual. Returns 1, or 0 when real-time mode is
 * off, the mask is empty or a stream still runs. A new real-time start or a
 * reset ends the stream. */
SIMDRV_API int simdrv_stream_frames(uint32_t busMask, uint32_t id, uint32_t perBus, uint32_t holdLevel);
/* Frames the stream has sent so far, over all its buses. */
SIMDRV_API uint64_t simdrv_stream_sent(void);
/* A channel's current time stamp (10 us units), 0 for a bad channel. */
SIMDRV_API uint32_t simdrv_channel_time(int card, int ch);

/* ---- Traffic and injected events ---------------------------------------- */

/* A frame from another node on `bus`: delivered as VCAN_RX_MSG (flags as given,
 * without VCAN_TX and VCAN_TXRQ) to every activated client on the bus that accepts it,
 * and counted in the statistics. Returns the number of clients reached. */
SIMDRV_API int simdrv_inject_frame(int bus, uint32_t id, uint8_t flags, uint8_t dlc, const uint8_t *data);
/* An error frame on `bus` (VCAN_RX_MSG with VCAN_ERROR_FRAME and `type`), to every
 * activated client on it. Returns the number of clients reached. */
SIMDRV_API int simdrv_inject_error_frame(int bus, uint32_t type);
/* Sets a channel's chip state; report != 0 also delivers a VCAN_CHIP_STATE event
 * to each of its activated clients. */
SIMDRV_API int simdrv_set_chip_state(int card, int ch, uint8_t busStatus, uint8_t txErrCnt, uint8_t rxErrCnt,
                                     int report);
/* Bus-off: chip state VCAN_BUSOFF with txErrCnt 255, reported. */
SIMDRV_API int simdrv_inject_bus_off(int card, int ch);
/* An overrun in the queue of every client of the channel: counted, and
 * marked on the next VCAN_RX_MSG of each queue. */
SIMDRV_API int simdrv_inject_overrun(int card, int ch);
/* Puts `event` unchanged (chanIndex and timeStamp as given) into the queue
 * of every open client of the channel. */
SIMDRV_API int simdrv_inject_raw_event(int card, int ch, const VcanEvent *event);
/* Another node that sends a frame on `bus` every `periodUs` microseconds
 * (the first one period from now). Returns its id, or -1. */
SIMDRV_API int simdrv_add_periodic_frame(int bus, uint32_t id, uint8_t flags, uint8_t dlc, const uint8_t *data,
                                         uint32_t periodUs);
SIMDRV_API int simdrv_remove_periodic_frame(int node);
/* The channel goes bus-off (as simdrv_inject_bus_off) when the clock has
 * moved `delayUs` on from now. 1, or 0 for a bad channel. */
SIMDRV_API int simdrv_add_timed_bus_off(int card, int ch, uint64_t delayUs);
/* The bus load value reported in statistics (driver's scale). */
SIMDRV_API void simdrv_set_bus_load(int bus, uint16_t load);

/* ---- The bus ---------------------------------------------------------- */

/* On a wire (ISO 11898-1 fault confinement, on the virtual clock):
 *
 * - Acknowledgement: a frame goes out when another node acknowledges it: a
 *   channel on the bus (an activated client) that is not silent, not
 *   bus-off and at the bus's bit rate; a periodic node
 *   (simdrv_add_periodic_frame, a bench `node`); an acknowledging node
 *   (simdrv_add_ack_node, a bench `ack`); a bus joined to a server while it
 *   is connected. Unacknowledged, each attempt raises the transmit error
 *   counter by 8 until the channel is error passive at 128, where it stays;
 *   the frame waits, without echo, and goes as soon as a node appears. Each
 *   frame sent lowers the transmit counter by 1, each frame received the
 *   receive counter by 1 (one above 127 comes back to 127).
 * - Transmit queue: 32 frames per channel wait there, the one on the wire
 *   included; a write to a full queue takes 0 bytes. The first waiting
 *   frames of the bus's channels and other nodes go out by arbitration (the
 *   lower identifier; standard before extended, data before remote at one
 *   base identifier); a channel's own frames keep their order.
 *   flush_tx_queue drops the client's waiting frames.
 * - Time: a frame occupies the bus for its stuffed bits at the bus's rate.
 *   The VCAN_TXRQ report comes as it starts on the wire, the echo and the
 *   receptions as it ends, stamped then; frames of other nodes (injected,
 *   periodic, a joined server's) wait for the bus the same way, so an
 *   injected frame arrives once the clock has moved on by its length.
 * - States: error active (VCAN_ACTIVE), warning (VCAN_WARNING | VCAN_ACTIVE:
 *   a counter at 96 or more), error passive (VCAN_PASSIVE: either counter
 *   at 128 or more) and bus-off (VCAN_BUSOFF: the transmit counter above
 *   255; reported as 255 and 0). Each change of state reaches the channel's
 *   activated clients as a VCAN_CHIP_STATE event.
 * - Bus-off: the channel sends, receives and acknowledges nothing; its
 *   writes are still taken into its transmit queue, where they wait. An
 *   activation starts the recovery, which completes 128 x 11 bit times at
 *   the channel's bit rate later (2816 us at 500 kbit/s): the channel is
 *   then error active with counters 0 and reports it, and its waiting
 *   frames go.
 * - Silent channels (driver output mode 1) receive, and send and
 *   acknowledge nothing; their writes wait in the transmit queue until the
 *   channel is normal again.
 * - Bit rates: the bus's own (simdrv_set_bus_model, a bench `bus N
 *   bitrate=`), else the bit rate of the first channel that goes on it
 *   while no other channel is on it. A
 *   channel at another rate receives nothing, and its receive counter rises
 *   on every frame: by 8 while it is error active, as its error flag
 *   destroys the frame (the others see an error frame, their receive
 *   counters and the sender's transmit counter rise, and the frame is sent
 *   again), by 1 once it is error passive. Nothing it sends is
 *   acknowledged.
 * - Frames: identifiers are masked to 11 bits (standard) or 29 bits
 *   (extended), length codes 9 to 15 carry 8 data bytes and keep their
 *   code, remote frames carry no data bytes.
 * - Error frames of other nodes raise the receive counter of every channel
 *   that hears the bus by 1.
 * - A short: every channel on the bus sees an error frame; one with frames
 *   waiting goes bus-off, the others error passive; nothing gets through
 *   until it ends, and a recovery completes no earlier than its bit times
 *   after the end. */
enum SimdrvBusModel { SIMDRV_BUS_IDEAL = 0, SIMDRV_BUS_WIRE = 1 };
/* Frames of other nodes that a wire bus dropped: an instance of a periodic
 * node (a bench `node`) that could not start before the node's next one was
 * due, and frames beyond the 1024 that another node (an injector, a joined
 * bus's server) may have waiting for the bus. */
SIMDRV_API uint64_t simdrv_node_frames_dropped(int bus);
/* A bus's model and bit rate (0: the rate of the first channel that goes
 * on it). 1, or 0 for an unknown model. */
SIMDRV_API int simdrv_set_bus_model(int bus, int model, uint32_t bitRate);
/* A node on `bus` that sends nothing and acknowledges every frame (a
 * second interface or a bus monitor on the desk). Returns its id. */
SIMDRV_API int simdrv_add_ack_node(int bus);
SIMDRV_API int simdrv_remove_ack_node(int node);
/* Shorts the bus for `us` microseconds from now (see above). */
SIMDRV_API void simdrv_short_bus(int bus, uint64_t us);
/* A channel's error counters (transmit 0 to 256, receive 0 to 255); its
 * state follows them and a change is reported, as on a wire: 96 gives
 * warning, 128 error passive, 256 bus-off. A channel in bus-off stays so
 * until its recovery. */
SIMDRV_API int simdrv_set_error_counters(int card, int ch, uint32_t tx, uint32_t rx);

/* ---- Platform conveniences for hosts of the shared library ------------- */

/* Echo every diagnostic line to stderr (on != 0) or stop echoing. */
SIMDRV_API void simdrv_echo_trace(int on);
/* Load / save the simulated registry from / to a text file; 1 or 0. A load
 * of a malformed file changes nothing. */
SIMDRV_API int simdrv_registry_load(const char *file);
SIMDRV_API int simdrv_registry_save(const char *file);
/* Why the calling thread's last simdrv_registry_load failed: "<file>, line
 * <n>: <what is wrong>" (or "<file>: cannot be read"); "" after one that
 * succeeded. Valid until the thread's next load. */
SIMDRV_API const char *simdrv_registry_error(void);

/* ---- The simulated operating system ----------------------------------- */

/* What the library meets of the operating system beyond the driver's
 * devices: the platform kind, the tick counter, the debugger output, the
 * message boxes, other clients of a device, and a channel's bit timing as
 * the card reports it before anyone sets one. */

/* Platform kind that the version query reports (the library's entry point
 * and driver loading fail on SIMDRV_PLATFORM_UNREADABLE). It also decides
 * the error of a taken instance (see Devices above). Default NT. */
enum SimdrvPlatform {
    SIMDRV_PLATFORM_WIN32S = 0,
    SIMDRV_PLATFORM_WIN9X = 1, /* 95/98/Me */
    SIMDRV_PLATFORM_NT = 2,
    SIMDRV_PLATFORM_OTHER = 3,
    SIMDRV_PLATFORM_UNREADABLE = 4
};
/* 1, or 0 for a kind not listed (nothing changes). */
SIMDRV_API int simdrv_set_platform(int kind);

/* The tick counter (GetTickCount, milliseconds, wrapping at 2^32). It is
 * manual and starts at 100000 ms, and it is a clock of its own: it is not
 * the driver's time base, and neither moves the other, except through
 * simdrv_advance_ms. The library's channel table stays fresh for 1000 ms of
 * this counter. real != 0 makes it follow the monotonic clock instead (as
 * the tool's real-time mode wants); setting or advancing it goes back to
 * manual. */
SIMDRV_API void simdrv_set_tick_count(uint32_t ms);
SIMDRV_API void simdrv_advance_ticks(uint32_t ms);
SIMDRV_API uint32_t simdrv_tick_count(void);
SIMDRV_API void simdrv_set_real_ticks(int real);
/* Moves time for both clocks: the tick counter by `ms`, then the driver's
 * virtual clock by ms * 1000 us (simdrv_advance_us, with what falls due). */
SIMDRV_API void simdrv_advance_ms(uint32_t ms);

/* The debugger output: every line the library wrote (OutputDebugString
 * calls, one each), in order, of the most recent 100000 to 200000. Line i
 * (0 = the oldest kept) is copied into `buffer` (at most size - 1
 * characters and a terminator; null or size 0 copies nothing); the result
 * is the line's full length, or -1 for a bad i. */
SIMDRV_API int simdrv_debug_line_count(void);
SIMDRV_API int32_t simdrv_debug_line(int i, char *buffer, uint32_t size);
SIMDRV_API void simdrv_clear_debug_lines(void);

/* Message boxes the library showed, in order. They do not block: each is
 * recorded and answered at once with the answer set here (1, OK, at
 * first; the library does not look at it). simdrv_message_box copies text
 * and title as simdrv_debug_line does (either buffer may be null) and the
 * style word; 1, or 0 for a bad i. */
SIMDRV_API int simdrv_message_box_count(void);
SIMDRV_API int simdrv_message_box(int i, char *text, uint32_t textSize, char *title, uint32_t titleSize,
                                  uint32_t *style);
SIMDRV_API void simdrv_clear_message_boxes(void);
SIMDRV_API void simdrv_set_message_box_answer(int answer);

/* Another client (as another program would) opens the device `path`, for
 * example "\\.\MVKA0a.init" or "\\.\MVKA0a.2", and holds it, so that
 * the instance is taken for the library. Returns a hold id, or -1 with the
 * open's Win32 error in *error (may be null). A held device counts in
 * simdrv_open_handles until simdrv_release_device closes it; simdrv_reset
 * and unplugging make it dead (the instance is free again), and it still
 * wants its release. */
SIMDRV_API int simdrv_hold_device(const char *path, uint32_t *error);
SIMDRV_API int simdrv_release_device(int hold);

/* The bit timing a channel reports (get_chip_param, and so the library's
 * driver configuration) until a client sets one; the same values as
 * set_chip_param takes. 1, or 0 for a bad card or channel. */
SIMDRV_API int simdrv_set_channel_bit_timing(int card, int ch, uint32_t bitRate, uint32_t tseg1, uint32_t tseg2,
                                             uint32_t sjw, uint32_t sam);

#ifdef __cplusplus
}
#endif

#endif
