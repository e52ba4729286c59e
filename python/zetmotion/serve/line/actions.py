"""Every drive action of the server, declared once: its name, its arguments with
their bounds, its rule and its call. The faces translate their protocol onto these
names (the HTTP routes in faces/api.py and the page's jog in faces/pages.py, MQTT's
ops in faces/mqtt.py, the Modbus TCP gateway's registers in faces/modbus_gateway.py;
``zetmotion.remote`` through the HTTP routes), and nothing else calls the rules of
motion (control.Control) for a drive action.

The rules:

- STOP: always allowed, from everyone; a confirmed stop (sent again until the
  drive is seen standing), its outcome per drive; an emergency stop latches.
- TAKE: motion that takes the drive's claim for the client (a move, home, a
  jog, a table run); refused (ApiError 409) while the drive is latched, has a
  pending stop or is held by another client, and nothing is sent. ``runs``: it
  runs until stopped (a velocity move, a jog), so its claim must be kept alive.
- CHECK: motion that only checks the claim (servo, clearing the position).
- COMMAND: a command in arrival order, bounded per client (429 beyond).
- READ: as a command, without a line in the port log.

Actions(control, who).do(port, slave, name, values) checks the values against
the arguments (ApiError 400 naming the argument, nothing sent), then runs the
call under its rule, with a line in the port log saying who asked. A face picks
the words of its protocol for the argument names in messages (``labels``) and
whether numbers given as text are taken (``text_numbers``); it cannot spell a
bound of its own.
"""

from __future__ import annotations

import enum
from dataclasses import dataclass
from typing import Any, Callable

from ... import checks
from ..support.inputs import direction, flag, number, whole
from ..support.replies import ApiError
from . import adapter as ops
from .bus import Line
from .control import Control, Run, Who
from .worker import Urgency

INT32, UINT32, UINT16 = checks.INT32, checks.UINT32, checks.UINT16
PORT = (0, checks.PORT_NUMBERS[1])   # a port a request names (0: the library's port 0)
SLAVE = (checks.SLAVE_MIN, checks.SLAVE_MAX)
VELOCITY = (1, UINT32[1])   # a move or jog at 0 counts/s is no move: refused, not sent
PARAMETER = (0, checks.PARAMETER_MAX)
OUTPUT_INDEX = (0, checks.OUTPUT_INDEX_MAX)
ITEM = (0, checks.TABLE_ITEM_MAX)   # the package's bound of the position table
MAP_ENTRY = (0, checks.MAP_ENTRY_MAX)
MAP_BYTE = (0, checks.MAP_BYTE_MAX)
TABLE_MODE = (1, 3)


class Rule(enum.Enum):
    STOP = "stop"
    TAKE = "motion that takes the claim"
    CHECK = "motion that checks the claim"
    COMMAND = "command"
    READ = "read"


@dataclass(frozen=True)
class Arg:
    """One argument: a whole number within bounds, a flag (true/false), a direction
    ("+"/"-", 1/-1), or a value the call checks itself (``kind="value"``)."""
    name: str
    bounds: tuple[int, int] | None = None
    kind: str = "number"
    default: Any = None   # taken when the value is not given; None: it must be given

    def value(self, values: dict, label: str, text_numbers: bool) -> Any:
        if self.kind == "flag":
            return flag({label: values.get(self.name)}, label)
        if self.kind == "direction":
            return direction({"direction": values.get(self.name)})
        if self.name not in values:
            if self.default is None:
                raise ApiError(400, f"{label} is missing")
            return self.default
        given = values[self.name]
        if self.kind == "value":
            return given
        if isinstance(given, str) and not text_numbers:
            raise ApiError(400, f"{label}: give a JSON number, not a string ({given[:40]!r})")
        return number(given, label, self.bounds)


def _num(name: str, bounds: tuple[int, int], default: Any = None) -> Arg:
    return Arg(name, bounds, "number", default)


POSITION, SPEED, TO = _num("position", INT32), _num("velocity", VELOCITY), Arg("direction", kind="direction")


@dataclass(frozen=True)
class Action:
    name: str
    rule: Rule
    call: Callable[..., Any] | None   # call(drive, **arguments); None for the stops
    args: tuple[Arg, ...] = ()
    runs: bool = False                # motion that runs until stopped
    jog: bool = False                 # held by a jog: released with it

    also: Callable[[dict, dict], None] | None = None   # checks across arguments (args, labels)

    def checked(self, values: dict, labels: dict | None = None,
                text_numbers: bool = True) -> dict:
        """The arguments from values, each checked; ApiError 400 naming the first that does
        not fit (labels: the face's word for an argument)."""
        labels = labels or {}
        args = {a.name: a.value(values, labels.get(a.name, a.name), text_numbers)
                for a in self.args}
        if self.also is not None:
            self.also(args, labels)
        return args


def _actions(*actions: Action) -> dict[str, Action]:
    return {a.name: a for a in actions}


ACTIONS = _actions(
    # stops
    Action("stop", Rule.STOP, None),
    Action("emergency-stop", Rule.STOP, None),
    # motion that takes the claim
    Action("move-abs", Rule.TAKE, lambda d, position, velocity: d.move_abs(position, velocity),
           (POSITION, SPEED)),
    Action("move-inc", Rule.TAKE, lambda d, position, velocity: d.move_inc(position, velocity),
           (POSITION, SPEED)),
    Action("move-vel", Rule.TAKE, lambda d, velocity, direction: d.move_velocity(velocity, direction),
           (SPEED, TO), runs=True),
    Action("move-limit", Rule.TAKE,
           lambda d, velocity, direction: d.move_to_limit(velocity, direction), (SPEED, TO)),
    Action("jog", Rule.TAKE, lambda d, velocity, direction: d.move_velocity(velocity, direction),
           (SPEED, TO), runs=True, jog=True),
    Action("home", Rule.TAKE, lambda d: d.home()),
    Action("push", Rule.TAKE, lambda drive, **v: drive.push(**v),   # its arguments a to i
           tuple(_num(k, INT32 if k in "ch" else UINT32) for k in "abcdefghi")),
    Action("table-run", Rule.TAKE, lambda d, item, mode: d.table.run(item, mode),
           (_num("item", ITEM), _num("mode", TABLE_MODE, 1))),
    # motion that checks the claim
    Action("servo", Rule.CHECK, lambda d, on: ops.servo(d, on), (Arg("on", kind="flag"),)),
    Action("clear-position", Rule.CHECK, lambda d: d.clear_position()),
    # commands
    Action("alarm-reset", Rule.COMMAND, lambda d: d.reset_alarm()),
    Action("trigger", Rule.COMMAND,
           lambda d, run, value1, value2, value3: d.trigger_output(run, value1, value2, value3),
           (Arg("run", kind="flag"), _num("value1", INT32, 0), _num("value2", UINT32, 0),
            _num("value3", UINT32, 0))),
    Action("parameter-write", Rule.COMMAND, lambda d, number, value: d.set_param(number, value),
           (_num("number", PARAMETER), _num("value", INT32))),
    Action("parameter-save", Rule.COMMAND, lambda d: d.save_params()),
    Action("output-write", Rule.COMMAND, lambda d, index, value: d.set_output(index, value),
           (_num("index", OUTPUT_INDEX), _num("value", UINT16))),
    Action("map-write", Rule.COMMAND,
           lambda d, kind, entry, value, byte: ops.set_map(d, kind, entry, value, byte),
           (Arg("kind", kind="value"), _num("entry", MAP_ENTRY), _num("value", UINT32),
            _num("byte", MAP_BYTE))),
    Action("maps-reload", Rule.COMMAND, lambda d: d.reload_maps()),
    Action("item-write", Rule.COMMAND, lambda d, item, fields: ops.update_item(d, item, fields),
           (_num("item", ITEM), Arg("fields", kind="value"))),
    Action("table-load", Rule.COMMAND, lambda d, source: d.table.load_csv(source),
           (Arg("source", kind="value"),)),
    Action("table-save", Rule.COMMAND, lambda d: d.table.save()),
    Action("table-reload", Rule.COMMAND, lambda d: d.table.reload()),
    # reads
    Action("status", Rule.READ, ops.snapshot),
    Action("snapshot", Rule.READ, lambda d: d.snapshot()),   # the package's Snapshot
    Action("timed-snapshot", Rule.READ, ops.timed_snapshot),  # (time of the read, Snapshot)
    Action("info", Rule.READ, ops.info),
    Action("parameter-read", Rule.READ, lambda d, number: d.get_param(number),
           (_num("number", PARAMETER),)),
    Action("parameter-and-rom-read", Rule.READ,
           lambda d, number: (d.get_param(number), d.get_rom_param(number)),
           (_num("number", PARAMETER),)),
    Action("parameters-read", Rule.READ, lambda d, first, count: ops.parameters(d, first, count),
           (_num("first", PARAMETER, 0), _num("count", (1, PARAMETER[1] + 1))),
           also=lambda a, _: _within_parameters(a["first"], a["count"])),
    Action("io-read", Rule.READ, lambda d: (d.inputs, d.outputs)),
    Action("maps-read", Rule.READ, lambda d, first, count: ops.maps(d, range(first, first + count)),
           (_num("first", MAP_ENTRY, 0), _num("count", (1, 64), ops.MAP_ENTRIES))),
    Action("items-read", Rule.READ, lambda d, first, count: ops.read_items(d, _items(first, count)),
           (_num("first", ITEM, 0), _num("count", (1, 256), 32))),
    Action("items-csv", Rule.READ, lambda d, first, count: ops.items_csv(d, _items(first, count)),
           (_num("first", ITEM, 0), _num("count", (1, 256), 32))),
    Action("register-read", Rule.READ,
           lambda d, register, size: d.read_word(register) if size == 16 else d.read_dword(register),
           (_num("register", UINT16), _num("size", (16, 32), 16)),
           also=lambda a, labels: _register_size(a["register"], a["size"],
                                                 labels.get("register", "register"))),
    Action("registers-read", Rule.READ, lambda d, register, count: _words(d, register, count),
           (_num("register", UINT16), _num("count", (1, 2)))),
    Action("status-block", Rule.READ, lambda d: status_block(d)),
)

MOTION = (Rule.TAKE, Rule.CHECK)

# The moves a trace can start (the package's kinds, zetmotion.checks.MOVES, which the
# package's own traces check) as the actions they are: the server checks a traced
# move with the action's bounds, so a trace starts no move the action would refuse.
TRACE_MOVES = {"abs": "move-abs", "inc": "move-inc", "limit": "move-limit", "home": "home",
               "table": "table-run"}


def trace_move(move: Any) -> tuple | None:
    """{"kind": "abs", "args": [10000, 5000]} checked into ("abs", 10000, 5000), or None:
    the args are the action's arguments that have no default, in its order."""
    if move is None:
        return None
    kind = move.get("kind") if isinstance(move, dict) else None
    if kind not in TRACE_MOVES:
        raise ApiError(400, f"move.kind: one of {', '.join(TRACE_MOVES)}")
    action = ACTIONS[TRACE_MOVES[kind]]
    wanted = [a.name for a in action.args if a.default is None]
    given = move.get("args", [])
    if not isinstance(given, list) or len(given) != len(wanted):
        raise ApiError(400, f"move.args: {len(wanted)} values for {kind} "
                            f"({', '.join(wanted) or 'none'})")
    labels = {name: f"move.args[{i}]" for i, name in enumerate(wanted)}
    try:
        args = action.checked(dict(zip(wanted, given)), labels, text_numbers=False)
    except ApiError as error:
        if "move.args" in error.message:
            raise
        raise ApiError(400, f"move.args: {error.message}") from None
    return (kind, *(args[name] for name in wanted))


def _within_parameters(first: int, count: int) -> None:
    if first + count > PARAMETER[1] + 1:
        raise ApiError(400, f"parameters {first} to {first + count - 1}: the last is {PARAMETER[1]}")


def _register_size(register: int, size: int, label: str) -> None:
    if size not in (16, 32):
        raise ApiError(400, "size must be 16 or 32")
    if size == 32 and register > UINT16[1] - 1:   # its pair would be past the last register
        raise ApiError(400, f"{label}: a 32-bit read takes two registers: at most {UINT16[1] - 1}")


def _items(first: int, count: int) -> range:
    return range(first, min(first + count, ITEM[1] + 1))


def _words(drive, register: int, count: int) -> list[int]:
    """One or two registers from one transaction, as 16-bit words."""
    if count == 1:
        return [drive.read_word(register)]
    value = drive.read_dword(register)
    return [value >> 16 & 0xFFFF, value & 0xFFFF]


def status_block(drive) -> list[int]:
    """Registers 1000 to 1014 from one ZET_GetAllStatus: one transaction, one moment."""
    s = drive.snapshot()
    words: list[int] = []
    for value in (int(s.status), s.actual_pos, s.command_pos, s.velocity, s.position_error,
                  s.inputs, s.outputs):
        value &= 0xFFFFFFFF
        words += [value >> 16, value & 0xFFFF]
    return words + [s.status_word]


def sample(line: Line, slave: int, drive: Any, name: str, values: dict | None = None):
    """A read action of a face that samples a drive at its own period (the scope), from
    any thread: queued as the live poller's reads are (it waits behind the commands for
    at most one period, then goes first), through the line's gate. The worker's future."""
    action = ACTIONS[name]
    if action.rule is not Rule.READ:
        raise ValueError(f"{name}: only reads are sampled")
    args = action.checked(values or {})
    call = action.call
    return line.submit(lambda: call(drive, **args), Urgency.POLL, key=(line.number, slave))


class Actions:
    """The actions of one client (who), under the server's rules."""

    def __init__(self, control: Control, who: Who) -> None:
        self.control = control
        self.bus = control.bus
        self.who = who

    def _note(self, what: str) -> str:
        return f"{self.who.label}: {what}"

    async def do(self, port: int | str, slave: int | str, name: str, values: dict | None = None,
                 what: str | None = None, note: str | None = None, labels: dict | None = None,
                 text_numbers: bool = True,
                 wrap: Callable[[Callable[[Any], Any]], Callable[[Any], Any]] | None = None) -> Any:
        """The action name on one drive with values checked against its arguments.

        what: the port log's words for it after who asked (default: the action and its
        arguments; a read leaves no line); note: the whole line instead;
        wrap(work): the face's own handling of the call on the port's worker (the
        gateway turns the library's failures into exception codes there)."""
        action = ACTIONS[name]
        if action.rule is Rule.STOP:
            return await self.stop(port, slave, name == "emergency-stop", note or what)
        args = action.checked(values or {}, labels, text_numbers)
        call = action.call

        def work(drive):
            return call(drive, **args)
        if wrap is not None:
            work = wrap(work)
        if note is None and (what is not None or action.rule is not Rule.READ):
            note = self._note(what or (f"{name} {args}" if args else name))
        if action.rule in MOTION:
            return await self.control.motion(port, slave, self.who, work, note,
                                             take=action.rule is Rule.TAKE, runs=action.runs)
        line, drive = self.bus.drive(port, slave)
        return await line.run(lambda: ops.logged(line.number, note, work, drive),
                              Urgency.COMMAND, (line.number, whole(slave)), owner=self.who.id)

    def submit(self, port: int | str, slave: int | str, name: str, values: dict,
               note: str | None = None):
        """A motion action queued without waiting for it (a jog): the worker's future."""
        action = ACTIONS[name]
        if action.rule not in MOTION:
            raise ValueError(f"{name} is not motion")
        line, _ = self.bus.drive(port, slave)
        args = action.checked(values)
        call = action.call
        return self.control.submit_motion(line, whole(slave), self.who,
                                          lambda d: call(d, **args), note, jog=action.jog,
                                          take=action.rule is Rule.TAKE, runs=action.runs)

    def keep(self, port: int | str, slave: int | str) -> None:
        """Any request of the claim's holder for the drive keeps its claim alive."""
        line, _ = self.bus.drive(port, slave)
        self.control.keep((line.number, whole(slave)), self.who)

    def take(self, port: int | str, slave: int | str) -> None:
        """Takes the drive's claim for motion the face runs itself (a traced move)."""
        line, _ = self.bus.drive(port, slave)
        self.control.take((line.number, whole(slave)), self.who)

    # ------------------------------------------------------------ runs
    def begin_run(self, port: int | str, slave: int | str) -> Run:
        """Motion of many commands (a sweep) held by this client: takes the drive's claim."""
        line, _ = self.bus.drive(port, slave)
        return self.control.begin_run((line.number, whole(slave)), self.who)

    async def in_run(self, run: Run, name: str, values: dict | None = None) -> Any:
        """One action of the run, refused (control.RunEnded) once the run has ended."""
        action = ACTIONS[name]
        if action.rule not in MOTION and action.rule is not Rule.READ:
            raise ValueError(f"{name}: a run has motion and reads only")
        args = action.checked(values or {})
        call = action.call
        return await self.control.run_motion(run, lambda d: call(d, **args),
                                             motion=action.rule in MOTION)

    # ------------------------------------------------------------ stops (always allowed)
    async def stop(self, port: int | str, slave: int | str, emergency: bool = False,
                   reason: str | None = None) -> dict:
        """A confirmed stop (or emergency stop, which latches) of one drive: its outcome."""
        kind = "emergency stop" if emergency else "stop"
        return await self.control.stop(port, slave, self.who,
                                       reason or f"{kind} by {self.who.label}", emergency)

    async def stop_all(self, emergency: bool = False, reason: str | None = None) -> list[dict]:
        """Every drive of every port at once: each drive's outcome."""
        kind = "emergency stop" if emergency else "stop"
        return await self.control.stop_all(
            self.who, reason or f"{kind} of every drive by {self.who.label}", emergency)

    def reset_latch(self, keys: list[tuple[int, int]] | None = None) -> list[list[int]]:
        return self.control.reset_latch(self.who, keys)

    def acknowledge(self, alarm_id: int) -> dict:
        """Ends a failed stop's alarm on every page, in this client's name (an event)."""
        return self.control.acknowledge(alarm_id, self.who)

    def release(self, port: int | str, slave: int | str, why: str = "released") -> bool:
        """Gives the drive's claim back, if this client holds it."""
        line, _ = self.bus.drive(port, slave)
        return self.control.release((line.number, whole(slave)), self.who, why)

    # ------------------------------------------------------------ this client's claims
    def keep_all(self) -> list[list[int]]:
        """Keeps this client's claims of motion that runs until stopped alive: those drives."""
        return self.control.keep_all(self.who)

    def release_all(self, why: str) -> None:
        """Gives every claim of this client back; what runs under them runs on."""
        self.control.release_all(self.who, why)

    def abandon_all(self, why: str) -> None:
        """This client went away: its claims end, and what runs under them is stopped."""
        self.control.abandon_all(self.who, why)
