/* dv_measure: a classic measurement through the measurement driver interface.
 *
 * The classic interface has two application channels, 1 and 2, which the
 * registry assigns to physical channels for each application (a
 * configuration tool writes the assignment with ncdSetApplConfig). The
 * measurement: load the driver, tell it which application this is, set both
 * channels up at 500 kbit/s with a timer tick every 100 ms, start, transmit
 * one frame on channel 1, print the events (the frame on channel 2, its echo
 * on channel 1, timer ticks) until COUNT events, Enter, or two seconds
 * without an event, stop and shut down.
 *
 * usage: dv_measure [COUNT]       (COUNT defaults to 10)
 *
 * Every dv function returns 1 for success and 0 for failure; after a failure
 * dvError() gives the reason, one of the DV_ERR_ codes of dv.h. */
#include "example_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mirvak_pellox.h"

/* The application id this host announces: 2 is "Ostrin", whose channels the
 * registry assigns. */
#define APP_ID 2
#define APP_NAME "Ostrin"

/* Prints the result of a call, with the reason of a failure. */
static int check(const char *call, int32_t result)
{
    if (result)
        printf("%-16s -> ok\n", call);
    else
        printf("%-16s -> failed, dvError %ld\n", call, (long)dvError());
    return result != 0;
}

/* The bus parameters of one channel: 500 kbit/s from the SJA1000's bus
 * timing registers (prescaler 1, tseg1 13, tseg2 2, sjw 1), and filters that
 * let every standard and extended identifier through (mask 0). */
static void bus_params(DvChipParams *p)
{
    memset(p, 0, sizeof *p);
    p->chipType = DV_CHIP_1000;
    p->btr0 = 0x00;
    p->btr1 = 0x1C;
    p->outputMode = 1; /* normal: 0 is silent, which receives but sends nothing */
    p->txrqMode = 0;   /* no transmit-request reports, just the echo */
    p->acceptance.chip1000.acceptanceMode = DV_ACCEPT_BOTH;
}

static void print_event(const DvEvent *e)
{
    unsigned i;

    switch (e->code) {
    case DV_EVENT_MESSAGE:
        printf("  t=%lu channel %u message id=%lX dir=%s%s dlc=%u data=", (unsigned long)e->time, e->channel,
               (unsigned long)e->payload.msg.id,
               e->payload.msg.dir == DV_DIR_RECEIVED      ? "rx"
               : e->payload.msg.dir == DV_DIR_TRANSMITTED ? "tx"
                                                          : "txrq",
               e->payload.msg.remote ? " remote" : "", e->payload.msg.dlc);
        for (i = 0; i < e->payload.msg.dlc && i < VCAN_MAX_DATA_LENGTH; i++)
            printf("%02X", e->payload.msg.data[i]);
        printf(" tid=%u\n", e->payload.msg.tid);
        break;
    case DV_EVENT_ERROR_FRAME: printf("  t=%lu channel %u error frame\n", (unsigned long)e->time, e->channel); break;
    case DV_EVENT_CHIP_STATE:
        printf("  t=%lu channel %u chip state %lu, tx errors %u, rx errors %u\n", (unsigned long)e->time, e->channel,
               (unsigned long)e->payload.chipState.busState, e->payload.chipState.txErrCnt,
               e->payload.chipState.rxErrCnt);
        break;
    case DV_EVENT_STATISTICS:
        printf("  t=%lu channel %u statistics: %lu std, %lu ext, %lu errors, load %u\n", (unsigned long)e->time,
               e->channel, (unsigned long)e->payload.statistics.stdData, (unsigned long)e->payload.statistics.extData,
               (unsigned long)e->payload.statistics.err, e->payload.statistics.load);
        break;
    case DV_EVENT_TIMER: printf("  t=%lu timer\n", (unsigned long)e->time); break;
    default: printf("  t=%lu event code %lu\n", (unsigned long)e->time, (unsigned long)e->code); break;
    }
}

/* Takes events until `limit` of them, a key, or two seconds of quiet;
 * returns the number received. While none waits it sleeps on `wake`, which
 * the library signals when one comes. */
static int receive_events(void *wake, int limit)
{
    int received = 0;
    int quiet_ms = 0;

    while (received < limit && quiet_ms < 2000 && !key_pressed()) {
        DvEvent event;
        memset(&event, 0, sizeof event);
        if (dvGetEvent(&event)) {
            print_event(&event);
            received++;
            quiet_ms = 0;
        } else if (dvError() == DV_ERR_QUEUE_EMPTY) {
            if (!wake_up_wait(wake, 100))
                quiet_ms += 100;
        } else if (dvError() == DV_ERR_RX_OVERRUN || dvError() == DV_ERR_UNKNOWN_EVENT) {
            /* events were lost, or one was of a kind the interface does not
             * know: say so and go on */
            printf("  dvGetEvent -> dvError %ld\n", (long)dvError());
        } else {
            check("dvGetEvent", 0);
            break;
        }
    }
    return received;
}

int main(int argc, char **argv)
{
    int limit = argc > 1 ? atoi(argv[1]) : 10;
    int simulated;
    DvVersion version;
    DvChipParams chan1, chan2;
    DvMeasureSetup setup;
    DvCommand command;
    void *wake = NULL;
    int ok = 0;

    if (limit < 1) {
        fprintf(stderr, "usage: dv_measure [COUNT]\n");
        return 2;
    }
    simulated = sim_bench_open();
    printf("dv_measure on %s\n", simulated ? "the simulated driver's default bench" : "the Mirvak kernel drivers");

    if (dvDriverType() != DV_DRIVER_TYPE) {
        printf("dvDriverType     -> failed, dvError %ld\n", (long)dvError());
        goto done;
    }
    printf("dvDriverType     -> %d\n", DV_DRIVER_TYPE);

    if (simulated) {
        /* The bench's registry starts empty: write the assignment that a
         * configuration tool would have written, channels 1 and 2 of the
         * application on the two channels of card 0. */
        if (ncdSetApplConfig(APP_NAME, 0, 59, 0, 0) != VSUCCESS ||
            ncdSetApplConfig(APP_NAME, 1, 59, 0, 1) != VSUCCESS) {
            printf("ncdSetApplConfig failed\n");
            goto shut_down;
        }
    }

    memset(&version, 0, sizeof version);
    version.appid = APP_ID;
    if (!check("dvGetVersion", dvGetVersion(&version)))
        goto shut_down;
    printf("driver version %u\n", version.driverVersion);

    bus_params(&chan1);
    bus_params(&chan2);
    memset(&setup, 0, sizeof setup);
    setup.timerRate = 10000; /* in units of 10 us: a tick every 100 ms */
    if (!check("dvMeasureInit", dvMeasureInit(&chan1, &chan2, &setup)))
        goto shut_down;
    if (!check("dvMeasureStart", dvMeasureStart()))
        goto stop;
    /* The measurement's events wake the program from here on. */
    wake = wake_up_new();
    if (!wake || !check("dvPassEventHandle", dvPassEventHandle(wake)))
        goto stop;

    /* Transmit one frame on channel 1. */
    memset(&command, 0, sizeof command);
    command.code = DV_CMD_TRANSMIT;
    command.payload.msg.channel = 1;
    command.payload.msg.id = 0x123;
    command.payload.msg.dlc = 2;
    command.payload.msg.tid = 1;
    command.payload.msg.data[0] = 0x0A;
    command.payload.msg.data[1] = 0x0B;
    if (!check("dvPutCommand", dvPutCommand(&command)))
        goto stop;

    printf("events (Enter stops):\n");
    printf("%d event(s) received\n", receive_events(wake, limit));
    ok = 1;

stop:
    if (!check("dvMeasureStop", dvMeasureStop()))
        ok = 0;
shut_down:
    dvShutDown(); /* always 1: closes the port, the driver stays loaded */
    printf("dvShutDown       -> ok\n");
    if (wake)
        wake_up_close(wake); /* after the port: the driver signals it no more */
done:
    if (simulated)
        sim_bench_close();
    return ok ? 0 : 1;
}
