/*
 * zetmotion_drive.h: the drive profile that every zetmotion face shares: the
 * names of the axis status bits, the bits that mean "a motion is under way",
 * the alarm types, and the ranges of the arguments the library passes on.
 *
 *   #include "zetmotion.h"
 *   #include "zetmotion_drive.h"
 *
 *   uint32_t axis = 0;
 *   if (ZET_GetAxisStatus(3, 1, &axis) == RETURN_OK && (axis & ZET_AXIS_BUSY_MASK) == 0)
 *       puts("standing");
 *
 * The library passes status words and values through unchanged; the meaning of
 * the bits is the drive's. The assignment here is the one of the drives that
 * zetmotion is made for (and that its simulator models). A drive with another
 * assignment still gives the raw words.
 *
 * Header only: static inline functions and macros, nothing added to the library
 * or its export table. Valid C (C99 and later) and C++.
 */
#ifndef ZETMOTION_DRIVE_H
#define ZETMOTION_DRIVE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------- axis status bits */
/* Registers 1000-1001, as ZET_GetAxisStatus and ZET_GetAllStatus give them. */
#define ZET_AXIS_SERVO_ON      0x00000001u /* servo-on */
#define ZET_AXIS_ALARM         0x00000002u /* alarm */
#define ZET_AXIS_MOVING        0x00000004u /* moving */
#define ZET_AXIS_IN_POSITION   0x00000008u /* in-position */
#define ZET_AXIS_ORIGIN_FOUND  0x00000010u /* origin-found */
#define ZET_AXIS_PLUS_LIMIT    0x00000020u /* plus-limit */
#define ZET_AXIS_MINUS_LIMIT   0x00000040u /* minus-limit */
#define ZET_AXIS_ORIGIN_SEARCH 0x00000080u /* origin-search */
#define ZET_AXIS_TABLE_RUNNING 0x00000100u /* table-running */
#define ZET_AXIS_PUSHING       0x00000200u /* pushing */
#define ZET_AXIS_VELOCITY_MOVE 0x00000400u /* velocity-move */
#define ZET_AXIS_BIT_COUNT     11          /* bits 0 to 10 have a name */

/* The bits that say a motion is still under way: a drive with none of them set
 * stands (or decelerates no more). */
#define ZET_AXIS_BUSY_MASK                                                                  \
    (ZET_AXIS_MOVING | ZET_AXIS_ORIGIN_SEARCH | ZET_AXIS_TABLE_RUNNING | ZET_AXIS_PUSHING | \
     ZET_AXIS_VELOCITY_MOVE)

/* The name of status bit b (0 to 31), e.g. "in-position"; null for a bit
 * without a name. */
static inline const char* ZET_AxisBitName(unsigned bit) {
    switch (bit) {
    case 0: return "servo-on";
    case 1: return "alarm";
    case 2: return "moving";
    case 3: return "in-position";
    case 4: return "origin-found";
    case 5: return "plus-limit";
    case 6: return "minus-limit";
    case 7: return "origin-search";
    case 8: return "table-running";
    case 9: return "pushing";
    case 10: return "velocity-move";
    default: return 0;
    }
}

/* ---------------------------------------------------------------- alarm types */
/* The low 8 bits of register 1017 (ZET_GetAlarmType). 0 is no alarm; other
 * values are the drive's own, of which these have a name. ZET_ServoAlarmReset
 * clears an alarm; the servo must then be switched on again. */
#define ZET_ALARM_NONE            0
#define ZET_ALARM_SERVO_OFF       1 /* motion asked while the servo was off */
#define ZET_ALARM_FOLLOWING_ERROR 2 /* following error beyond its limit */
#define ZET_ALARM_LIMIT_SWITCH    3 /* a limit switch was hit during a move */

/* "servo off (motion refused)" for 1; null for a type without a name (show
 * "alarm N"); "none" for 0. */
static inline const char* ZET_AlarmName(unsigned type) {
    switch (type) {
    case ZET_ALARM_NONE: return "none";
    case ZET_ALARM_SERVO_OFF: return "servo off (motion refused)";
    case ZET_ALARM_FOLLOWING_ERROR: return "following error beyond its limit";
    case ZET_ALARM_LIMIT_SWITCH: return "limit switch hit during a move";
    default: return 0;
    }
}

/* ---------------------------------------------------------------- argument ranges */
/* The library keeps slaves 0 to 30 (ZET_AttachSlave, every drive function);
 * a drive renumbered outside them cannot be attached again. */
#define ZET_SLAVE_MIN 0
#define ZET_SLAVE_MAX 30
/* Parameter numbers travel in 8 bits (ZET_SetParameter, ZET_GetParameter,
 * ZET_GetROMParameter, ZET_Drive2SetParam). */
#define ZET_PARAMETER_MAX 255
/* Output register indexes that exist (ZET_SetIOOutput: above 8 nothing is sent). */
#define ZET_OUTPUT_INDEX_MAX 8
/* Assignment map entries travel in 8 bits, map bytes too. */
#define ZET_MAP_ENTRY_MAX 255
#define ZET_MAP_BYTE_MAX  255
/* Position-table items: item i lies at registers 10000 + 32 i, sent as a
 * 16-bit address, so items above 1734 would wrap onto other registers. */
#define ZET_TABLE_ITEM_MAX 1734
/* Firmware blocks carry at most 64 bytes (ZET_WriteFLASH). */
#define ZET_FLASH_BLOCK_MAX 64
/* Directions of ZET_MoveVelocity and ZET_MoveToLimit. */
#define ZET_DIRECTION_NEGATIVE 0
#define ZET_DIRECTION_POSITIVE 1

#ifdef __cplusplus
}
#endif

#endif /* ZETMOTION_DRIVE_H */
