/* libmodbus-bench DEVICE N WORKLOAD [BAUD]: the same workloads as zetmotion-bench
 * through libmodbus, for a side-by-side comparison in one run. */
#include <errno.h>
#include <modbus.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

/* Repeats one Modbus RTU transaction over a serial device and prints its latency percentiles, rate
   and CPU cost. main first reads 16 registers into the shared expect array, which once then
   compares its reads with, so that read has to come first. Warm-up calls also weed out unknown
   workload names. After that each call to once is timed with now_ns, and cpu_ns is sampled around
   the whole loop. */
static unsigned long long now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (unsigned long long)ts.tv_sec * 1000000000ull + (unsigned long long)ts.tv_nsec;
}

static unsigned long long cpu_ns(void) {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    /* Seconds and microseconds are summed separately and need no carry: 1.6 s user plus 0.7 s
       system is 1 s plus 1300000 us, or 2.3e9 ns. */
    return ((unsigned long long)ru.ru_utime.tv_sec + (unsigned long long)ru.ru_stime.tv_sec) * 1000000000ull +
           ((unsigned long long)ru.ru_utime.tv_usec + (unsigned long long)ru.ru_stime.tv_usec) * 1000ull;
}

static int cmp(const void* a, const void* b) {
    unsigned long long x = *(const unsigned long long*)a, y = *(const unsigned long long*)b;
    /* Compares rather than subtracts, since a 64-bit difference may not fit the int result. */
    return x < y ? -1 : x > y;
}

static modbus_t* ctx;
static uint16_t expect[16];

/* One transaction of the workload with its reply checked; 1 when good. */
static int once(const char* workload) {
    uint16_t values[16];
    static const uint16_t data[5] = {1, 2, 3, 4, 5};
    if (strcmp(workload, "read16") == 0)
        return modbus_read_registers(ctx, 1000, 16, values) == 16 && memcmp(values, expect, sizeof values) == 0;
    /* Both names run the same library call here; the 4 bytes compared are the two registers. */
    if (strcmp(workload, "read2") == 0 || strcmp(workload, "read2-api") == 0)
        return modbus_read_registers(ctx, 1000, 2, values) == 2 && memcmp(values, expect, 4) == 0;
    /* A write is judged by the returned register count alone; nothing is read back. */
    if (strcmp(workload, "write5") == 0) return modbus_write_registers(ctx, 2000, 5, data) == 5;
    return -1;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: libmodbus-bench DEVICE N read16|read2|write5 [BAUD]\n");
        return 2;
    }
    long n = strtol(argv[2], NULL, 10), i;
    const char* workload = argv[3];
    int baud = argc > 4 ? atoi(argv[4]) : 115200;
    if (n <= 0) return 2;
    ctx = modbus_new_rtu(argv[1], baud, 'N', 8, 1);
    /* The || chain stops at the first failure, so a NULL context never reaches the later calls. */
    if (ctx == NULL || modbus_set_slave(ctx, 1) != 0 || modbus_connect(ctx) != 0) {
        fprintf(stderr, "libmodbus-bench: cannot open %s\n", argv[1]);
        return 1;
    }
    if (modbus_read_registers(ctx, 1000, 16, expect) != 16) {
        fprintf(stderr, "libmodbus-bench: first read failed: %s\n", modbus_strerror(errno));
        return 1;
    }
    for (i = 0; i < 20; ++i) {
        int ok = once(workload);
        /* The -1 has to be caught before the !ok test, which would let it pass as success. The
           timed loop needs only !ok, as the name has been accepted by then. */
        if (ok < 0) {
            fprintf(stderr, "libmodbus-bench: unknown workload %s\n", workload);
            return 2;
        }
        if (!ok) {
            fprintf(stderr, "libmodbus-bench: warm-up failed: %s\n", modbus_strerror(errno));
            return 1;
        }
    }
    unsigned long long* lat = malloc(sizeof *lat * (size_t)n);
    if (lat == NULL) return 1;
    unsigned long long wall0 = now_ns(), cpu0 = cpu_ns();
    for (i = 0; i < n; ++i) {
        unsigned long long t0 = now_ns();
        int ok = once(workload);
        /* The latency covers all of once, including the name comparisons and the reply check. */
        lat[i] = now_ns() - t0;
        if (!ok) {
            fprintf(stderr, "libmodbus-bench: transaction failed: %s\n", modbus_strerror(errno));
            return 1;
        }
    }
    unsigned long long wall = now_ns() - wall0, cpu = cpu_ns() - cpu0;
    qsort(lat, (size_t)n, sizeof *lat, cmp);
    /* Percentiles take the lower rank: for n = 500, 499 * 0.50 = 249.5 picks lat[249] and 499 *
       0.99 = 494.01 picks lat[494]. */
    printf("{\"library\":\"libmodbus\",\"workload\":\"%s\",\"n\":%ld,\"tx_per_s\":%.1f,"
           "\"p50_us\":%.1f,\"p99_us\":%.1f,\"cpu_us_per_tx\":%.2f}\n",
           workload, n, (double)n / ((double)wall / 1e9), (double)lat[(size_t)((double)(n - 1) * 0.50)] / 1000.0,
           (double)lat[(size_t)((double)(n - 1) * 0.99)] / 1000.0, (double)cpu / 1000.0 / (double)n);
    free(lat);
    /* modbus_free releases the context without closing the connection, so the close comes first. */
    modbus_close(ctx);
    modbus_free(ctx);
    return 0;
}
