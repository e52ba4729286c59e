/*
 * move_wait: switches the servo on, moves a drive to a position and waits for
 * its in-position bit.
 *
 *   move_wait DEVICE|PORT [SLAVE [TARGET [VELOCITY]]]
 *
 * DEVICE|PORT as in connect_status.c. TARGET in counts (default 5000), VELOCITY
 * in counts per second (default 10000).
 */
#include "example_support.h"
#include "zetmotion_drive.h"

#include <stdio.h>
#include <stdlib.h>

#define WAIT_LIMIT_MS 30000

int main(int argc, char** argv) {
    int32_t port, slave, target, actual = 0, r;
    uint32_t velocity, axis = 0;
    int waited;

    if (argc < 2) {
        fprintf(stderr, "usage: %s DEVICE|PORT [SLAVE [TARGET [VELOCITY]]]\n", argv[0]);
        return 2;
    }
    port = choose_port(argv[1]);
    slave = argc > 2 ? atoi(argv[2]) : 1;
    target = argc > 3 ? (int32_t)atol(argv[3]) : 5000;
    velocity = argc > 4 ? (uint32_t)strtoul(argv[4], NULL, 10) : 10000u;

    if (!ZET_OpenPort(port, BAUD)) {
        fprintf(stderr, "port %d did not open\n", (int)port);
        return 1;
    }
    if (!ZET_AttachSlave(port, slave)) {
        fprintf(stderr, "drive %d did not answer on port %d\n", (int)slave, (int)port);
        ZET_Close(port);
        return 1;
    }

    if ((r = ZET_ServoEnable(port, slave, 1)) != RETURN_OK) return fail(port, "ZET_ServoEnable", r);
    if ((r = ZET_MoveSingleAxisAbsPos(port, slave, target, velocity)) != RETURN_OK)
        return fail(port, "ZET_MoveSingleAxisAbsPos", r);
    printf("moving drive %d to %ld at %lu counts/s\n", (int)slave, (long)target,
           (unsigned long)velocity);

    /* The command returns once the drive has taken it; the motion is watched
     * through the status. In position counts only at the target, so a flag
     * left over from before the move does not end the wait. */
    for (waited = 0; waited < WAIT_LIMIT_MS; waited += 50) {
        if ((r = ZET_GetAxisStatus(port, slave, &axis)) != RETURN_OK)
            return fail(port, "ZET_GetAxisStatus", r);
        if ((r = ZET_GetActualPos(port, slave, &actual)) != RETURN_OK)
            return fail(port, "ZET_GetActualPos", r);
        if (axis & ZET_AXIS_ALARM) {
            uint8_t alarm = 0;
            ZET_GetAlarmType(port, slave, &alarm);
            fprintf(stderr, "drive %d raised alarm %u at %ld\n", (int)slave, (unsigned)alarm,
                    (long)actual);
            ZET_Close(port);
            return 1;
        }
        if ((axis & ZET_AXIS_IN_POSITION) && actual == target) break;
        pause_ms(50);
    }
    if (waited >= WAIT_LIMIT_MS) {
        fprintf(stderr, "drive %d not in position after %d ms (at %ld)\n", (int)slave,
                WAIT_LIMIT_MS, (long)actual);
        ZET_MoveStop(port, slave);
        ZET_Close(port);
        return 1;
    }
    printf("drive %d in position at %ld (axis status 0x%08lX)\n", (int)slave, (long)actual,
           (unsigned long)axis);
    ZET_Close(port);
    return 0;
}
