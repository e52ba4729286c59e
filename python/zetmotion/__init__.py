"""zetmotion for Python: servo drives on Modbus RTU serial lines, through the
zetmotion C library (ctypes; no second implementation of the protocol).

    import zetmotion
    from zetmotion.sim import SimulatedBus

    with SimulatedBus(slaves=(1,)) as bus, bus.connect() as port:
        drive = port[1]
        drive.servo_on()
        drive.move_abs(10000, 5000)
        drive.wait_in_position(timeout=5)
        print(drive.actual_pos, drive.status)

API
---
Port(number=None, device=None, baud=115200, slaves=None)   context manager
    open(), close(), is_open, attach(slave) -> Drive, detach(slave), ping(slave),
    scan() -> [slave], drive(slave) / port[slave] -> Drive, drives, number, device, baud,
    renumber(old, new) -> Drive. One Port per number; a with-block left by an
    exception stops the drives it moved.
Drive (one per slave)
    status and position: status -> AxisStatus, snapshot() -> Snapshot, command_pos,
        actual_pos, position_error, velocity, alarm, alarm_text, inputs, outputs,
        clear_position()
    servo: servo_on(), servo_off(), servo(on), reset_alarm()
    motion: move_abs(pos, vel), move_inc(dist, vel), move_velocity(vel, dir),
        move_to_limit(vel, dir), home(), stop(), stop_until_standing(timeout), emergency_stop(),
        push(a, b, c, d, e, f, g, h, i), push_status,
        trigger_output(run, start, interval, count), trigger_status
    waits (poll; stop the drive and raise WaitTimeout when they run out, and stop
        it when anything else, Ctrl-C included, ends them): wait_idle(timeout),
        wait_in_position(timeout)
    parameters: params (mapping 0-255; .rom(p), .save(), .read(ps), .load(values, save)),
        get_param(p), set_param(p, v),
        get_rom_param(p), save_params()
    I/O and maps: set_output(index, value), input_map(n), output_map(n) -> AssignEntry,
        set_input_map(n, value, byte), set_output_map(n, value, byte), reload_maps()
    position table: table[i] -> TableItem, table[i] = item, table.read_field(i, name),
        table.write_field(i, name, v), table.run(i, mode=1), table.save(), table.reload(),
        table.dump_csv(path, items), table.load_csv(path, save=False)
    raw registers and identity: read_word(reg), read_dword(reg), set_slave_number(n),
        info() -> SlaveInfo
    firmware: firmware.erased, .run_rom_present, .erase(), .write(data, address, erase,
        progress), .write_block(address, data), .reboot_boot(), .reboot_run();
        vendor_set_param(p, v), vendor_function(fn, arg16, arg32) -> (r16, r32)
    traces: trace(seconds, period_ms, signals) -> Trace,
        trace_move(kind, *args, period_ms, signals) -> Trace
Arguments: checked against their C types and ranges before anything is sent
    (zetmotion.checks): TypeError or ValueError naming the argument.
Errors (zetmotion.errors): ZetError(code, function, port, slave, device) and its
    subclasses PortError, NotAttachedError, TransportError (DisconnectedError,
    NoResponseError, CorruptReplyError, ReplyOverflowError, WrongReplyError,
    ShortReplyError, ServerUnreachableError), CommandError, DriveAlarmError,
    WaitTimeout; errors.RESULTS maps every result code to its class and words
Records: AxisStatus (flags), Snapshot, TableItem, SlaveInfo, AssignEntry
zetmotion.lib: the 64 C functions (and ZET_SetPortDevice on POSIX) one to one, Result;
    the library is loaded on first use, not at import
zetmotion.log: enable(), disable(), set_level(n), set_folder(path), set_file_name(name),
    message(port, text, level), port_log_file(port) -> the path of a port's log
zetmotion.sim: SimulatedBus(slaves, baud, faults, port, pace); pytest fixtures sim_bus
    and sim_port (zetmotion.pytest_plugin)
zetmotion.trace: Trace (samples, times, period statistics, marks, to_csv(), plot())
python3 -m zetmotion trace --device D --slave 1 --move abs 10000 5000 --csv run.csv --plot run.png

Threads: every Drive method is a plain blocking call into the library; ctypes
releases the GIL during it. One Port (and its Drives) may be used from several
threads: the library runs the commands of one port one after another (one lock
per port), and calls on different ports run in parallel.
"""
from . import lib
from .axis import Axis
from .drive import NEGATIVE, POSITIVE, Drive
from .errors import (CommandError, CorruptReplyError, DisconnectedError, DriveAlarmError,
                     NoResponseError, NotAttachedError, PortError, RefusedInAlarmError,
                     ReplyOverflowError, ServerUnreachableError, ShortReplyError, TransportError, WaitTimeout,
                     WrongReplyError, ZetError)
from .lib import Result
from .port import Port
from .records import FIELDS, AssignEntry, SlaveInfo, TableItem
from .status import AxisStatus, Snapshot, alarm_text

__version__ = "0.1.0"

__all__ = [
    "lib", "Result", "Port", "Drive", "Axis", "POSITIVE", "NEGATIVE", "AxisStatus", "Snapshot",
    "alarm_text", "TableItem", "SlaveInfo", "AssignEntry", "FIELDS", "ZetError", "PortError",
    "NotAttachedError", "TransportError", "DisconnectedError", "NoResponseError",
    "CorruptReplyError", "ReplyOverflowError", "WrongReplyError", "ShortReplyError",
    "ServerUnreachableError", "CommandError", "DriveAlarmError", "RefusedInAlarmError",
    "WaitTimeout",
]
