/*
 * Small helpers the examples share: choosing the port from the command line,
 * reporting a failed call, and waiting a few milliseconds. Include it first: it
 * asks for the POSIX declarations before any system header is read.
 */
#ifndef ZETMOTION_EXAMPLE_SUPPORT_H
#define ZETMOTION_EXAMPLE_SUPPORT_H

#if !defined(_WIN32) && !defined(_POSIX_C_SOURCE)
#define _POSIX_C_SOURCE 200112L /* nanosleep */
#endif

#include <stdio.h>
#include <stdlib.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <time.h>
#endif

#include "zetmotion.h"

#define BAUD 115200u

/* Port number for the argument: a number, or (POSIX) a device mapped to port 1. */
static inline int32_t choose_port(const char* arg) {
    char* end = NULL;
    long n = strtol(arg, &end, 10);
    if (end != arg && *end == '\0' && n >= 0 && n <= 255) return (int32_t)n;
#if !defined(_WIN32)
    ZET_SetPortDevice(1, arg);
    return 1;
#else
    fprintf(stderr, "%s is not a port number\n", arg);
    exit(2);
#endif
}

/* Reports a failed call, closes the port and gives the exit status 1. */
static inline int fail(int32_t port, const char* what, int32_t result) {
    fprintf(stderr, "%s failed: result %d\n", what, (int)result);
    ZET_Close(port);
    return 1;
}

static inline void pause_ms(unsigned ms) {
#if defined(_WIN32)
    Sleep(ms);
#else
    struct timespec t;
    t.tv_sec = ms / 1000;
    t.tv_nsec = (long)(ms % 1000) * 1000000L;
    nanosleep(&t, NULL);
#endif
}

#endif /* ZETMOTION_EXAMPLE_SUPPORT_H */
