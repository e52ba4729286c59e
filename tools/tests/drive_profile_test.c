/* zetmotion_drive.h from C99 and from C++ (drive_profile_test.cpp builds this file as C++): every
 * named bit has a name, the busy mask holds only named bits, and the alarm
 * names and ranges are what the header promises. Built with warnings as
 * errors, so the header stays valid in both languages. */
#include <stdio.h>
#include <string.h>

#include "zetmotion.h"
#include "zetmotion_drive.h"

int main(void) {
    static const uint32_t bits[] = {
        ZET_AXIS_SERVO_ON,      ZET_AXIS_ALARM,      ZET_AXIS_MOVING,       ZET_AXIS_IN_POSITION,
        ZET_AXIS_ORIGIN_FOUND,  ZET_AXIS_PLUS_LIMIT, ZET_AXIS_MINUS_LIMIT,  ZET_AXIS_ORIGIN_SEARCH,
        ZET_AXIS_TABLE_RUNNING, ZET_AXIS_PUSHING,    ZET_AXIS_VELOCITY_MOVE};
    const unsigned n = (unsigned)(sizeof bits / sizeof bits[0]);
    unsigned b;
    uint32_t named = 0;
    int failures = 0;
    if (n != ZET_AXIS_BIT_COUNT) {
        printf("%u bits, but ZET_AXIS_BIT_COUNT is %d\n", n, ZET_AXIS_BIT_COUNT);
        ++failures;
    }
    for (b = 0; b < 32; ++b) {
        const int has = ZET_AxisBitName(b) != 0;
        if (has != (b < n) || (b < n && bits[b] != (1u << b))) {
            printf("bit %u: name and constant disagree\n", b);
            ++failures;
        }
        if (has) named |= 1u << b;
    }
    if ((ZET_AXIS_BUSY_MASK & ~named) != 0 ||
        (ZET_AXIS_BUSY_MASK & (ZET_AXIS_SERVO_ON | ZET_AXIS_IN_POSITION)) != 0) {
        printf("the busy mask 0x%08lX holds a bit it should not\n",
               (unsigned long)ZET_AXIS_BUSY_MASK);
        ++failures;
    }
    if (strcmp(ZET_AlarmName(ZET_ALARM_NONE), "none") != 0 ||
        ZET_AlarmName(ZET_ALARM_SERVO_OFF) == 0 || ZET_AlarmName(200) != 0) {
        printf("alarm names are not as documented\n");
        ++failures;
    }
    if (ZET_SLAVE_MIN != 0 || ZET_SLAVE_MAX != 30 ||
        ZET_PARAMETER_MAX !=
            255 || /* the last item's 32 registers end below 65536, the next one's would not */
        10000 + ZET_TABLE_ITEM_MAX * 32 + 31 > 65535 ||
        10000 + (ZET_TABLE_ITEM_MAX + 1) * 32 + 31 <= 65535) {
        printf("a range is not as documented\n");
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
