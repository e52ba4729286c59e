"""What the server needs from the package beyond its Port and Drive calls.

Status, maps, table items and traces as JSON-ready values; attaching as a yes or
no; the position table's CSV through the package's own reader and writer; the
port log's file and its tail. Everything here runs on a port's worker thread,
except log_tail and parse_csv, which touch no drive.
"""

from __future__ import annotations

import dataclasses
import io
import os
import time
from pathlib import Path
from typing import Any, Iterable

from ... import log as zlog
from ... import table_csv
from ...errors import CommandError, NotAttachedError
from ...port import Port
from ...records import FIELD_BY_NAME, FIELDS, TableItem
from ...status import BUSY as BUSY_FLAGS, AxisStatus, alarm_text
from ... import trace as _trace
from ..support.replies import ApiError

MAP_ENTRIES = 22   # entries shown by default; the drive's table sizes decide which exist
TAIL_BYTES = 256 * 1024

FLAGS = {"servo": AxisStatus.SERVO_ON, "alarm": AxisStatus.ALARM, "moving": AxisStatus.MOVING,
         "in_position": AxisStatus.IN_POSITION, "origin_found": AxisStatus.ORIGIN_FOUND,
         "plus_limit": AxisStatus.PLUS_LIMIT, "minus_limit": AxisStatus.MINUS_LIMIT,
         "origin_search": AxisStatus.ORIGIN_SEARCH, "table_running": AxisStatus.TABLE_RUNNING,
         "pushing": AxisStatus.PUSHING, "velocity_move": AxisStatus.VELOCITY_MOVE}

TRACE_SIGNALS = _trace.SIGNALS
BUSY = int(BUSY_FLAGS)   # the status bits of a motion under way



# ---------------------------------------------------------------- ports
def open_port(number: int, device: str | None, baud: int) -> Port:
    return Port(number, device, baud, slaves=[]).open()


def attach(port: Port, slave: int) -> bool:
    """One identification request: True when the drive answered (it is then attached)."""
    try:
        port.attach(slave)
        return True
    except NotAttachedError:
        return False


# ---------------------------------------------------------------- status
def timed_snapshot(drive) -> tuple[float, Any]:
    """One status read (the package's Snapshot) and the monotonic time half way through it."""
    before = time.monotonic()
    snap = drive.snapshot()
    return (before + time.monotonic()) / 2, snap


def snapshot(drive) -> dict:
    """One round of status reads: the status block, and the alarm type when in alarm.
    (A line that failed is opened again by its Line, see bus.py.)"""
    s = drive.snapshot()
    alarm = drive.alarm if s.status & AxisStatus.ALARM else 0
    return {"ok": True, "axis": int(s.status),
            "flags": {name: bool(s.status & bit) for name, bit in FLAGS.items()},
            "command": s.command_pos, "actual": s.actual_pos, "error": s.position_error,
            "velocity": s.velocity, "inputs": s.inputs, "outputs": s.outputs,
            "status_word": s.status_word, "alarm": alarm, "alarm_text": alarm_text(alarm)}


def servo(drive, on: bool) -> None:
    """Servo on or off; a servo-on the drive refuses in alarm says the alarm and its cure."""
    try:
        drive.servo(on)
    except CommandError as error:
        alarm = drive.alarm if on and drive.status & AxisStatus.ALARM else 0
        if not alarm:
            raise
        raise ApiError(409, f"servo on refused: the drive is in alarm {alarm} "
                            f"({alarm_text(alarm)}); reset the alarm first (Reset alarm, or POST "
                            f".../alarm-reset), then switch the servo on") from error


def info(drive) -> dict:
    i = drive.info()
    return {"identity": i.identity, "name": i.name, "serial": i.serial, "reg4": i.reg4,
            "reg5": i.reg5, "reg6": i.reg6, "reg8": i.reg8, "reg9": i.reg9, "reg10": i.reg10,
            "reg11": i.reg11, "text": i.text.hex(), "tail": i.tail.hex()}


# ---------------------------------------------------------------- parameters and maps
def parameters(drive, first: int, count: int) -> list[tuple[int, int]]:
    return [(n, drive.get_param(n)) for n in range(first, first + count)]


def maps(drive, entries_wanted: range) -> dict:
    def entries(read) -> list[dict]:
        return [{"entry": n, "value": e.value, "byte": e.byte}
                for n, e in ((n, read(n)) for n in entries_wanted)]
    return {"input": entries(drive.input_map), "output": entries(drive.output_map)}


def set_map(drive, kind: str, entry: int, value: int, byte: int) -> None:
    (drive.set_input_map if kind == "input" else drive.set_output_map)(entry, value, byte)


# ---------------------------------------------------------------- position table
def item_json(number: int, item: TableItem) -> dict:
    return {"item": number, **{f.name: getattr(item, f.name) for f in FIELDS}}


def read_items(drive, items: Iterable[int]) -> list[dict]:
    return [item_json(n, drive.table.read(n)) for n in items]


def items_csv(drive, items: Iterable[int]) -> str:
    out = io.StringIO()
    table_csv.write(out, drive.table.read_items(items))
    return out.getvalue()


def check_fields(body: dict) -> dict:
    """Named item fields with values in their ranges (dw: 32 bits, w: 16 bits unsigned)."""
    if not body:
        raise ApiError(400, "name at least one field (dw0 ... w56)")
    fields = {}
    for name, value in body.items():
        f = FIELD_BY_NAME.get(str(name).lower())
        if f is None:
            raise ApiError(400, f"no item field {name!r} (fields are dw0 to w56)")
        low, high = (-2**31, 2**31 - 1) if f.wide else (0, 65535)
        if isinstance(value, bool) or not isinstance(value, int) or not low <= value <= high:
            raise ApiError(400, f"{f.name}: {value!r} is out of range {low} to {high}")
        fields[f.name] = value
    return fields


def update_item(drive, number: int, fields: dict) -> dict:
    item = drive.table.read(number).replace(**fields)
    drive.table.write(number, item)
    return item_json(number, item)


# ---------------------------------------------------------------- traces
def trace(drive, seconds: float, period_ms: int, signals: list[str], move: tuple | None) -> dict:
    """A trace as JSON; with a move, the trace of that move (seconds is then its time limit)."""
    if move is None:
        t = drive.trace(seconds, period_ms=period_ms, signals=signals)
    else:
        t = drive.trace_move(*move, period_ms=period_ms, signals=signals, timeout=seconds)
    p = t.period
    return {"signals": list(t.signals), "times": t.times, "samples": t.samples, "marks": t.marks,
            "target": t.target,
            "period": None if p is None else dataclasses.asdict(p)}


# ---------------------------------------------------------------- logs
def logged(port: int, note: str | None, work, drive):
    """work(drive), then a line in the port's log saying what the server was asked.

    The port log then shows what was commanded through the server beside the
    library's own lines, and (a custom line is flushed at once) its tail is up to
    date. The line comes after the call, so it never delays a stop.
    """
    try:
        return work(drive)
    finally:
        if note:
            zlog.message(port, note)


def log_to(folder: str) -> None:
    """Port logs into folder (it must exist), and at the level that shows the actions."""
    zlog.set_folder(folder)
    zlog.set_level(zlog.ACTIONS)


def log_file(port: int) -> Path:
    """The port's log file, where the library writes it (``zetmotion.log.port_log_file``)."""
    return Path(zlog.port_log_file(port))


def log_tail(port: int, count: int) -> tuple[str, list[str]]:
    path = log_file(port)
    try:
        with open(path, "rb") as f:
            f.seek(max(0, f.seek(0, os.SEEK_END) - TAIL_BYTES))
            text = f.read().decode("utf-8", "replace")
    except FileNotFoundError:
        return str(path), []
    return str(path), text.splitlines()[-count:]
