/* zetmotion-dll-bench PORT N [BAUD]: N timed ZET_ReadDwordRegister calls through
 * zetmotion.dll, loaded by name as an application loads it, against slave 1 on
 * COM<PORT>, after a few untimed ones. Prints one JSON line in the form of
 * zetmotion-bench's, so the runner compares the two side by side. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "zetmotion.h"

/* Times an exported read call from entry to return, with the performance counter read on either
   side. main resolves the exports into typed pointers, opens the port, takes a first read as the
   expected value, warms up, and then times n reads, comparing each with that value. Latencies are
   stored in microseconds and sorted with cmp for the percentiles, while cpu_us before and after
   the loop gives the CPU cost. A failed or differing read ends the program before the JSON line is
   printed. */
typedef int32_t(ZET_CALL* OpenPortFn)(int32_t, uint32_t);
typedef void(ZET_CALL* CloseFn)(int32_t);
typedef int32_t(ZET_CALL* AttachSlaveFn)(int32_t, int32_t);
typedef int32_t(ZET_CALL* ReadDwordFn)(int32_t, int32_t, int32_t, uint32_t*);
typedef void(ZET_CALL* EnableLogFn)(int32_t);

static int cmp(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

static double cpu_us(void) {
    FILETIME created, exited, kernel, user;
    ULARGE_INTEGER k, u;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    /* Each FILETIME is a 64-bit count split into two halves; joining them in a union avoids
       casting the pointer, which could break 64-bit alignment. */
    k.LowPart = kernel.dwLowDateTime;
    k.HighPart = kernel.dwHighDateTime;
    u.LowPart = user.dwLowDateTime;
    u.HighPart = user.dwHighDateTime;
    return (double)(k.QuadPart + u.QuadPart) / 10.0; /* 100 ns units */
}

/* Reports a missing export but still returns NULL, so main can look up the whole set and name each
   missing one before it gives up. */
static FARPROC need(HMODULE dll, const char* name) {
    FARPROC f = GetProcAddress(dll, name);
    if (f == NULL) fprintf(stderr, "zetmotion-dll-bench: zetmotion.dll has no %s\n", name);
    return f;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: zetmotion-dll-bench PORT N [BAUD]\n");
        return 2;
    }
    int port = atoi(argv[1]);
    long n = strtol(argv[2], NULL, 10), i;
    uint32_t baud = argc > 3 ? (uint32_t)strtoul(argv[3], NULL, 10) : 115200;
    /* A positive n keeps the divisions by n and the percentile indices below valid. */
    if (n <= 0) return 2;

    HMODULE dll = LoadLibraryA("zetmotion.dll");
    if (dll == NULL) {
        fprintf(stderr, "zetmotion-dll-bench: cannot load zetmotion.dll (error %lu)\n", GetLastError());
        return 1;
    }
    OpenPortFn openPort = (OpenPortFn)(void*)need(dll, "ZET_OpenPort");
    CloseFn closePort = (CloseFn)(void*)need(dll, "ZET_Close");
    AttachSlaveFn attach = (AttachSlaveFn)(void*)need(dll, "ZET_AttachSlave");
    /* Decorated in the 32-bit DLL, plain in the 64-bit one. */
    ReadDwordFn readDword = (ReadDwordFn)(void*)GetProcAddress(dll, "_ZET_ReadDwordRegister@16");
    if (readDword == NULL) readDword = (ReadDwordFn)(void*)need(dll, "ZET_ReadDwordRegister");
    EnableLogFn enableLog = (EnableLogFn)(void*)need(dll, "ZET_EnableLog");
    if (!openPort || !closePort || !attach || !readDword || !enableLog) return 1;

    enableLog(0);
    /* Success is 1 for these two calls, whereas the reads below are tested against RETURN_OK. */
    if (openPort(port, baud) != 1 || attach(port, 1) != 1) {
        fprintf(stderr, "zetmotion-dll-bench: cannot open COM%d with slave 1\n", port);
        return 1;
    }
    uint32_t expect = 0, v = 0;
    /* This value is the reference for each timed read, so the register must not change during the
       run. */
    int32_t r = readDword(port, 1, 1000, &expect);
    for (i = 0; i < 20 && r == RETURN_OK; ++i) r = readDword(port, 1, 1000, &v);
    if (r != RETURN_OK) {
        fprintf(stderr, "zetmotion-dll-bench: warm-up read failed (result %d)\n", (int)r);
        return 1;
    }

    double* lat = malloc(sizeof *lat * (size_t)n);
    if (lat == NULL) return 1;
    LARGE_INTEGER freq, start, t0, t1, end;
    QueryPerformanceFrequency(&freq);
    /* For example, a 10 MHz counter gives 0.1 us per tick. */
    const double usPerTick = 1e6 / (double)freq.QuadPart;
    /* The CPU readings lie outside the start and end ticks, so their own cost does not enter the
       wall time. */
    double cpu0 = cpu_us();
    QueryPerformanceCounter(&start);
    for (i = 0; i < n; ++i) {
        QueryPerformanceCounter(&t0);
        r = readDword(port, 1, 1000, &v);
        QueryPerformanceCounter(&t1);
        lat[i] = (double)(t1.QuadPart - t0.QuadPart) * usPerTick;
        /* The check runs after t1: it adds to the total time but not to this read's latency. */
        if (r != RETURN_OK || v != expect) {
            fprintf(stderr, "zetmotion-dll-bench: read %ld failed (result %d)\n", i, (int)r);
            return 1;
        }
    }
    QueryPerformanceCounter(&end);
    double cpu = cpu_us() - cpu0;
    double seconds = (double)(end.QuadPart - start.QuadPart) / (double)freq.QuadPart;
    qsort(lat, (size_t)n, sizeof *lat, cmp);
    /* The percentile index truncates: for n = 1000, 999 * 0.99 = 989.01 picks lat[989]. */
    printf("{\"library\":\"zetmotion.dll\",\"workload\":\"read2-api\",\"n\":%ld,\"tx_per_s\":%.1f,"
           "\"p50_us\":%.1f,\"p99_us\":%.1f,\"cpu_us_per_tx\":%.2f}\n",
           n, (double)n / seconds, lat[(size_t)((double)(n - 1) * 0.50)],
           lat[(size_t)((double)(n - 1) * 0.99)], cpu / (double)n);
    free(lat);
    /* closePort points into the DLL, so it must be called before FreeLibrary. */
    closePort(port);
    FreeLibrary(dll);
    return 0;
}
