"""Status words as Python values: the axis status flags, alarm texts and the
one-transaction status snapshot.

The meaning of the bits is the drive's; the library passes the words through.
The names, the busy mask and the alarm types are those of
``include/zetmotion_drive.h`` (a test reads the header and compares), the
assignment of the drives zetmotion is made for and that its simulator models. A
drive with another assignment still gives the raw value in ``int(status)``.
"""
from __future__ import annotations

import enum
from dataclasses import dataclass


class AxisStatus(enum.IntFlag):
    """Axis status flags (registers 1000-1001)."""
    NONE = 0
    SERVO_ON = 1 << 0
    ALARM = 1 << 1
    MOVING = 1 << 2
    IN_POSITION = 1 << 3
    ORIGIN_FOUND = 1 << 4
    PLUS_LIMIT = 1 << 5
    MINUS_LIMIT = 1 << 6
    ORIGIN_SEARCH = 1 << 7
    TABLE_RUNNING = 1 << 8
    PUSHING = 1 << 9
    VELOCITY_MOVE = 1 << 10

    @property
    def busy(self) -> bool:
        """A motion is under way (moving, origin search, table, push, velocity move)."""
        return bool(self & BUSY)

    def names(self) -> str:
        """'servo-on in-position', 'bit12' for bits without a name, 'none' for 0."""
        if not int(self):
            return "none"
        out = []
        for b in range(32):
            if int(self) & (1 << b):
                name = _BIT_NAMES.get(1 << b)
                out.append(name.lower().replace("_", "-") if name else f"bit{b}")
        return " ".join(out)


_BIT_NAMES = {m.value: m.name for m in AxisStatus if m.value}

BUSY = (AxisStatus.MOVING | AxisStatus.ORIGIN_SEARCH | AxisStatus.TABLE_RUNNING
        | AxisStatus.PUSHING | AxisStatus.VELOCITY_MOVE)

BIT_COUNT = 11  # bits 0 to 10 have a name

# Alarm types (register 1017, low 8 bits) that have a name; others read "alarm N".
ALARM_NONE = 0
ALARM_SERVO_OFF = 1
ALARM_FOLLOWING_ERROR = 2
ALARM_LIMIT_SWITCH = 3
ALARM_NAMES = {ALARM_NONE: "none", ALARM_SERVO_OFF: "servo off (motion refused)",
               ALARM_FOLLOWING_ERROR: "following error beyond its limit",
               ALARM_LIMIT_SWITCH: "limit switch hit during a move"}


def alarm_text(alarm: int) -> str:
    """'none' for 0, 'servo off (motion refused)' for 1, ... 'alarm N' for a type
    without a name."""
    return ALARM_NAMES.get(alarm, f"alarm {alarm}")


def axis_status(word: int) -> AxisStatus:
    """The flags of a raw status word; bits without a name are kept."""
    return AxisStatus(word & 0xFFFFFFFF)


@dataclass(frozen=True)
class Snapshot:
    """One reading of the whole status block (``ZET_GetAllStatus``): all values
    from the same moment."""
    status: AxisStatus
    command_pos: int
    actual_pos: int
    position_error: int
    velocity: int
    inputs: int
    outputs: int
    status_word: int

    @property
    def busy(self) -> bool:
        return self.status.busy

    @property
    def in_position(self) -> bool:
        return bool(self.status & AxisStatus.IN_POSITION)
