"""One drive on a port: every family of the library as properties and methods.

Every method is a plain blocking call into the library (ctypes releases the
GIL meanwhile) and raises a ``ZetError`` subclass on failure; outputs of a failed
call are never half-filled. Several threads may share a Drive: the library runs
the commands of one port one after another.
"""
from __future__ import annotations

import time
from ctypes import byref, c_int32, c_uint8, c_uint16, c_uint32
from typing import TYPE_CHECKING, Callable, Optional

from . import lib
from .errors import DriveAlarmError, WaitTimeout, error_for, where
from .records import AssignEntry, SlaveInfo
from .status import AxisStatus, Snapshot, alarm_text, axis_status

if TYPE_CHECKING:
    from .firmware import Firmware
    from .parameters import Parameters
    from .port import Port
    from .table import PositionTable
    from .trace import Trace

POSITIVE = 1
NEGATIVE = 0


def _direction(direction) -> int:
    """+1/'+'/'pos' -> 1, -1/0/'-'/'neg' -> 0, other numbers as the direction byte."""
    if isinstance(direction, str):
        d = direction.strip().lower()
        if d in ("+", "pos", "positive"):
            return POSITIVE
        if d in ("-", "neg", "negative"):
            return NEGATIVE
        raise ValueError(f"direction is '+' or '-', not {direction!r}")
    if direction == -1:
        return NEGATIVE
    return int(direction)


class Drive:
    """The drive with slave number ``slave`` on ``port`` (get one with
    ``port[slave]`` or ``port.drive(slave)``)."""

    def __init__(self, port: "Port", slave: int):
        self.port = port
        self.slave = slave
        self._p = port.number

    def __repr__(self) -> str:
        return f"<Drive {self.slave} on port {self._p}>"

    # ------------------------------------------------------------ plumbing
    def _check(self, rc: int, function: str) -> None:
        if rc != 0:
            raise error_for(rc, function, self._p, self.slave, self.port.device)

    def _read(self, fn, ctype, name: str):
        v = ctype()
        self._check(fn(self._p, self.slave, byref(v)), name)
        return v.value

    def _do(self, fn, name: str, *args) -> None:
        self._check(fn(self._p, self.slave, *args), name)

    # ------------------------------------------------------------ status and position
    @property
    def status(self) -> AxisStatus:
        """Axis status flags (``ZET_GetAxisStatus``)."""
        return axis_status(self._read(lib.ZET_GetAxisStatus, c_uint32, "ZET_GetAxisStatus"))

    def snapshot(self) -> Snapshot:
        """The whole status block from one moment, in one transaction (``ZET_GetAllStatus``)."""
        i, o, s = c_uint32(), c_uint32(), c_uint32()
        cmd, act, err, vel = c_int32(), c_int32(), c_int32(), c_int32()
        word = c_uint16()
        self._check(lib.ZET_GetAllStatus(self._p, self.slave, byref(i), byref(o), byref(s), byref(cmd),
                                         byref(act), byref(err), byref(vel), byref(word)),
                    "ZET_GetAllStatus")
        return Snapshot(axis_status(s.value), cmd.value, act.value, err.value, vel.value, i.value,
                        o.value, word.value)

    @property
    def command_pos(self) -> int:
        """Command position in counts (``ZET_GetCommandPos``)."""
        return self._read(lib.ZET_GetCommandPos, c_int32, "ZET_GetCommandPos")

    @property
    def actual_pos(self) -> int:
        """Actual position in counts (``ZET_GetActualPos``)."""
        return self._read(lib.ZET_GetActualPos, c_int32, "ZET_GetActualPos")

    @property
    def position_error(self) -> int:
        """Following error, command minus actual (``ZET_GetPosError``)."""
        return self._read(lib.ZET_GetPosError, c_int32, "ZET_GetPosError")

    @property
    def velocity(self) -> int:
        """Actual velocity in counts per second (``ZET_GetActualVel``)."""
        return self._read(lib.ZET_GetActualVel, c_int32, "ZET_GetActualVel")

    @property
    def alarm(self) -> int:
        """Alarm type, 0 for none (``ZET_GetAlarmType``)."""
        return self._read(lib.ZET_GetAlarmType, c_uint8, "ZET_GetAlarmType")

    @property
    def alarm_text(self) -> str:
        """The alarm as text: 'none', 'servo off (motion refused)', 'alarm N'."""
        return alarm_text(self.alarm)

    def clear_position(self) -> None:
        """Asks the drive to set its positions to 0 (``ZET_ClearPosition``)."""
        self._do(lib.ZET_ClearPosition, "ZET_ClearPosition")

    # ------------------------------------------------------------ servo
    def servo_on(self) -> None:
        self._do(lib.ZET_ServoEnable, "ZET_ServoEnable", 1)

    def servo_off(self) -> None:
        self._do(lib.ZET_ServoEnable, "ZET_ServoEnable", 0)

    def servo(self, on: bool) -> None:
        """Servo on or off (``ZET_ServoEnable``)."""
        self._do(lib.ZET_ServoEnable, "ZET_ServoEnable", 1 if on else 0)

    def reset_alarm(self) -> None:
        """``ZET_ServoAlarmReset``."""
        self._do(lib.ZET_ServoAlarmReset, "ZET_ServoAlarmReset")

    # ------------------------------------------------------------ motion
    def move_abs(self, position: int, velocity: int) -> None:
        """Starts a move to ``position`` at ``velocity`` (``ZET_MoveSingleAxisAbsPos``).
        Returns once the drive acknowledged; see ``wait_in_position``."""
        self._do(lib.ZET_MoveSingleAxisAbsPos, "ZET_MoveSingleAxisAbsPos", position, velocity)

    def move_inc(self, distance: int, velocity: int) -> None:
        """Starts a move by ``distance`` (``ZET_MoveSingleAxisIncPos``)."""
        self._do(lib.ZET_MoveSingleAxisIncPos, "ZET_MoveSingleAxisIncPos", distance, velocity)

    def move_velocity(self, velocity: int, direction=POSITIVE) -> None:
        """Runs at ``velocity`` until stopped (``ZET_MoveVelocity``); direction
        '+' / '-' (or the drive's direction byte)."""
        self._do(lib.ZET_MoveVelocity, "ZET_MoveVelocity", velocity, _direction(direction))

    def move_to_limit(self, velocity: int, direction=POSITIVE) -> None:
        """Moves towards the limit in ``direction`` (``ZET_MoveToLimit``)."""
        self._do(lib.ZET_MoveToLimit, "ZET_MoveToLimit", velocity, _direction(direction))

    def home(self) -> None:
        """Starts the origin search (``ZET_MoveOriginSingleAxis``)."""
        self._do(lib.ZET_MoveOriginSingleAxis, "ZET_MoveOriginSingleAxis")

    def stop(self) -> None:
        """``ZET_MoveStop``."""
        self._do(lib.ZET_MoveStop, "ZET_MoveStop")

    def emergency_stop(self) -> None:
        """``ZET_EmergencyStop``."""
        self._do(lib.ZET_EmergencyStop, "ZET_EmergencyStop")

    def stop_until_standing(self, timeout: float = 2.0, poll: float = 0.005, repeat: float = 0.25) -> Snapshot:
        """``ZET_MoveStop``, then polls until the drive is seen standing (a stop
        decelerates, so the drive shows motion for a while), sending the stop
        again every ``repeat`` seconds (the simulated drive takes a stop repeated
        while decelerating as a quick stop); the last snapshot. Raises ``WaitTimeout``
        when it still moves after ``timeout`` seconds."""
        start = time.monotonic()
        sent = None
        while True:
            now = time.monotonic()
            if sent is None or now - sent >= repeat:
                self.stop()
                sent = now
            snap = self.snapshot()
            if not snap.busy:
                return snap
            if now - start >= timeout:
                raise WaitTimeout(f"{where(self._p, self.slave, self.port.device)}: still moving "
                                  f"{timeout:g} s after the stop (at {snap.actual_pos})",
                                  function="stop", port=self._p, slave=self.slave,
                                  device=self.port.device)
            time.sleep(poll)

    def push(self, a: int, b: int, c: int, d: int, e: int, f: int, g: int, h: int, i: int) -> None:
        """Push move with its nine values A to I (``ZET_MovePush``). On the
        simulator: to position c at velocity a, then towards h at velocity b."""
        self._do(lib.ZET_MovePush, "ZET_MovePush", a, b, c, d, e, f, g, h, i)

    @property
    def push_status(self) -> int:
        """``ZET_GetPushStatus`` (simulator: 0 idle, 1 running, 2 contact, 3 no contact)."""
        return self._read(lib.ZET_GetPushStatus, c_uint8, "ZET_GetPushStatus")

    def trigger_output(self, run: bool, start: int = 0, interval: int = 0, count: int = 0) -> None:
        """Arms (``run``) or disarms the trigger output (``ZET_TriggerOutput_RunA``):
        pulses at start + k * interval, k < count."""
        self._do(lib.ZET_TriggerOutput_RunA, "ZET_TriggerOutput_RunA", 1 if run else 0, start,
                 interval, count)

    @property
    def trigger_status(self) -> int:
        """``ZET_TriggerOutput_Status`` (simulator: 0 off, 1 armed, 2 done)."""
        return self._read(lib.ZET_TriggerOutput_Status, c_uint8, "ZET_TriggerOutput_Status")

    # ------------------------------------------------------------ waits
    def alarm_error(self, function: str) -> DriveAlarmError:
        """The exception for a drive found in alarm during ``function`` (reads the alarm type)."""
        alarm = self.alarm
        return DriveAlarmError(f"{where(self._p, self.slave, self.port.device)}: the drive is in "
                               f"alarm: {alarm_text(alarm)}", alarm=alarm, function=function,
                               port=self._p, slave=self.slave, device=self.port.device)

    def wait_idle(self, timeout: float, poll: float = 0.01, settle: float = 0.2) -> Snapshot:
        """Polls until no motion is under way and returns the last snapshot. A
        drive never seen busy counts as idle once it stayed so for ``settle``
        seconds (a motion that ended before the first poll). When ``timeout``
        seconds run out the drive is told to stop and ``WaitTimeout`` is raised;
        an alarm raises ``DriveAlarmError``."""
        return self._wait(timeout, poll, settle, need_in_position=False, what="idle")

    def wait_in_position(self, timeout: float, poll: float = 0.01, settle: float = 0.2) -> Snapshot:
        """Like ``wait_idle``, and also waits for the in-position flag."""
        return self._wait(timeout, poll, settle, need_in_position=True, what="in position")

    def _wait(self, timeout: float, poll: float, settle: float, need_in_position: bool,
              what: str) -> Snapshot:
        start = time.monotonic()
        deadline = start + timeout
        seen_busy = False
        while True:
            snap = self.snapshot()
            now = time.monotonic()
            if snap.status & AxisStatus.ALARM:
                raise self.alarm_error("wait " + what)
            if snap.busy:
                seen_busy = True
            elif (not need_in_position or snap.in_position) and (seen_busy or now - start >= settle):
                return snap
            if now >= deadline:
                self.stop_until_standing()
                raise WaitTimeout(f"{where(self._p, self.slave, self.port.device)}: not {what} "
                                  f"after {timeout:g} s (at {snap.actual_pos}, status "
                                  f"{snap.status.names()}); the drive was told to stop",
                                  function="wait " + what, port=self._p, slave=self.slave,
                                  device=self.port.device)
            time.sleep(min(poll, max(0.0, deadline - now)))

    # ------------------------------------------------------------ parameters
    @property
    def params(self) -> "Parameters":
        """The working parameters as a mapping: ``drive.params[7] = 100``."""
        from .parameters import Parameters
        return Parameters(self)

    def get_param(self, number: int) -> int:
        v = c_int32()
        self._check(lib.ZET_GetParameter(self._p, self.slave, number, byref(v)), "ZET_GetParameter")
        return v.value

    def set_param(self, number: int, value: int) -> None:
        self._do(lib.ZET_SetParameter, "ZET_SetParameter", number, value)

    def get_rom_param(self, number: int) -> int:
        v = c_int32()
        self._check(lib.ZET_GetROMParameter(self._p, self.slave, number, byref(v)),
                    "ZET_GetROMParameter")
        return v.value

    def save_params(self) -> None:
        """Saves every working parameter to ROM (``ZET_SaveAllParameters``, up to 5 s)."""
        self._do(lib.ZET_SaveAllParameters, "ZET_SaveAllParameters")

    # ------------------------------------------------------------ digital I/O and maps
    @property
    def inputs(self) -> int:
        """Input status word (``ZET_GetIOInput``)."""
        return self._read(lib.ZET_GetIOInput, c_uint32, "ZET_GetIOInput")

    @property
    def outputs(self) -> int:
        """Output status word (``ZET_GetIOOutput``)."""
        return self._read(lib.ZET_GetIOOutput, c_uint32, "ZET_GetIOOutput")

    def set_output(self, index: int, value: int) -> None:
        """Output register ``index`` 0 to 8 gets ``value`` (low 16 bits) (``ZET_SetIOOutput``)."""
        if not 0 <= index <= 8:
            raise ValueError(f"output register index is 0 to 8, not {index}")
        self._do(lib.ZET_SetIOOutput, "ZET_SetIOOutput", index, value)

    def _get_map(self, fn, name: str, entry: int) -> AssignEntry:
        v, b = c_uint32(), c_uint8()
        self._check(fn(self._p, self.slave, entry, byref(v), byref(b)), name)
        return AssignEntry(v.value, b.value)

    def input_map(self, entry: int) -> AssignEntry:
        """Entry of the input assignment map (``ZET_GetInputAssignMap``)."""
        return self._get_map(lib.ZET_GetInputAssignMap, "ZET_GetInputAssignMap", entry)

    def output_map(self, entry: int) -> AssignEntry:
        """Entry of the output assignment map (``ZET_GetOutputAssignMap``)."""
        return self._get_map(lib.ZET_GetOutputAssignMap, "ZET_GetOutputAssignMap", entry)

    def set_input_map(self, entry: int, value: int, byte: int) -> None:
        self._do(lib.ZET_SetInputAssignMap, "ZET_SetInputAssignMap", entry, value, byte)

    def set_output_map(self, entry: int, value: int, byte: int) -> None:
        self._do(lib.ZET_SetOutputAssignMap, "ZET_SetOutputAssignMap", entry, value, byte)

    def reload_maps(self) -> None:
        """Reloads both assignment maps from ROM (``ZET_IOAssignMapReadROM``)."""
        self._do(lib.ZET_IOAssignMapReadROM, "ZET_IOAssignMapReadROM")

    # ------------------------------------------------------------ position table
    @property
    def table(self) -> "PositionTable":
        """The position table: ``drive.table[3]``, ``drive.table.run(3)``, CSV."""
        from .table import PositionTable
        return PositionTable(self)

    # ------------------------------------------------------------ raw registers, identity
    def read_word(self, register: int) -> int:
        """One 16-bit register (``ZET_ReadWordRegister``)."""
        v = c_uint16()
        self._check(lib.ZET_ReadWordRegister(self._p, self.slave, register, byref(v)),
                    "ZET_ReadWordRegister")
        return v.value

    def read_dword(self, register: int) -> int:
        """Two registers as one 32-bit value, upper half first (``ZET_ReadDwordRegister``)."""
        v = c_uint32()
        self._check(lib.ZET_ReadDwordRegister(self._p, self.slave, register, byref(v)),
                    "ZET_ReadDwordRegister")
        return v.value

    def set_slave_number(self, new_slave: int) -> None:
        """Gives the drive a new slave number (``ZET_SetIDValue``). The library
        keeps it attached under the old one: detach it and attach the new one."""
        self._do(lib.ZET_SetIDValue, "ZET_SetIDValue", new_slave, 0)

    def info(self) -> SlaveInfo:
        """Identity and information block (``ZET_GetSlaveInfoEx``)."""
        c = lib.SlaveInfo()
        self._check(lib.ZET_GetSlaveInfoEx(self._p, self.slave, byref(c)), "ZET_GetSlaveInfoEx")
        return SlaveInfo.from_c(c)

    # ------------------------------------------------------------ firmware, vendor
    @property
    def firmware(self) -> "Firmware":
        """Firmware memory service: erase, write with progress, restart."""
        from .firmware import Firmware
        return Firmware(self)

    def vendor_set_param(self, parameter: int, value: int) -> None:
        """Sets a parameter through the vendor function (``ZET_Drive2SetParam``)."""
        self._do(lib.ZET_Drive2SetParam, "ZET_Drive2SetParam", parameter, value)

    def vendor_function(self, function: int, arg16: int = 0, arg32: int = 0):
        """Numbered drive function (``ZET_Drive2Function``); returns (result16, result32)."""
        r16, r32 = c_uint16(), c_uint32()
        self._check(lib.ZET_Drive2Function(self._p, self.slave, function, arg16, arg32, byref(r16),
                                           byref(r32)), "ZET_Drive2Function")
        return r16.value, r32.value

    # ------------------------------------------------------------ traces
    def trace(self, seconds: float, period_ms: float = 5, signals=None) -> "Trace":
        """Samples the signals every ``period_ms`` for ``seconds``; see ``zetmotion.trace``."""
        from .trace import record
        return record(self, seconds, period_ms=period_ms, signals=signals)

    def trace_move(self, kind: str, *args: int, period_ms: float = 5, signals=None,
                   timeout: float = 60.0, after: float = 0.1) -> "Trace":
        """Starts a move (``kind`` 'abs', 'inc', 'vel', 'limit', 'home' with the
        move's arguments), samples it until it ends plus ``after`` seconds, and
        marks its start and end in the trace."""
        from .trace import record_move
        return record_move(self, kind, *args, period_ms=period_ms, signals=signals,
                           timeout=timeout, after=after)
