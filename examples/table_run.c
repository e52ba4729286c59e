/*
 * table_run: writes one position-table item, reads it back, runs it and waits
 * until the drive is in position at the item's target.
 *
 *   table_run DEVICE|PORT [SLAVE [ITEM [TARGET]]]
 *
 * DEVICE|PORT as in connect_status.c. ITEM defaults to 0, TARGET to -3000.
 * The item's fields are the drive's: this drive takes the target position in
 * dw0, the velocity in dw4 and the kind of move in w12 (0: absolute).
 */
#include "example_support.h"
#include "zetmotion_drive.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define ZET_AXIS_ALARM       0x00000002u
#define ZET_AXIS_IN_POSITION 0x00000008u
#define WAIT_LIMIT_MS        30000

int main(int argc, char** argv) {
    int32_t port, slave, itemNo, target, actual = 0, r;
    uint32_t axis = 0;
    ZET_PosTableItem item, check;
    int waited;

    if (argc < 2) {
        fprintf(stderr, "usage: %s DEVICE|PORT [SLAVE [ITEM [TARGET]]]\n", argv[0]);
        return 2;
    }
    port = choose_port(argv[1]);
    slave = argc > 2 ? atoi(argv[2]) : 1;
    itemNo = argc > 3 ? atoi(argv[3]) : 0;
    target = argc > 4 ? (int32_t)atol(argv[4]) : -3000;

    if (!ZET_OpenPort(port, BAUD) || !ZET_AttachSlave(port, slave)) {
        fprintf(stderr, "drive %d on port %d is not there\n", (int)slave, (int)port);
        ZET_Close(port);
        return 1;
    }

    /* The whole item travels in one request; fields not set here are 0. */
    memset(&item, 0, sizeof item);
    item.dw0 = target;
    item.dw4 = 8000;
    item.w12 = 0;
    if ((r = ZET_PosTableWriteItem(port, slave, itemNo, &item)) != RETURN_OK)
        return fail(port, "ZET_PosTableWriteItem", r);
    if ((r = ZET_PosTableReadItem(port, slave, itemNo, &check)) != RETURN_OK)
        return fail(port, "ZET_PosTableReadItem", r);
    if (memcmp(&item, &check, sizeof item) != 0) {
        fprintf(stderr, "item %d reads back different from what was written\n", (int)itemNo);
        ZET_Close(port);
        return 1;
    }
    printf("item %d written: target %ld, velocity %ld\n", (int)itemNo, (long)check.dw0,
           (long)check.dw4);

    if ((r = ZET_ServoEnable(port, slave, 1)) != RETURN_OK) return fail(port, "ZET_ServoEnable", r);
    if ((r = ZET_PosTableRunItem(port, slave, itemNo)) != RETURN_OK)
        return fail(port, "ZET_PosTableRunItem", r);
    for (waited = 0; waited < WAIT_LIMIT_MS; waited += 50) {
        if ((r = ZET_GetAxisStatus(port, slave, &axis)) != RETURN_OK)
            return fail(port, "ZET_GetAxisStatus", r);
        if ((r = ZET_GetActualPos(port, slave, &actual)) != RETURN_OK)
            return fail(port, "ZET_GetActualPos", r);
        if (axis & ZET_AXIS_ALARM) {
            fprintf(stderr, "drive %d raised an alarm at %ld\n", (int)slave, (long)actual);
            ZET_Close(port);
            return 1;
        }
        if ((axis & ZET_AXIS_IN_POSITION) && actual == target) break;
        pause_ms(50);
    }
    if (waited >= WAIT_LIMIT_MS) {
        fprintf(stderr, "item %d did not end in position (at %ld)\n", (int)itemNo, (long)actual);
        ZET_MoveStop(port, slave);
        ZET_Close(port);
        return 1;
    }
    printf("item %d done: drive %d in position at %ld\n", (int)itemNo, (int)slave, (long)actual);
    ZET_Close(port);
    return 0;
}
