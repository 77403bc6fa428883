/* A Linux host that loads, uses, closes and unloads the shared library many
 * times in one process, and now and then unloads it carelessly: with a port
 * open, with a measurement running, with the driver's real-time producer
 * running, with a port open on the bench at load (no control call), and
 * after a bench at load that did not load. Every load must find a working
 * library (a port with init access over two channels, a frame sent and
 * received, a measurement set up; no channel without a bench), and
 * in the end the process holds what it held before the first load: no file
 * descriptor, thread or mapping of the library more, and memory that grew by
 * no more than a little per load.
 *
 * usage: so_reload_test <path of libmirvak_pellox.so> */
#include <dirent.h>
#include <limits.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "dv.h"
#include "ncd.h"
#include "simdrv.h"

enum { ROUNDS = 120 };

enum Leave {
    CLOSED,           /* everything closed before the unload */
    PORT_OPEN,        /* a port on the bus */
    MEASURING,        /* a measurement started, never stopped */
    PRODUCER_RUNNING, /* a port open and the driver's producer thread delivering */
    BENCH_AT_LOAD,    /* no control call: a port open on the bench at load, in real time */
    NO_BENCH,         /* no control call, and the bench at load names a missing file */
    LEAVE_COUNT
};
static const char *const LEAVE_NAMES[LEAVE_COUNT] = {"closed",
                                                     "a port open",
                                                     "a measurement running",
                                                     "the producer running",
                                                     "a port open on the bench at load",
                                                     "no bench at load"};

static void *library;
static int failures;
static int threadsBefore;

static void check(int ok, int round, const char *what)
{
    if (!ok) {
        printf("FAIL round %d: %s\n", round, what);
        failures++;
    }
}

static void *symbol(const char *name)
{
    void *address = dlsym(library, name);
    if (!address) {
        fprintf(stderr, "no %s in the library\n", name);
        exit(3);
    }
    return address;
}
#define CALL(fn) ((__typeof__(fn) *)symbol(#fn))

static int entries(const char *dir)
{
    DIR *d = opendir(dir);
    int n = 0;
    if (!d)
        return -1;
    for (struct dirent *e; (e = readdir(d));)
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

/* Lines of /proc/self/maps that name the library, or the resident set in
 * kB (VmRSS of /proc/self/status) when `path` is null. */
static long processFigure(const char *path)
{
    FILE *f = fopen(path ? "/proc/self/maps" : "/proc/self/status", "r");
    char line[4096];
    long n = 0;
    if (!f)
        return -1;
    while (fgets(line, sizeof line, f)) {
        if (path && strstr(line, path))
            n++;
        else if (!path && strncmp(line, "VmRSS:", 6) == 0)
            n = atol(line + 6);
    }
    fclose(f);
    return n;
}

/* One round's use of the library; `leave` says what stays open at the
 * unload. */
static void use(int round, enum Leave leave)
{
    int32_t count = -1;
    if (leave == NO_BENCH) {
        check(CALL(ncdOpenDriver)() == VSUCCESS && CALL(ncdGetDriverConfig)(&count, NULL) == VSUCCESS && count == 0,
              round, "the driver opens on no channel");
        check(entries("/proc/self/task") == threadsBefore, round, "no producer thread without a bench");
        return;
    }
    if (leave == BENCH_AT_LOAD) {
        check(entries("/proc/self/task") == threadsBefore + 1, round, "the bench at load runs in real time");
    } else {
        CALL(simdrv_reset)();
        CALL(simdrv_load_default_bench)();
    }
    check(CALL(ncdOpenDriver)() == VSUCCESS && CALL(ncdGetDriverConfig)(&count, NULL) == VSUCCESS && count == 4, round,
          "the driver opens on the bench's 4 channels");

    int32_t port = -1;
    uint32_t granted = 0x3;
    check(CALL(ncdOpenPort)(&port, "reload", 0x3, 0x3, &granted, 256) == VSUCCESS && granted == 0x3, round,
          "a port with init access over two channels");
    check(CALL(ncdSetChannelBitrate)(port, 0x3, 500000) == VSUCCESS && CALL(ncdActivateChannel)(port, 0x3) == VSUCCESS,
          round, "the port goes on the bus");
    VcanEvent frame;
    memset(&frame, 0, sizeof frame);
    frame.tag = VCAN_TX_MSG;
    frame.payload.msg.id = 0x123;
    VcanEvent events[4];
    int32_t got = 0;
    int ok = CALL(ncdTransmit)(port, 0x1, &frame) == VSUCCESS;
    // Both come when the frame has crossed the wire: on the virtual clock
    // once it moves on, in real time within a generous deadline.
    for (int wait = 0; ok && got < 2 && wait < 2000; wait++) {
        if (leave == BENCH_AT_LOAD)
            usleep(1000);
        else
            CALL(simdrv_advance_us)(1000);
        count = 4 - got;
        ok = CALL(ncdReceive)(port, 0, 0, &count, events + got) == VSUCCESS || count == 0;
        got += count;
    }
    check(ok && got == 2, round, "a frame and its echo");
    if (leave == PRODUCER_RUNNING) {
        static const uint8_t data[2] = {0x0A, 0x0B};
        CALL(simdrv_add_periodic_frame)(0, 0x321, 0, 2, data, 100);
        check(CALL(simdrv_set_realtime)(1) == 1 && entries("/proc/self/task") == threadsBefore + 1, round,
              "the producer thread runs");
    }
    if (leave == PORT_OPEN || leave == PRODUCER_RUNNING || leave == BENCH_AT_LOAD)
        return;
    check(CALL(ncdClosePort)(port) == VSUCCESS && CALL(ncdCloseDriver)() == VSUCCESS, round, "the port closes");

    for (uint32_t achan = 0; achan < 2; achan++)
        CALL(ncdSetApplConfig)("Lyrax", achan, 59, 0, achan);
    DvChipParams params;
    memset(&params, 0, sizeof params);
    params.chipType = DV_CHIP_1000;
    params.btr1 = 0x1C;
    params.acceptance.chip1000.acceptanceMode = DV_ACCEPT_BOTH;
    DvMeasureSetup setup = {0, 0};
    DvVersion version;
    memset(&version, 0, sizeof version);
    version.appid = 1; /* Lyrax */
    check(CALL(dvDriverType)() == DV_DRIVER_TYPE && CALL(dvGetVersion)(&version) == 1 &&
              CALL(dvMeasureInit)(&params, &params, &setup) == 1 && CALL(dvMeasureStart)() == 1,
          round, "a measurement starts");
    if (leave == MEASURING)
        return;
    check(CALL(dvMeasureStop)() == 1 && CALL(dvShutDown)() == 1 && CALL(simdrv_open_handles)() == 0, round,
          "the measurement shuts down and every device is closed");
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: so_reload_test <libmirvak_pellox.so>\n");
        return 2;
    }
    char path[4096];
    if (!realpath(argv[1], path)) {
        perror(argv[1]);
        return 2;
    }
    const int fds = entries("/proc/self/fd");
    threadsBefore = entries("/proc/self/task");
    long rssAfterFirst = 0;
    for (int round = 0; round < ROUNDS; round++) {
        const enum Leave leave = (enum Leave)(round % LEAVE_COUNT);
        if (leave == NO_BENCH)
            setenv("MIRVAK_PELLOX_BENCH", "/nonexistent/so_reload.bench", 1);
        library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        unsetenv("MIRVAK_PELLOX_BENCH");
        if (!library) {
            printf("FAIL round %d: %s\n", round, dlerror());
            return 1;
        }
        use(round, leave);
        check(dlclose(library) == 0, round, "dlclose");
        check(processFigure(path) == 0, round, "the library is unmapped");
        if (round == 0)
            rssAfterFirst = processFigure(NULL);
    }
    const long growth = processFigure(NULL) - rssAfterFirst;
    printf("%d rounds, left at the unload in turn:", ROUNDS);
    for (int leave = 0; leave < LEAVE_COUNT; leave++)
        printf("%s %s", leave ? "," : "", LEAVE_NAMES[leave]);
    printf("\n");
    printf("resident set after the first round and after the last: %ld kB more\n", growth);
    check(entries("/proc/self/fd") == fds, ROUNDS, "no file descriptor left");
    check(entries("/proc/self/task") == threadsBefore, ROUNDS, "no thread left");
#ifndef __SANITIZE_ADDRESS__ /* whose allocator keeps freed memory for a while */
    check(growth < ROUNDS * 64, ROUNDS, "memory grows by less than 64 kB a load");
#endif
    printf("%d failure(s)\n", failures);
    return failures ? 1 : 0;
}
