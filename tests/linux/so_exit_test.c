/* A Linux host of the shared library that ends with exit() while things are
 * still open. Each state runs in a child process of its own that loads the
 * library with dlopen, gets to that state and calls exit(0); the child must
 * end with status 0, whatever the library, the simulated driver and the
 * host still hold and in whichever order their teardown runs.
 *
 * usage: so_exit_test <path of libmirvak_pellox.so> */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ncd.h"
#include "simdrv.h"

enum State {
    LOADED,        /* dlopen only */
    DRIVER_OPEN,   /* ncdOpenDriver */
    PORT_OPEN,     /* a port over two channels, on the bus, a frame sent */
    REALTIME,      /* the same with the driver's producer thread running */
    CLOSED_LATE,   /* the host closes port and driver in an exit handler set before the load */
    CLOSED_EARLY,  /* ... in one set after the port was opened */
    BENCH_AT_LOAD, /* no control call: the port open on the bench at load, in real time */
    NO_BENCH,      /* no control call, and the bench at load names a missing file: the driver open */
    STATE_COUNT
};
static const char *const NAMES[STATE_COUNT] = {"loaded",
                                               "driver open",
                                               "port over two channels open",
                                               "real-time producer running",
                                               "closed in an exit handler set before the load",
                                               "closed in an exit handler set after the open",
                                               "port open on the bench at load",
                                               "driver open without a bench at load"};

static void *library;
static int32_t port = -1;

static void *symbol(const char *name)
{
    void *address = dlsym(library, name);
    if (!address) {
        fprintf(stderr, "no %s in the library\n", name);
        _exit(3);
    }
    return address;
}
#define CALL(fn) ((__typeof__(fn) *)symbol(#fn))

static void closeAtExit(void)
{
    if (port < 0)
        return;
    CALL(ncdClosePort)(port);
    CALL(ncdCloseDriver)();
}

static void child(const char *path, enum State state)
{
    /* Exit handlers run in the reverse order of their setting: this one
     * after everything the library set up for the exit, the other before. */
    if (state == CLOSED_LATE)
        atexit(closeAtExit);
    if (state == NO_BENCH)
        setenv("MIRVAK_PELLOX_BENCH", "/nonexistent/so_exit.bench", 1);
    library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "%s\n", dlerror());
        _exit(3);
    }
    if (state == LOADED)
        exit(0);
    if (state != BENCH_AT_LOAD && state != NO_BENCH) {
        CALL(simdrv_reset)();
        CALL(simdrv_load_default_bench)();
    }
    if (state == REALTIME) {
        static const uint8_t data[2] = {0x0A, 0x0B};
        CALL(simdrv_set_realtime)(1);
        CALL(simdrv_add_periodic_frame)(0, 0x123, 0, 2, data, 100);
    }
    int32_t count = 0;
    if (CALL(ncdOpenDriver)() != VSUCCESS || CALL(ncdGetDriverConfig)(&count, NULL) != VSUCCESS ||
        count != (state == NO_BENCH ? 0 : 4))
        _exit(4);
    if (state == DRIVER_OPEN || state == NO_BENCH)
        exit(0);
    uint32_t granted = 0;
    if (CALL(ncdOpenPort)(&port, "exit", 0x3, 0x3, &granted, 256) != VSUCCESS ||
        CALL(ncdSetChannelBitrate)(port, 0x3, 500000) != VSUCCESS || CALL(ncdActivateChannel)(port, 0x3) != VSUCCESS)
        _exit(5);
    VcanEvent frame;
    memset(&frame, 0, sizeof frame);
    frame.tag = VCAN_TX_MSG;
    frame.payload.msg.id = 0x7FF;
    CALL(ncdTransmit)(port, 0x1, &frame);
    if (state == CLOSED_EARLY)
        atexit(closeAtExit);
    exit(0);
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: so_exit_test <libmirvak_pellox.so>\n");
        return 2;
    }
    int failures = 0;
    for (int state = 0; state < STATE_COUNT; state++) {
        fflush(stdout);
        pid_t pid = fork();
        if (pid == 0)
            child(argv[1], (enum State)state);
        int status = 0;
        int ok = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (ok)
            printf("ok   exit: %s\n", NAMES[state]);
        else if (pid > 0 && WIFSIGNALED(status))
            printf("FAIL exit: %s: signal %d\n", NAMES[state], WTERMSIG(status));
        else
            printf("FAIL exit: %s: status %d\n", NAMES[state], WEXITSTATUS(status));
        failures += !ok;
    }
    printf("%d failure(s)\n", failures);
    return failures ? 1 : 0;
}
