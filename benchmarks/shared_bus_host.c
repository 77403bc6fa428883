/* One of the two hosts of the shared-bus benchmark: a program of the
 * library and nothing else, on the bench that MIRVAK_PELLOX_BENCH gives it
 * (a server's bus). It sends FRAMES frames with identifier OWN and takes
 * the FRAMES frames that the other host sends with identifier PEER, each
 * with its number (bytes 0-3) and the moment it went to ncdTransmit (bytes
 * 4-7, microseconds of CLOCK_MONOTONIC, which every process shares), low
 * byte first.
 *
 * Its own frames are not echoed back to it (ncdSetChannelMode), and it takes
 * every event that waits before it sends more, so that its queue holds only
 * the other's frames and they do not wait behind its own.
 *
 * A sender must not outrun its readers: nothing on the way would hold it
 * back, and a bus drops what a reader does not take in time. So it keeps at
 * most WINDOW frames ahead of what it has received of the other host's,
 * and, with CREDITS, of what the listener on the server's bus says it has
 * seen: frames with identifier 7FF whose bytes 0-3 count the frames of both
 * hosts it got.
 *
 * usage: shared_bus_host OWN PEER FRAMES WINDOW CREDITS     (OWN, PEER hex)
 * It prints "joined" once its port is on the bus and starts at a line on
 * its standard input; it prints "progress R" (frames received) every second,
 * and at the end
 *   result received R lost L duplicated D reordered O start S end E
 *   latency US COUNT            (one line per microsecond seen)
 *   end
 * with S and E the moments of its start and of its last frame, sent or
 * taken. It gives up after five seconds without progress. */
#define _POSIX_C_SOURCE 200809L /* clock_gettime in strict C */

#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include "mirvak_pellox.h"

#define CREDIT_ID 0x7FF
#define QUEUE_EVENTS 65536
#define BATCH 256
#define LATENCY_US 1000000 /* the histogram's reach: a second */
#define STALL_US 5000000

static uint32_t latency[LATENCY_US + 1];

static uint64_t monotonicUs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000000u + (uint64_t)t.tv_nsec / 1000u;
}

static uint32_t le32(const uint8_t *b)
{
    return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

static void putLe32(uint8_t *b, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[i] = (uint8_t)(v >> (8 * i));
}

struct Peer {
    uint32_t frames;
    uint8_t *seen;
    uint32_t distinct, duplicated, reordered, highest;
    uint32_t credit; /* the listener's count */
};

static void countFrame(struct Peer *p, uint32_t peerId, const VcanEvent *e, uint64_t arrivalUs)
{
    const VcanMessage *m = &e->payload.msg;
    if (e->tag != VCAN_RX_MSG || (m->flags & (VCAN_TX | VCAN_TXRQ)) || m->dlc < 4)
        return;
    if (m->id == CREDIT_ID) {
        p->credit = le32(m->data);
        return;
    }
    if (m->id != peerId || m->dlc != 8)
        return;
    const uint32_t n = le32(m->data);
    const uint32_t us = (uint32_t)arrivalUs - le32(m->data + 4);
    latency[us < LATENCY_US ? us : LATENCY_US]++;
    if (n >= p->frames || p->seen[n]) {
        p->duplicated++;
        return;
    }
    p->seen[n] = 1;
    if (p->distinct++ > 0 && n < p->highest)
        p->reordered++;
    if (n > p->highest)
        p->highest = n;
}

int main(int argc, char **argv)
{
    if (argc != 6) {
        fprintf(stderr, "usage: shared_bus_host OWN PEER FRAMES WINDOW CREDITS\n");
        return 2;
    }
    const uint32_t own = (uint32_t)strtoul(argv[1], NULL, 16), peerId = (uint32_t)strtoul(argv[2], NULL, 16);
    const uint32_t frames = (uint32_t)strtoul(argv[3], NULL, 10), window = (uint32_t)strtoul(argv[4], NULL, 10);
    const int credits = atoi(argv[5]);
    struct Peer peer = {frames, calloc(frames ? frames : 1, 1), 0, 0, 0, 0, 0};

    int32_t port = -1;
    uint32_t granted = 0;
    const int fd = eventfd(0, EFD_NONBLOCK);
    void *handle = (void *)(intptr_t)fd;
    if (!peer.seen || fd < 0 || ncdOpenDriver() != VSUCCESS ||
        ncdOpenPort(&port, "shared_bus_host", 0x1, 0, &granted, QUEUE_EVENTS) != VSUCCESS ||
        ncdSetChannelMode(port, 0x1, 0, 0) != VSUCCESS || ncdSetNotification(port, &handle, 1) != VSUCCESS ||
        ncdActivateChannel(port, 0x1) != VSUCCESS) {
        fprintf(stderr, "shared_bus_host: no port on the first channel\n");
        return 1;
    }
    printf("joined\n");
    fflush(stdout);
    char line[16];
    if (!fgets(line, sizeof line, stdin))
        return 1;

    const uint64_t startUs = monotonicUs();
    uint64_t lastUs = startUs, progressUs = startUs, toldUs = startUs;
    uint32_t sent = 0;
    VcanEvent batch[BATCH];
    while ((sent < frames || peer.distinct < frames) && monotonicUs() - progressUs < STALL_US) {
        int moved = 0;
        /* Each host's share of what the listener has seen is about half. */
        while (sent < frames && sent < peer.distinct + window && (!credits || sent < peer.credit / 2 + window)) {
            VcanEvent e;
            memset(&e, 0, sizeof e);
            e.tag = VCAN_TX_MSG;
            e.payload.msg.id = own;
            e.payload.msg.dlc = 8;
            putLe32(e.payload.msg.data, sent);
            putLe32(e.payload.msg.data + 4, (uint32_t)monotonicUs());
            const NcdStatus status = ncdTransmit(port, 0x1, &e);
            if (status == VERR_QUEUE_IS_FULL)
                break;
            if (status != VSUCCESS) {
                fprintf(stderr, "shared_bus_host: ncdTransmit: %s\n", ncdGetErrorString(status));
                return 1;
            }
            sent++;
            moved = 1;
        }
        for (;;) {
            int32_t count = BATCH;
            const NcdStatus status = ncdReceive(port, 0, 0, &count, batch);
            if (status == VERR_QUEUE_IS_EMPTY)
                break;
            if (status != VSUCCESS) {
                fprintf(stderr, "shared_bus_host: ncdReceive: %s\n", ncdGetErrorString(status));
                return 1;
            }
            const uint64_t arrivalUs = monotonicUs();
            for (int32_t i = 0; i < count; i++)
                countFrame(&peer, peerId, &batch[i], arrivalUs);
            moved = 1;
        }
        if (moved) {
            lastUs = progressUs = monotonicUs();
            if (lastUs - toldUs >= 1000000) {
                printf("progress %u\n", peer.distinct);
                fflush(stdout);
                toldUs = lastUs;
            }
            continue;
        }
        /* Nothing to do until events come (or, with a full transmit queue,
         * a moment passes). */
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 1) == 1) {
            uint64_t signals;
            if (read(fd, &signals, sizeof signals) < 0) {
                /* another wake-up took it */
            }
        }
    }

    if (peer.distinct < frames) {
        uint32_t first = 0;
        while (first < frames && peer.seen[first])
            first++;
        fprintf(stderr, "shared_bus_host: %u of the %u frames %X missing, the first number %u; %u of its own sent\n",
                frames - peer.distinct, frames, (unsigned)peerId, first, sent);
    }
    printf("result received %u lost %u duplicated %u reordered %u start %llu end %llu\n", peer.distinct,
           frames - peer.distinct, peer.duplicated, peer.reordered, (unsigned long long)startUs,
           (unsigned long long)lastUs);
    for (uint32_t us = 0; us <= LATENCY_US; us++)
        if (latency[us])
            printf("latency %u %u\n", us, latency[us]);
    printf("end\n");
    fflush(stdout);
    ncdClosePort(port);
    ncdCloseDriver();
    close(fd);
    free(peer.seen);
    return peer.distinct == frames && sent == frames ? 0 : 1;
}
