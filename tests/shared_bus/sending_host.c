/* A host written for the library and nothing else, as the README's worked
 * example runs it: it sends COUNT frames with identifier 100 (the counter in
 * the data, low byte first) on the first channel, one a millisecond, then
 * waits up to three seconds for a frame of another node with identifier
 * ANSWER and prints it.
 *
 * usage: sending_host COUNT [ANSWER]      (ANSWER hexadecimal)
 * Exit status 0 when all went out (and the answer came), else 1. */
#define _POSIX_C_SOURCE 200809L /* nanosleep, in strict C as well */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mirvak_pellox.h"

#ifdef _WIN32
#include <windows.h>
static void nap(void) { Sleep(1); }
#else
#include <time.h>
static void nap(void)
{
    const struct timespec t = {0, 1000000};
    nanosleep(&t, NULL);
}
#endif

static int sendAll(int32_t port, unsigned long count)
{
    for (unsigned long n = 0; n < count; n++) {
        VcanEvent event;
        memset(&event, 0, sizeof event);
        event.tag = VCAN_TX_MSG;
        event.payload.msg.id = 0x100;
        event.payload.msg.dlc = 8;
        for (int b = 0; b < 8; b++)
            event.payload.msg.data[b] = (uint8_t)((uint64_t)n >> (8 * b));
        NcdStatus status;
        while ((status = ncdTransmit(port, 0x1, &event)) == VERR_QUEUE_IS_FULL)
            nap();
        if (status != VSUCCESS) {
            printf("ncdTransmit: %s\n", ncdGetErrorString(status));
            return 0;
        }
        nap();
    }
    printf("sent %lu frames\n", count);
    return 1;
}

static int answerArrives(int32_t port, uint32_t id)
{
    for (int round = 0; round < 3000; round++) {
        VcanEvent event;
        int32_t count = 1;
        if (ncdReceive(port, 0, 0, &count, &event) != VSUCCESS || count != 1) {
            nap();
            continue;
        }
        const VcanMessage *m = &event.payload.msg;
        if (event.tag == VCAN_RX_MSG && !(m->flags & VCAN_TX) && m->id == id) {
            printf("answer %03X [%u]", (unsigned)id, (unsigned)m->dlc);
            for (int b = 0; b < m->dlc && b < 8; b++)
                printf(" %02X", m->data[b]);
            printf("\n");
            return 1;
        }
    }
    printf("no answer %03X\n", (unsigned)id);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: sending_host COUNT [ANSWER]\n");
        return 2;
    }
    int32_t port = -1;
    uint32_t granted = 0;
    if (ncdOpenDriver() != VSUCCESS || ncdOpenPort(&port, "sending_host", 0x1, 0, &granted, 1024) != VSUCCESS ||
        ncdActivateChannel(port, 0x1) != VSUCCESS) {
        printf("no port on the first channel\n");
        return 1;
    }
    int ok = sendAll(port, strtoul(argv[1], NULL, 10));
    if (ok && argc > 2)
        ok = answerArrives(port, (uint32_t)strtoul(argv[2], NULL, 16));
    ncdClosePort(port);
    ncdCloseDriver();
    return ok ? 0 : 1;
}
