/* A host written for the library and nothing else: it includes only the
 * public header and never calls the simulated driver's control API. It
 * counts the channels it finds and, when asked, waits up to two seconds for
 * a frame of another node on the first channel, as a program written for
 * hardware would.
 *
 * usage: unmodified_host CHANNELS [ID]
 * Exit status 0 when it found CHANNELS channels (and a frame with
 * identifier ID, hexadecimal), else 1. */
#define _POSIX_C_SOURCE 200809L /* nanosleep, in strict C as well */

#include <stdio.h>
#include <stdlib.h>

#include "mirvak_pellox.h"

#ifdef _WIN32
#include <windows.h>
static void nap(void) { Sleep(5); }
#else
#include <time.h>
static void nap(void)
{
    const struct timespec t = {0, 5000000};
    nanosleep(&t, NULL);
}
#endif

/* Whether a message with identifier `id` reaches channel index 0 in time. */
static int frameArrives(uint32_t id)
{
    int32_t port = -1;
    uint32_t granted = 0;
    int seen = 0;
    if (ncdOpenPort(&port, "unmodified", 0x1, 0, &granted, 256) != VSUCCESS ||
        ncdActivateChannel(port, 0x1) != VSUCCESS) {
        printf("no port on the first channel\n");
        return 0;
    }
    for (int round = 0; round < 400 && !seen; round++) {
        VcanEvent event;
        int32_t count = 1;
        if (ncdReceive(port, 0, 0, &count, &event) == VSUCCESS && count == 1)
            seen = event.tag == VCAN_RX_MSG && event.payload.msg.id == id;
        else
            nap();
    }
    ncdClosePort(port);
    printf(seen ? "a frame %03X arrived\n" : "no frame %03X arrived\n", (unsigned)id);
    return seen;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: unmodified_host CHANNELS [ID]\n");
        return 2;
    }
    int32_t count = -1;
    if (ncdOpenDriver() != VSUCCESS || ncdGetDriverConfig(&count, NULL) != VSUCCESS) {
        printf("the driver does not open\n");
        return 1;
    }
    printf("%d channels\n", (int)count);
    int ok = count == atoi(argv[1]);
    if (ok && argc > 2)
        ok = frameArrives((uint32_t)strtoul(argv[2], NULL, 16));
    ncdCloseDriver();
    return ok ? 0 : 1;
}
