/*
 * connect_status: connects to the drives on a serial port and prints one status
 * snapshot of a drive.
 *
 *   connect_status DEVICE|PORT [SLAVE]
 *
 * POSIX: DEVICE is the drive bus's serial device (/dev/ttyUSB0, or the terminal
 * that `zet sim` prints); it is given to port 1. A plain number is a port number
 * instead (port n is /dev/ttyS<n-1>). Windows: PORT is n for COMn. SLAVE is the
 * drive's slave number (default 1).
 */
#include "example_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
    int32_t port, slave, found = 0, s, r;
    uint32_t inputs, outputs, axis;
    int32_t commandPos, actualPos, posError, actualVel;
    uint16_t statusWord;

    if (argc < 2) {
        fprintf(stderr, "usage: %s DEVICE|PORT [SLAVE]\n", argv[0]);
        return 2;
    }
    port = choose_port(argv[1]);
    slave = argc > 2 ? atoi(argv[2]) : 1;

    /* Opens the port and attaches every drive 0 to 30 that answers. */
    if (!ZET_Connect(port, BAUD)) {
        fprintf(stderr, "no drive answered on port %d\n", (int)port);
        return 1;
    }
    printf("drives on port %d:", (int)port);
    for (s = 0; s <= 30; ++s) {
        if (ZET_IsSlaveExist(port, s)) {
            printf(" %d", (int)s);
            ++found;
        }
    }
    printf(" (%d attached)\n", (int)found);

    /* One snapshot: all values come from the same moment. */
    r = ZET_GetAllStatus(port, slave, &inputs, &outputs, &axis, &commandPos, &actualPos, &posError,
                         &actualVel, &statusWord);
    if (r != RETURN_OK) {
        fprintf(stderr, "ZET_GetAllStatus for drive %d failed: result %d\n", (int)slave, (int)r);
        ZET_Close(port);
        return 1;
    }
    printf(
        "drive %d: axis status 0x%08lX, command %ld, actual %ld, error %ld, velocity %ld,\n"
        "  inputs 0x%08lX, outputs 0x%08lX, status word %u\n",
        (int)slave, (unsigned long)axis, (long)commandPos, (long)actualPos, (long)posError,
        (long)actualVel, (unsigned long)inputs, (unsigned long)outputs, (unsigned)statusWord);

    ZET_Close(port);
    return 0;
}
