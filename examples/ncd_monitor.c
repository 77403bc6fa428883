/* ncd_monitor: the CAN driver library interface from start to end.
 *
 * Opens the driver, lists the CAN channels, opens one port on the first two
 * channels, sets 500 kbit/s, goes on the bus, transmits one frame on the
 * first channel and prints the events that arrive (the frame as the second
 * channel received it, and its echo on the first) until COUNT events, Enter,
 * or two seconds without an event. Then it closes everything again.
 *
 * usage: ncd_monitor [COUNT]      (COUNT defaults to 20)
 *
 * Every ncd function returns a status code; ncdGetErrorString names it. */
#include "example_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mirvak_pellox.h"

/* Prints the status of a call; returns 1 for VSUCCESS. */
static int check(const char *call, NcdStatus status)
{
    printf("%-22s -> %s\n", call, ncdGetErrorString(status));
    return status == VSUCCESS;
}

/* Lists the channels and returns the masks of the first two, or 0 when there
 * are fewer than two. */
static int list_channels(uint32_t *first, uint32_t *second)
{
    int32_t count = 0;
    VcanDriverConfig *config;
    int32_t i;

    /* First ask how many channels there are, then for the entries. */
    if (!check("ncdGetDriverConfig", ncdGetDriverConfig(&count, NULL)))
        return 0;
    config = (VcanDriverConfig *)malloc(VCAN_DRIVER_CONFIG_SIZE(count));
    if (!config)
        return 0;
    if (!check("ncdGetDriverConfig", ncdGetDriverConfig(&count, config))) {
        free(config);
        return 0;
    }

    printf("%s, version %u.%u, %ld channel(s):\n", config->driverName, config->driverVersion >> 8,
           config->driverVersion & 0xFFu, (long)count);
    for (i = 0; i < count; i++) {
        const VcanChannelConfig *c = &config->channel[i];
        printf("  index %u  mask 0x%08lX  %-12.32s hwType %u hwIndex %u hwChannel %u  %lu bit/s\n", c->channelIndex,
               (unsigned long)c->channelMask, c->channelName, c->hwType, c->hwIndex, c->hwChannel,
               (unsigned long)c->chipParams.bitRate);
    }
    if (count >= 2) {
        *first = config->channel[0].channelMask;
        *second = config->channel[1].channelMask;
    }
    free(config);
    return count >= 2;
}

/* Receives and prints events until `limit` of them, a key, or two seconds
 * of quiet; returns the number received. While none waits it sleeps on
 * `wake`, which the library signals when one comes. */
static int receive_events(int32_t port, void *wake, int limit)
{
    int received = 0;
    int quiet_ms = 0;

    while (received < limit && quiet_ms < 2000 && !key_pressed()) {
        VcanEvent events[16];
        int32_t count = (int32_t)(sizeof events / sizeof events[0]);
        int32_t i;
        NcdStatus status;

        if (count > limit - received)
            count = limit - received;
        /* ncdReceive never waits: VERR_QUEUE_IS_EMPTY just means "not yet". */
        status = ncdReceive(port, 0, 0, &count, events);
        if (status == VERR_QUEUE_IS_EMPTY) {
            if (!wake_up_wait(wake, 100))
                quiet_ms += 100;
            continue;
        }
        if (!check("ncdReceive", status))
            break;
        for (i = 0; i < count; i++)
            printf("  %s\n", ncdGetEventString(&events[i]));
        received += count;
        quiet_ms = 0;
    }
    return received;
}

int main(int argc, char **argv)
{
    int limit = argc > 1 ? atoi(argv[1]) : 20;
    int simulated;
    uint32_t first = 0, second = 0, mask, granted = 0;
    int32_t port = -1;
    VcanEvent frame;
    void *wake = NULL;
    int ok = 0;

    if (limit < 1) {
        fprintf(stderr, "usage: ncd_monitor [COUNT]\n");
        return 2;
    }
    simulated = sim_bench_open();
    printf("ncd_monitor on %s\n", simulated ? "the simulated driver's default bench" : "the Mirvak kernel drivers");

    if (!check("ncdOpenDriver", ncdOpenDriver()))
        goto done;
    if (!list_channels(&first, &second)) {
        printf("needs two CAN channels\n");
        goto close_driver;
    }

    /* One port over both channels. Init access (the fourth argument) is what
     * lets a port change the bit timing; the driver grants it to one port of
     * a channel at a time and reports the channels it granted. */
    mask = first | second;
    if (!check("ncdOpenPort", ncdOpenPort(&port, "ncd_monitor", mask, mask, &granted, 256)))
        goto close_port; /* a partly opened port still needs closing */
    printf("port %ld, init access on mask 0x%08lX\n", (long)port, (unsigned long)granted);

    if (granted != mask)
        printf("no init access on every channel: the bit timing stays as it is\n");
    else if (!check("ncdSetChannelBitrate", ncdSetChannelBitrate(port, mask, 500000)))
        goto close_port;
    if (!check("ncdActivateChannel", ncdActivateChannel(port, mask)))
        goto close_port;
    /* The port's events wake the program from here on, one at a time. */
    wake = wake_up_new();
    if (!wake || !check("ncdSetNotification", ncdSetNotification(port, &wake, 1)))
        goto deactivate;

    /* A transmit request: tag VCAN_TX_MSG, sent on the channels of the mask
     * given to ncdTransmit. Its tid comes back with the echo. */
    memset(&frame, 0, sizeof frame);
    frame.tag = VCAN_TX_MSG;
    frame.tid = 1;
    frame.payload.msg.id = 0x123;
    frame.payload.msg.dlc = 2;
    frame.payload.msg.data[0] = 0x0A;
    frame.payload.msg.data[1] = 0x0B;
    if (!check("ncdTransmit", ncdTransmit(port, first, &frame)))
        goto deactivate;

    printf("events (Enter stops):\n");
    printf("%d event(s) received\n", receive_events(port, wake, limit));
    ok = 1;

deactivate:
    if (!check("ncdDeactivateChannel", ncdDeactivateChannel(port, mask)))
        ok = 0;
close_port:
    if (port >= 0 && !check("ncdClosePort", ncdClosePort(port)))
        ok = 0;
close_driver:
    if (!check("ncdCloseDriver", ncdCloseDriver()))
        ok = 0;
    if (wake)
        wake_up_close(wake); /* after the port: the driver signals it no more */
done:
    if (simulated)
        sim_bench_close();
    return ok ? 0 : 1;
}
