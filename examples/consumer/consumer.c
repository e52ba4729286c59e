/* Uses an installed zetmotion from C, built with the flags pkg-config gives:
 *   cc consumer.c $(pkg-config --cflags --libs zetmotion)
 * Exit 0 when the calls answer as they must without a drive. */
#include <stdio.h>
#include <zetmotion.h>

int main(void) {
    uint32_t status = 7;
    int32_t r = ZET_GetAxisStatus(3, 1, &status);
    if (r != RETURN_NO_PORT_OPEN || status != 7) {
        printf("ZET_GetAxisStatus gave %d (status %lu)\n", (int)r, (unsigned long)status);
        return 1;
    }
    printf("zetmotion C consumer: ok\n");
    return 0;
}
