"""One drive on a port: every family of the library as properties and methods.

Every method is a plain blocking call into the library (ctypes releases the
GIL meanwhile) and raises a ``ZetError`` subclass on failure; outputs of a failed
call are never half-filled. Every argument is checked first (``zetmotion.checks``):
a value of the wrong type, or one the C type would cut to its low bits, raises
TypeError or ValueError naming the argument, and nothing is sent. Several
threads may share a Drive: the library runs the commands of one port one after
another. A Drive belongs to one opening of its Port: once that Port is closed,
every call raises ``PortError`` naming it, even when a new Port took its number.
"""
from __future__ import annotations

from ctypes import byref, c_int32, c_uint8, c_uint16, c_uint32
from typing import TYPE_CHECKING, Tuple

from . import checks, lib
from .drive_base import NEGATIVE, POSITIVE, DriveBase
from .errors import CommandError, RefusedInAlarmError
from .gate import DriveGate
from .records import AssignEntry, SlaveInfo
from .status import AxisStatus, Snapshot, alarm_text, axis_status

if TYPE_CHECKING:
    from .axis import Axis
    from .firmware import Firmware
    from .parameters import Parameters
    from .port import Port
    from .table import PositionTable
    from .trace import Trace

__all__ = ["Drive", "POSITIVE", "NEGATIVE"]


class Drive(DriveBase):
    """The drive with slave number ``slave`` on ``port`` (get one with
    ``port[slave]`` or ``port.drive(slave)``)."""

    def __init__(self, port: "Port", slave: int):
        self.port = port
        self.slave = checks.slave(slave)
        self._p = port.number
        self._gate = DriveGate(port, self.slave)  # every call of the drive goes through it

    def __repr__(self) -> str:
        return f"<Drive {self.slave} on port {self._p}>"

    # ------------------------------------------------------------ plumbing
    @property
    def _opening(self):
        """The opening of the port this handle belongs to."""
        return self._gate.opening

    def _do(self, fn, name: str, *args) -> None:
        """fn(port, slave, *args) through this drive's gate (``zetmotion.gate``)."""
        self._gate.do(fn, name, *args)

    def _note_moved(self) -> None:
        self.port._note_moved(self)

    @property
    def axis(self) -> "Axis":
        """The name and scale the Port gave this drive (``zetmotion.Axis``)."""
        return self.port.axis(self.slave)

    # ------------------------------------------------------------ status and position
    @property
    def status(self) -> AxisStatus:
        """Axis status flags (``ZET_GetAxisStatus``)."""
        return axis_status(self._gate.read(lib.ZET_GetAxisStatus, "ZET_GetAxisStatus", c_uint32))

    def snapshot(self) -> Snapshot:
        """The whole status block from one moment, in one transaction (``ZET_GetAllStatus``)."""
        i, o, s = c_uint32(), c_uint32(), c_uint32()
        cmd, act, err, vel = c_int32(), c_int32(), c_int32(), c_int32()
        word = c_uint16()
        self._gate.do(lib.ZET_GetAllStatus, "ZET_GetAllStatus", byref(i), byref(o), byref(s),
                      byref(cmd), byref(act), byref(err), byref(vel), byref(word))
        return Snapshot(axis_status(s.value), cmd.value, act.value, err.value, vel.value, i.value,
                        o.value, word.value)

    @property
    def command_pos(self) -> int:
        """Command position in counts (``ZET_GetCommandPos``)."""
        return self._gate.read(lib.ZET_GetCommandPos, "ZET_GetCommandPos", c_int32)

    @property
    def actual_pos(self) -> int:
        """Actual position in counts (``ZET_GetActualPos``)."""
        return self._gate.read(lib.ZET_GetActualPos, "ZET_GetActualPos", c_int32)

    @property
    def position_error(self) -> int:
        """Following error, command minus actual (``ZET_GetPosError``)."""
        return self._gate.read(lib.ZET_GetPosError, "ZET_GetPosError", c_int32)

    @property
    def velocity(self) -> int:
        """Actual velocity in counts per second (``ZET_GetActualVel``)."""
        return self._gate.read(lib.ZET_GetActualVel, "ZET_GetActualVel", c_int32)

    @property
    def alarm(self) -> int:
        """Alarm type, 0 for none (``ZET_GetAlarmType``)."""
        return self._gate.read(lib.ZET_GetAlarmType, "ZET_GetAlarmType", c_uint8)

    def clear_position(self) -> None:
        """Asks the drive to set its positions to 0 (``ZET_ClearPosition``)."""
        self._gate.do(lib.ZET_ClearPosition, "ZET_ClearPosition")

    # ------------------------------------------------------------ servo
    def servo(self, on: bool) -> None:
        """Servo on or off (``ZET_ServoEnable``). A drive in alarm refuses to
        switch on: that raises ``RefusedInAlarmError`` (a ``DriveAlarmError`` and a
        ``CommandError``, code 130) naming the alarm, to be cleared with ``reset_alarm()``."""
        on = checks.flag(on, "on")
        try:
            self._gate.do(lib.ZET_ServoEnable, "ZET_ServoEnable", 1 if on else 0)
        except CommandError as e:
            alarm = self._alarm_after_refusal() if on else 0
            if not alarm:
                raise
            raise RefusedInAlarmError(
                f"{self._where()}: the servo did not switch on: the drive is in alarm: "
                f"{alarm_text(alarm)}; call reset_alarm() first, then servo_on() "
                f"(ZET_ServoEnable: {e.code.c_name}, code {int(e.code)})", alarm=alarm,
                code=e.code, function="ZET_ServoEnable", port=self._p, slave=self.slave,
                device=self.port.device, exception_code=e.exception_code) from e

    def _alarm_after_refusal(self) -> int:
        try:
            return self.alarm
        except CommandError:
            return 0

    def reset_alarm(self) -> None:
        """Clears the drive's alarm (``ZET_ServoAlarmReset``); switch the servo on again after."""
        self._gate.do(lib.ZET_ServoAlarmReset, "ZET_ServoAlarmReset")

    # ------------------------------------------------------------ motion
    def move_abs(self, position: int, velocity: int) -> None:
        """Starts a move to ``position`` (int32 counts) at ``velocity`` (uint32
        counts/s) (``ZET_MoveSingleAxisAbsPos``). Returns once the drive
        acknowledged; see ``wait_in_position``."""
        position, velocity = checks.int32(position, "position"), checks.uint32(velocity, "velocity")
        self._note_moved()
        self._gate.do(lib.ZET_MoveSingleAxisAbsPos, "ZET_MoveSingleAxisAbsPos", position, velocity)

    def move_inc(self, distance: int, velocity: int) -> None:
        """Starts a move by ``distance`` (int32) at ``velocity`` (uint32) (``ZET_MoveSingleAxisIncPos``)."""
        distance, velocity = checks.int32(distance, "distance"), checks.uint32(velocity, "velocity")
        self._note_moved()
        self._gate.do(lib.ZET_MoveSingleAxisIncPos, "ZET_MoveSingleAxisIncPos", distance, velocity)

    def move_velocity(self, velocity: int, direction=POSITIVE) -> None:
        """Runs at ``velocity`` (uint32) until stopped (``ZET_MoveVelocity``);
        direction '+' / '-' (or 1 / 0, -1)."""
        velocity, direction = checks.uint32(velocity, "velocity"), checks.direction(direction)
        self._note_moved()
        self._gate.do(lib.ZET_MoveVelocity, "ZET_MoveVelocity", velocity, direction)

    def move_to_limit(self, velocity: int, direction=POSITIVE) -> None:
        """Moves towards the limit in ``direction`` (``ZET_MoveToLimit``)."""
        velocity, direction = checks.uint32(velocity, "velocity"), checks.direction(direction)
        self._note_moved()
        self._gate.do(lib.ZET_MoveToLimit, "ZET_MoveToLimit", velocity, direction)

    def home(self) -> None:
        """Starts the origin search (``ZET_MoveOriginSingleAxis``)."""
        self._note_moved()
        self._gate.do(lib.ZET_MoveOriginSingleAxis, "ZET_MoveOriginSingleAxis")

    def stop(self) -> None:
        """Decelerates to a stop (``ZET_MoveStop``); ``stop_until_standing`` also
        waits to see it standing."""
        self._gate.do(lib.ZET_MoveStop, "ZET_MoveStop")

    def emergency_stop(self) -> None:
        """Sends the emergency stop (``ZET_EmergencyStop``). Its frame is the one
        ``stop()`` sends, so a drive cannot tell the two apart: the first one
        decelerates with the drive's deceleration like any stop; one that arrives
        while a stop is still decelerating is taken as a quick stop (on the
        simulator: its quick-stop deceleration). ``stop_until_standing()`` repeats
        it until the drive stands. It is no safety function: the servo stays on,
        nothing latches, and a new move starts at once."""
        self._gate.do(lib.ZET_EmergencyStop, "ZET_EmergencyStop")

    def push(self, a: int, b: int, c: int, d: int, e: int, f: int, g: int, h: int, i: int) -> None:
        """Push move with its nine values A to I (``ZET_MovePush``): a, b, g
        uint32; c, h int32; d, e, f, i 16-bit (0 to 65535). On the simulator: to
        position c at velocity a, then towards h at velocity b."""
        values = checks.push(a, b, c, d, e, f, g, h, i)
        self._note_moved()
        self._gate.do(lib.ZET_MovePush, "ZET_MovePush", *values)

    @property
    def push_status(self) -> int:
        """``ZET_GetPushStatus`` (simulator: 0 idle, 1 running, 2 contact, 3 no contact)."""
        return self._gate.read(lib.ZET_GetPushStatus, "ZET_GetPushStatus", c_uint8)

    def trigger_output(self, run: bool, start: int = 0, interval: int = 0, count: int = 0) -> None:
        """Arms (``run``) or disarms the trigger output (``ZET_TriggerOutput_RunA``):
        pulses at start + k * interval, k < count (start int32, interval uint32,
        count 0 to 65535)."""
        run, start, interval, count = checks.trigger(run, start, interval, count)
        self._gate.do(lib.ZET_TriggerOutput_RunA, "ZET_TriggerOutput_RunA", 1 if run else 0,
                      start, interval, count)

    @property
    def trigger_status(self) -> int:
        """``ZET_TriggerOutput_Status`` (simulator: 0 off, 1 armed, 2 done)."""
        return self._gate.read(lib.ZET_TriggerOutput_Status, "ZET_TriggerOutput_Status", c_uint8)

    # ------------------------------------------------------------ parameters
    @property
    def params(self) -> "Parameters":
        """The working parameters as a mapping: ``drive.params[7] = 100``."""
        from .parameters import Parameters
        return Parameters(self)

    def get_param(self, number: int) -> int:
        """Working value of parameter ``number`` 0 to 255 (``ZET_GetParameter``)."""
        number = checks.parameter(number, "number")
        return self._gate.read(lib.ZET_GetParameter, "ZET_GetParameter", c_int32, number)

    def set_param(self, number: int, value: int) -> None:
        """Working value of parameter ``number`` 0 to 255 := ``value`` (int32) (``ZET_SetParameter``)."""
        number, value = checks.parameter(number, "number"), checks.int32(value, "value")
        self._gate.do(lib.ZET_SetParameter, "ZET_SetParameter", number, value)

    def get_rom_param(self, number: int) -> int:
        """Stored (ROM) value of parameter ``number`` 0 to 255 (``ZET_GetROMParameter``)."""
        number = checks.parameter(number, "number")
        return self._gate.read(lib.ZET_GetROMParameter, "ZET_GetROMParameter", c_int32, number)

    def save_params(self) -> None:
        """Saves every working parameter to ROM (``ZET_SaveAllParameters``, up to 5 s)."""
        self._gate.do(lib.ZET_SaveAllParameters, "ZET_SaveAllParameters")

    # ------------------------------------------------------------ digital I/O and maps
    @property
    def inputs(self) -> int:
        """Input status word (``ZET_GetIOInput``)."""
        return self._gate.read(lib.ZET_GetIOInput, "ZET_GetIOInput", c_uint32)

    @property
    def outputs(self) -> int:
        """Output status word (``ZET_GetIOOutput``)."""
        return self._gate.read(lib.ZET_GetIOOutput, "ZET_GetIOOutput", c_uint32)

    def set_output(self, index: int, value: int) -> None:
        """Output register ``index`` 0 to 8 gets ``value`` 0 to 65535 (``ZET_SetIOOutput``)."""
        index, value = checks.output_index(index, "index"), checks.uint16(value, "value")
        self._gate.do(lib.ZET_SetIOOutput, "ZET_SetIOOutput", index, value)

    def _get_map(self, fn, name: str, entry: int) -> AssignEntry:
        entry = checks.map_entry(entry, "entry")
        v, b = c_uint32(), c_uint8()
        self._gate.do(fn, name, entry, byref(v), byref(b))
        return AssignEntry(v.value, b.value)

    def input_map(self, entry: int) -> AssignEntry:
        """Entry of the input assignment map (``ZET_GetInputAssignMap``)."""
        return self._get_map(lib.ZET_GetInputAssignMap, "ZET_GetInputAssignMap", entry)

    def output_map(self, entry: int) -> AssignEntry:
        """Entry of the output assignment map (``ZET_GetOutputAssignMap``)."""
        return self._get_map(lib.ZET_GetOutputAssignMap, "ZET_GetOutputAssignMap", entry)

    def set_input_map(self, entry: int, value: int, byte: int) -> None:
        """Entry 0 to 255 of the input map := (value uint32, byte 0 to 255) (``ZET_SetInputAssignMap``)."""
        self._gate.do(lib.ZET_SetInputAssignMap, "ZET_SetInputAssignMap", *checks.map_write(entry, value, byte))

    def set_output_map(self, entry: int, value: int, byte: int) -> None:
        """Entry 0 to 255 of the output map := (value uint32, byte 0 to 255) (``ZET_SetOutputAssignMap``)."""
        self._gate.do(lib.ZET_SetOutputAssignMap, "ZET_SetOutputAssignMap", *checks.map_write(entry, value, byte))

    def reload_maps(self) -> None:
        """Reloads both assignment maps from ROM (``ZET_IOAssignMapReadROM``)."""
        self._gate.do(lib.ZET_IOAssignMapReadROM, "ZET_IOAssignMapReadROM")

    # ------------------------------------------------------------ position table
    @property
    def table(self) -> "PositionTable":
        """The position table: ``drive.table[3]``, ``drive.table.run(3)``, CSV."""
        from .table import PositionTable
        return PositionTable(self)

    # ------------------------------------------------------------ raw registers, identity
    def read_word(self, register: int) -> int:
        """One 16-bit register 0 to 65535 (``ZET_ReadWordRegister``)."""
        register = checks.register(register)
        return self._gate.read(lib.ZET_ReadWordRegister, "ZET_ReadWordRegister", c_uint16, register)

    def read_dword(self, register: int) -> int:
        """Two registers as one 32-bit value, upper half first (``ZET_ReadDwordRegister``)."""
        register = checks.register(register)
        return self._gate.read(lib.ZET_ReadDwordRegister, "ZET_ReadDwordRegister", c_uint32,
                               register)

    def set_slave_number(self, new_slave: int) -> None:
        """Gives the drive a new slave number 0 to 30 (``ZET_SetIDValue``). The
        library keeps it attached under the old one; ``port.renumber(old, new)``
        does the whole change. A number another attached drive of the port has
        is refused (two drives would answer it)."""
        new_slave = checks.slave(new_slave, "new_slave")
        if new_slave != self.slave and new_slave in self.port._attached_numbers():
            raise ValueError(f"new_slave {new_slave} is attached on port {self._p} already: two "
                             "drives would answer it")
        self._gate.do(lib.ZET_SetIDValue, "ZET_SetIDValue", new_slave, 0)

    def info(self) -> SlaveInfo:
        """Identity and information block (``ZET_GetSlaveInfoEx``)."""
        c = lib.SlaveInfo()
        self._gate.do(lib.ZET_GetSlaveInfoEx, "ZET_GetSlaveInfoEx", byref(c))
        return SlaveInfo.from_c(c)

    # ------------------------------------------------------------ firmware, vendor
    @property
    def firmware(self) -> "Firmware":
        """Firmware memory service: erase, write with progress, restart."""
        from .firmware import Firmware
        return Firmware(self)

    def vendor_set_param(self, parameter: int, value: int) -> None:
        """Sets parameter 0 to 255 to ``value`` (int32) through the vendor function
        (``ZET_Drive2SetParam``)."""
        parameter, value = checks.parameter(parameter, "parameter"), checks.int32(value, "value")
        self._gate.do(lib.ZET_Drive2SetParam, "ZET_Drive2SetParam", parameter, value)

    def vendor_function(self, function: int, arg16: int = 0, arg32: int = 0) -> Tuple[int, int]:
        """Numbered drive function 0 to 255 with a 16-bit and an int32 argument
        (``ZET_Drive2Function``); returns (result16, result32)."""
        function = checks.uint8(function, "function")
        arg16, arg32 = checks.uint16(arg16, "arg16"), checks.int32(arg32, "arg32")
        r16, r32 = c_uint16(), c_uint32()
        self._gate.do(lib.ZET_Drive2Function, "ZET_Drive2Function", function, arg16, arg32,
                      byref(r16), byref(r32))
        return r16.value, r32.value

    # ------------------------------------------------------------ traces
    def trace(self, seconds: float, period_ms: float = 5, signals=None) -> "Trace":
        """Samples the signals every ``period_ms`` for ``seconds`` (at most an
        hour) without commanding anything; see ``zetmotion.trace``."""
        from .trace import record
        return record(self, seconds, period_ms=period_ms, signals=signals)

    def _trace_move(self, kind, args, period_ms, signals, timeout, after) -> "Trace":
        from .trace import record_move
        return record_move(self, kind, *args, period_ms=period_ms, signals=signals,
                           timeout=timeout, after=after)

