/* What both examples need besides the library: an event to wait on, a look
 * at the keyboard, and (only when the library is the one built on the
 * simulated kernel driver) a bench of virtual cards to run on. A host of real
 * hardware needs none of the bench part. */
#ifndef EXAMPLE_SUPPORT_H
#define EXAMPLE_SUPPORT_H

/* Included first: select is POSIX, beyond plain C99. */
#if !defined(_WIN32) && !defined(_POSIX_C_SOURCE)
#define _POSIX_C_SOURCE 200112L
#endif

#if defined(_WIN32)
#include <windows.h>
#include <conio.h>
#include <io.h>
#include <stdio.h>
#else
#include <stdint.h>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <unistd.h>
#include "simdrv.h" /* the .so always carries the simulated driver */
#endif

/* What the program waits on while no event waits, instead of polling: the
 * library signals it when events come (ncdSetNotification,
 * dvPassEventHandle). On Windows an event; on Linux an eventfd of the
 * program's own, handed over cast to the handle type. Null when none can be
 * made. */
static void *wake_up_new(void)
{
#if defined(_WIN32)
    return CreateEventA(NULL, FALSE, FALSE, NULL);
#else
    int fd = eventfd(0, EFD_NONBLOCK);
    return fd < 0 ? NULL : (void *)(intptr_t)fd;
#endif
}

static void wake_up_close(void *wake)
{
#if defined(_WIN32)
    CloseHandle(wake);
#else
    close((int)(intptr_t)wake);
#endif
}

/* Waits until the library signals `wake`, or `ms` milliseconds pass; 1 when
 * it was signalled. */
static int wake_up_wait(void *wake, unsigned ms)
{
#if defined(_WIN32)
    return WaitForSingleObject(wake, ms) == WAIT_OBJECT_0;
#else
    int fd = (int)(intptr_t)wake;
    fd_set in;
    struct timeval limit;
    uint64_t count;
    limit.tv_sec = ms / 1000;
    limit.tv_usec = (long)(ms % 1000) * 1000L;
    FD_ZERO(&in);
    FD_SET(fd, &in);
    if (select(fd + 1, &in, NULL, NULL, &limit) != 1)
        return 0;
    /* Read, so that the next wait waits for new events. */
    return read(fd, &count, sizeof count) == (ssize_t)sizeof count;
#endif
}

/* 1 once the user has pressed Enter (any key on Windows); never when the
 * input is not a terminal, so that a script can run the examples. */
static int key_pressed(void)
{
#if defined(_WIN32)
    if (!_isatty(_fileno(stdin)) || !_kbhit())
        return 0;
    _getch();
    return 1;
#else
    fd_set in;
    struct timeval now = {0, 0};
    if (!isatty(STDIN_FILENO))
        return 0;
    FD_ZERO(&in);
    FD_SET(STDIN_FILENO, &in);
    return select(STDIN_FILENO + 1, &in, NULL, NULL, &now) > 0;
#endif
}

#if defined(_WIN32)
/* A function of the simulated driver's control API in the loaded DLL, or null
 * when the DLL is the one of real hardware. */
typedef void (*SimFn)(void);
static SimFn sim_function(const char *name)
{
    HMODULE dll = GetModuleHandleA("mirvak_pellox.dll");
    return dll ? (SimFn)GetProcAddress(dll, name) : NULL;
}
#endif

/* On the simulated driver: a fresh default bench (driver MVKA, cards 0 and 1
 * of two channels each, hardware type 59, all four channels on one bus), with
 * its clock in real time so that timers tick as they do on hardware. Returns
 * 1 when the library is the simulated one, 0 for real hardware. On Windows the
 * control API is looked up in the loaded DLL, so one program runs on either
 * DLL. */
static int sim_bench_open(void)
{
#if defined(_WIN32)
    SimFn reset = sim_function("simdrv_reset");
    SimFn load = sim_function("simdrv_load_default_bench");
    SimFn realtime = sim_function("simdrv_set_realtime");
    if (!reset || !load || !realtime)
        return 0;
    reset();
    load();
    ((int (*)(int))realtime)(1);
#else
    simdrv_reset();
    simdrv_load_default_bench();
    simdrv_set_realtime(1);
#endif
    return 1;
}

/* Stops the bench's clock thread before the program ends. */
static void sim_bench_close(void)
{
#if defined(_WIN32)
    SimFn realtime = sim_function("simdrv_set_realtime");
    if (realtime)
        ((int (*)(int))realtime)(0);
#else
    simdrv_set_realtime(0);
#endif
}

#endif
