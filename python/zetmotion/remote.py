"""The drives of a running server (python3 -m zetmotion serve), with the Drive interface.

    from zetmotion.remote import ServerClient
    with ServerClient("http://127.0.0.1:8080/", token) as server:
        drive = server[1]
        drive.servo_on()
        drive.move_abs(10000, 5000)
        drive.wait_in_position(timeout=5)
        print(drive.actual_pos, drive.status)

A script runs this way while the dashboard is open: the server owns the line and
queues the script's calls with everyone else's. token is the one in the link the
server printed (after "token="). ``ServerClient`` is a client of the server's
HTTP API, not a port: it opens no line itself. ``Port`` is the same class under
its earlier name (``remote.Port is remote.ServerClient``), kept for the scripts
written with it. ``RemoteDrive`` shares its interface with the
local ``Drive`` (``zetmotion.drive_base``): the same arguments, checked the same
way before a request is made (``zetmotion.checks``), the same waits, and the
stops when a wait or ``trace_move`` ends by an exception or a with-block is left
by one. Failures raise the same ZetError subclasses as the local Drive, with the
drive's result code; a server that does not answer raises
``ServerUnreachableError`` (a ``TransportError``); a request the server refuses
before sending anything raises ValueError (bad input), LookupError (no such
drive) or PermissionError (token, origin).

Not over the API (``REMOTE_ONLY_LOCAL``): firmware service, vendor functions and
changing a drive's slave number (they stay with a local Port, with the server
stopped). Only over the API (``REMOTE_ONLY_REMOTE``): ``release()``, which gives
back the drive's operator claim that a move took, so that other clients may move it.

A velocity move runs while this client waits for it: the server stops it when the
client has not kept its claim alive for a couple of seconds (``serve
--velocity-hold``). A ``ServerClient`` keeps the claims of the velocity moves it
started alive by itself, from a background thread, until another move, a stop or a
release of that drive, or ``close()`` (also the end of a with-block), which stops
them. A script that ends, crashes or loses the server therefore leaves no drive
running at velocity.
"""
from __future__ import annotations

import json
import os
import secrets
import socket
import threading
import urllib.error
import urllib.parse
import urllib.request
from typing import Any, Dict, List, Optional, Tuple

from . import checks, table_csv
from .drive_base import POSITIVE, DriveBase, stop_moving
from .errors import (ERROR_CLASSES, DriveAlarmError, RefusedInAlarmError, ServerUnreachableError,
                     WaitTimeout, ZetError, error_for)
from .parameters import Parameters
from .records import FIELDS, AssignEntry, Field, SlaveInfo, TableItem
from .status import AxisStatus, Snapshot, axis_status
from .table_base import TableBase
from .trace import PeriodStats, Trace

PUSH_STATUS_REGISTER = 1016
TRIGGER_STATUS_REGISTER = 2046
ALARM_REGISTER = 1017

# The Drive calls a RemoteDrive does not offer (see the module's text).
REMOTE_ONLY_LOCAL = ("firmware", "vendor_set_param", "vendor_function", "set_slave_number")
# Only a server has an operator claim to give back: a local Port is its drives' only client.
REMOTE_ONLY_REMOTE = ("release",)


class ServerClient:
    """A client of the server at ``url`` (its address, without the token): the
    drives it holds, its emergency stop."""

    def __init__(self, url: str, token: str, timeout: float = 30.0):
        self.url = checks.text(url, "url").rstrip("/")
        self._token = checks.text(token, "token")
        self.timeout = checks.seconds(timeout, "timeout", checks.WAIT_MAX)
        self._moved: Dict[Tuple[int, int], "RemoteDrive"] = {}  # drives this client moved
        # Who this script is to the server: a drive it moves is held by it (others cannot
        # start motion on it) until it releases it or stays idle for a while.
        self.client_id = f"script-{secrets.token_hex(8)}"
        self.client_name = (f"script {os.getpid()}.{self.client_id[7:11]} on "
                            f"{socket.gethostname()}")[:60]
        # The velocity moves this client started and keeps alive, and their keeper.
        self._running: Dict[Tuple[int, int], "RemoteDrive"] = {}
        self._lock = threading.Lock()
        self._closed = threading.Event()
        self._keeper: Optional[threading.Thread] = None
        self._keep_every = 0.5

    def __enter__(self) -> "ServerClient":
        return self

    def __exit__(self, exc_type, exc, tb) -> None:
        """Left by an exception: stops the drives this client moved that still move.
        Either way the client is closed (its velocity moves stopped)."""
        moved, self._moved = list(self._moved.values()), {}
        if exc_type is not None:
            stop_moving(moved)
        self.close()

    def close(self) -> None:
        """Ends the keep-alives and stops the velocity moves this client started (the
        server stops one it cannot reach this way when its claim ends)."""
        self._closed.set()
        with self._lock:
            running, self._running = list(self._running.values()), {}
        if self._keeper is not None:
            self._keeper.join(self.timeout)
        for drive in running:
            try:
                drive.stop()
            except ZetError:
                pass   # the server stops it when its claim ends

    # ------------------------------------------------------------ the claims' keep-alive
    def _hold(self, drive: "RemoteDrive", hold_s: Optional[float]) -> None:
        """drive runs at velocity: its claim is kept alive until _unhold or close."""
        with self._lock:
            self._running[(drive._p, drive.slave)] = drive
            if hold_s:
                self._keep_every = max(0.05, hold_s / 4)
            if self._keeper is None or not self._keeper.is_alive():
                self._closed.clear()
                self._keeper = threading.Thread(target=self._keep_alive, daemon=True,
                                                name=f"zetmotion keep-alive {self.client_id}")
                self._keeper.start()

    def _unhold(self, drive: "RemoteDrive") -> None:
        with self._lock:
            self._running.pop((drive._p, drive.slave), None)

    def _keep_alive(self) -> None:
        """While a velocity move runs: POST /keep-alive; a drive whose velocity move the
        server no longer holds for this client (stopped by anyone, claim ended) is dropped."""
        while not self._closed.wait(self._keep_every):
            with self._lock:
                if not self._running:
                    self._keeper = None
                    return
            try:
                held = {tuple(k) for k in self.request("POST", "/keep-alive")["held"]}
            except Exception:   # unreachable for now: the next try, or the server stops the drive
                continue
            with self._lock:
                for key in [k for k in self._running if k not in held]:
                    del self._running[key]

    def __repr__(self) -> str:
        return f"<ServerClient {self.url}>"

    # ------------------------------------------------------------ requests
    def request(self, method: str, path: str, body: Any = None, text: Optional[str] = None) -> Any:
        """One API request; the decoded JSON (or text) reply, or the error as an exception."""
        data, kind = None, "application/json"
        if text is not None:
            data, kind = text.encode(), "text/csv"
        elif body is not None or method != "GET":
            data = json.dumps(body or {}).encode()
        req = urllib.request.Request(self.url + "/api/v1" + path, data=data, method=method,
                                     headers={"Authorization": f"Bearer {self._token}",
                                              "Content-Type": kind,
                                              "X-Zetmotion-Client": self.client_id,
                                              "X-Zetmotion-Client-Name": self.client_name})
        try:
            with urllib.request.urlopen(req, timeout=self.timeout) as reply:
                payload = reply.read().decode()
                is_json = "json" in reply.headers.get("Content-Type", "")
        except urllib.error.HTTPError as error:
            raise _exception(error) from None
        except (urllib.error.URLError, OSError) as error:
            reason = getattr(error, "reason", error)
            raise ServerUnreachableError(f"the server {self.url} did not answer ({reason}) "
                                         f"({method} {path})", function=f"{method} {path}") from None
        return json.loads(payload) if is_json else payload

    # ------------------------------------------------------------ the bus
    def ports(self) -> List[dict]:
        """The server's ports: number, device, baud, attached drives."""
        return self.request("GET", "/ports")["ports"]

    def drive(self, slave: int, port: Optional[int] = None) -> "RemoteDrive":
        """Drive ``slave`` on ``port`` (default: the server's only port, or its first)."""
        slave = checks.slave(slave)
        port = None if port is None else checks.port_number(port)
        ports = self.ports()
        chosen = next((p for p in ports if p["port"] == port), None) if port is not None else \
            (ports[0] if ports else None)
        if chosen is None:
            raise LookupError(f"{self.url} serves no port {port}")
        if slave not in chosen["drives"]:
            raise LookupError(f"drive {slave} is not attached on port {chosen['port']} of "
                              f"{self.url} (drives: {chosen['drives']})")
        return RemoteDrive(self, chosen["port"], slave, chosen.get("device"))

    __getitem__ = drive

    @property
    def drives(self) -> List["RemoteDrive"]:
        """Every drive the server holds, on all its ports."""
        return [RemoteDrive(self, p["port"], s, p.get("device"))
                for p in self.ports() for s in p["drives"]]

    def scan(self, port: Optional[int] = None) -> List[int]:
        """Has the server probe ``port`` (default: its first) for drives; returns the attached ones."""
        number = checks.port_number(port) if port is not None else self.ports()[0]["port"]
        return self.request("POST", f"/ports/{number}/scan")["drives"]

    def emergency_stop(self) -> None:
        """Emergency stop of every drive the server holds; it latches them until
        reset_emergency_stop(). Raises when a drive did not stop."""
        self.request("POST", "/emergency-stop")

    def reset_emergency_stop(self) -> None:
        """Ends the emergency-stop latch: motion commands are accepted again."""
        self.request("POST", "/emergency-stop/reset")


# The earlier name of ServerClient, kept for the scripts that use it.
Port = ServerClient


def _exception(error: urllib.error.HTTPError) -> Exception:
    try:
        body = json.loads(error.read().decode())["error"]
    except (ValueError, KeyError):
        body = {"message": f"HTTP {error.code} {error.reason}"}
    message = body.get("message", "")
    cls = ERROR_CLASSES.get(body.get("class", ""))
    if cls is not None and issubclass(cls, DriveAlarmError):
        return cls(message, alarm=body.get("alarm", 0), code=body.get("code"),
                               function=body.get("function", ""), port=body.get("port"),
                               slave=body.get("slave"))
    if cls is not None and body.get("code") is None:
        return cls(message, function=body.get("function", ""), port=body.get("port"),
                   slave=body.get("slave"))
    if body.get("code") is not None:
        e = error_for(body["code"], body.get("function", ""), body.get("port"), body.get("slave"),
                      exception_code=body.get("exception_code"))
        e.args = (message,)
        return e
    if error.code in (401, 403):
        return PermissionError(message)
    if error.code == 404:
        return LookupError(message)
    if error.code == 400:
        return ValueError(message)
    return ZetError(message)


class RemoteDrive(DriveBase):
    """A drive held by the server, with the methods and properties of ``Drive``
    (apart from ``REMOTE_ONLY_LOCAL``)."""

    def __init__(self, server: ServerClient, port: int, slave: int, device: Optional[str] = None):
        self.server = server
        self.port = _PortInfo(checks.port_number(port), device)
        self.slave = checks.slave(slave)
        self._p = port
        self._path = f"/drives/{port}/{slave}"

    def __repr__(self) -> str:
        return f"<remote Drive {self.slave} on port {self._p} of {self.server.url}>"

    def _get(self, path: str = "", **query: Any) -> Any:
        q = ("?" + urllib.parse.urlencode(query)) if query else ""
        return self.server.request("GET", self._path + path + q)

    def _post(self, path: str, body: Any = None) -> Any:
        return self.server.request("POST", self._path + path, body or {})

    def _put(self, path: str, body: Any) -> Any:
        return self.server.request("PUT", self._path + path, body)

    def _note_moved(self) -> None:
        """A move or stop replaces a velocity move this client kept alive on the drive."""
        self.server._moved[(self._p, self.slave)] = self
        self.server._unhold(self)

    # ------------------------------------------------------------ status and position
    def snapshot(self) -> Snapshot:
        """The whole status block from one moment (``ZET_GetAllStatus`` on the server)."""
        s = self._get()
        return Snapshot(axis_status(s["axis"]), s["command"], s["actual"], s["error"],
                        s["velocity"], s["inputs"], s["outputs"], s["status_word"])

    status = property(lambda self: self.snapshot().status, doc="Axis status flags.")
    command_pos = property(lambda self: self.snapshot().command_pos, doc="Command position.")
    actual_pos = property(lambda self: self.snapshot().actual_pos, doc="Actual position.")
    position_error = property(lambda self: self.snapshot().position_error, doc="Following error.")
    velocity = property(lambda self: self.snapshot().velocity, doc="Actual velocity.")
    inputs = property(lambda self: self._get("/io")["inputs"], doc="Input status word.")
    outputs = property(lambda self: self._get("/io")["outputs"], doc="Output status word.")

    @property
    def alarm(self) -> int:
        """Alarm type, 0 for none."""
        return self.read_word(ALARM_REGISTER) & 0xFF

    def clear_position(self) -> None:
        """Asks the drive to set its positions to 0."""
        self._post("/clear-position")

    # ------------------------------------------------------------ servo and motion
    def servo(self, on: bool) -> None:
        """Servo on or off; a drive in alarm refuses to switch on (``DriveAlarmError``)."""
        on = checks.flag(on, "on")
        try:
            self._post("/servo", {"on": on})
        except ZetError as e:
            if not on or isinstance(e, DriveAlarmError) or e.code is None:
                raise
            alarm = self.alarm
            if not alarm:
                raise
            raise RefusedInAlarmError(f"{self._where()}: the servo did not switch on: the drive is in "
                                  f"alarm: {self.alarm_text}; call reset_alarm() first, then "
                                  "servo_on()", alarm=alarm, code=e.code, function=e.function,
                                  port=self._p, slave=self.slave, device=self.port.device,
                                  exception_code=getattr(e, "exception_code", None)) from e

    def reset_alarm(self) -> None:
        """Clears the drive's alarm."""
        self._post("/alarm-reset")

    def move_abs(self, position: int, velocity: int) -> None:
        """As ``Drive.move_abs``."""
        position, velocity = checks.int32(position, "position"), checks.uint32(velocity, "velocity")
        self._note_moved()
        self._post("/move", {"kind": "abs", "position": position, "velocity": velocity})

    def move_inc(self, distance: int, velocity: int) -> None:
        """As ``Drive.move_inc``."""
        distance, velocity = checks.int32(distance, "distance"), checks.uint32(velocity, "velocity")
        self._note_moved()
        self._post("/move", {"kind": "inc", "position": distance, "velocity": velocity})

    def move_velocity(self, velocity: int, direction=POSITIVE) -> None:
        """As ``Drive.move_velocity``."""
        velocity, direction = checks.uint32(velocity, "velocity"), checks.direction(direction)
        self._note_moved()
        reply = self._post("/move", {"kind": "vel", "velocity": velocity,
                                     "direction": "+" if direction else "-"})
        self.server._hold(self, reply.get("hold_s"))

    def move_to_limit(self, velocity: int, direction=POSITIVE) -> None:
        """As ``Drive.move_to_limit``."""
        velocity, direction = checks.uint32(velocity, "velocity"), checks.direction(direction)
        self._note_moved()
        self._post("/move", {"kind": "limit", "velocity": velocity,
                             "direction": "+" if direction else "-"})

    def home(self) -> None:
        """Starts the origin search."""
        self._note_moved()
        self._post("/home")

    def stop(self) -> None:
        """Stop, confirmed by the server (sent again until the drive is seen standing)."""
        self.server._unhold(self)
        self._post("/stop")

    def release(self) -> None:
        """Lets other clients move this drive (it is held by this script after a move).
        A velocity move then runs on, no longer kept alive by this client nor stopped
        when it ends."""
        self.server._unhold(self)
        self._post("/release")

    def emergency_stop(self) -> None:
        """As ``Drive.emergency_stop``, confirmed by the server (sent again until the
        drive stands) and latched there until reset."""
        self._post("/emergency-stop")

    def push(self, a: int, b: int, c: int, d: int, e: int, f: int, g: int, h: int, i: int) -> None:
        """As ``Drive.push``."""
        values = checks.push(a, b, c, d, e, f, g, h, i)
        self._note_moved()
        self._post("/push", dict(zip("abcdefghi", values)))

    def trigger_output(self, run: bool, start: int = 0, interval: int = 0, count: int = 0) -> None:
        """As ``Drive.trigger_output``."""
        run, start, interval, count = checks.trigger(run, start, interval, count)
        self._post("/trigger", {"run": run, "value1": start, "value2": interval, "value3": count})

    push_status = property(lambda self: self.read_word(PUSH_STATUS_REGISTER) & 0xFF,
                           doc="Push status (low 8 bits of register 1016).")
    trigger_status = property(lambda self: self.read_word(TRIGGER_STATUS_REGISTER) & 0xFF,
                              doc="Trigger output status (low 8 bits of register 2046).")

    # ------------------------------------------------------------ parameters
    @property
    def params(self) -> Parameters:
        """The working parameters as a mapping: ``drive.params[7] = 100``."""
        return Parameters(self)

    def get_param(self, number: int) -> int:
        """Working value of parameter 0 to 255."""
        return self._get(f"/parameters/{checks.parameter(number, 'number')}")["value"]

    def get_rom_param(self, number: int) -> int:
        """Stored value of parameter 0 to 255."""
        return self._get(f"/parameters/{checks.parameter(number, 'number')}")["rom"]

    def set_param(self, number: int, value: int) -> None:
        """Working value of parameter 0 to 255 := value (int32)."""
        number, value = checks.parameter(number, "number"), checks.int32(value, "value")
        self._put(f"/parameters/{number}", {"value": value})

    def save_params(self) -> None:
        """Saves every working parameter to ROM."""
        self._post("/parameters/save", {"confirm": True})

    # ------------------------------------------------------------ I/O and maps
    def set_output(self, index: int, value: int) -> None:
        """Output register 0 to 8 := value 0 to 65535."""
        index, value = checks.output_index(index, "index"), checks.uint16(value, "value")
        self._put(f"/io/outputs/{index}", {"value": value})

    def _map(self, kind: str, entry: int) -> AssignEntry:
        entry = checks.map_entry(entry, "entry")
        e = self._get("/io/maps", first=entry, count=1)[kind][0]
        return AssignEntry(e["value"], e["byte"])

    def input_map(self, entry: int) -> AssignEntry:
        """Entry 0 to 255 of the input assignment map."""
        return self._map("input", entry)

    def output_map(self, entry: int) -> AssignEntry:
        """Entry 0 to 255 of the output assignment map."""
        return self._map("output", entry)

    def set_input_map(self, entry: int, value: int, byte: int) -> None:
        """As ``Drive.set_input_map``."""
        entry, value, byte = checks.map_write(entry, value, byte)
        self._put(f"/io/maps/input/{entry}", {"value": value, "byte": byte})

    def set_output_map(self, entry: int, value: int, byte: int) -> None:
        """As ``Drive.set_output_map``."""
        entry, value, byte = checks.map_write(entry, value, byte)
        self._put(f"/io/maps/output/{entry}", {"value": value, "byte": byte})

    def reload_maps(self) -> None:
        """Reloads both assignment maps from ROM."""
        self._post("/io/maps/reload")

    # ------------------------------------------------------------ position table
    @property
    def table(self) -> "RemoteTable":
        """The position table, as ``Drive.table``."""
        return RemoteTable(self)

    # ------------------------------------------------------------ registers, identity
    def read_word(self, register: int) -> int:
        """One 16-bit register 0 to 65535."""
        return self._get(f"/registers/{checks.register(register)}", size=16)["value"]

    def read_dword(self, register: int) -> int:
        """Two registers as one 32-bit value, upper half first."""
        return self._get(f"/registers/{checks.register(register)}", size=32)["value"]

    def info(self) -> SlaveInfo:
        """Identity and information block."""
        i = self._get("/info")
        return SlaveInfo(identity=i["identity"], reg4=i["reg4"], reg5=i["reg5"], reg6=i["reg6"],
                         reg8=i["reg8"], reg9=i["reg9"], reg10=i["reg10"], reg11=i["reg11"],
                         text=bytes.fromhex(i["text"]), tail=bytes.fromhex(i["tail"]))

    # ------------------------------------------------------------ traces (sampled by the server)
    def trace(self, seconds: float, period_ms: float = 5, signals=None) -> Trace:
        """As ``Drive.trace``; the server samples."""
        seconds = checks.seconds(seconds, "seconds", checks.TRACE_MAX)
        period_ms = checks.period_ms(period_ms)
        return self._trace({"seconds": seconds, "period_ms": _whole_ms(period_ms)}, signals)

    def _trace_move(self, kind, args, period_ms, signals, timeout, after) -> Trace:
        if after != 0.1:
            raise ValueError(f"after: the server samples 0.1 s past the end of a move, not {after!r}")
        try:
            return self._trace({"seconds": timeout, "period_ms": _whole_ms(period_ms),
                                "move": {"kind": kind, "args": list(args)}}, signals)
        except ZetError as e:
            raise self._as_move_error(e) from None

    def _as_move_error(self, e: ZetError) -> ZetError:
        """A failed trace of a move as the local one raises it: DriveAlarmError or
        WaitTimeout with the trace so far as ``.trace`` (empty when the server did
        not send it)."""
        if e.code is None and not isinstance(e, (DriveAlarmError, WaitTimeout)):
            try:
                in_alarm = bool(self.snapshot().status & AxisStatus.ALARM)
            except ZetError:
                in_alarm = False
            e = self.alarm_error("trace_move") if in_alarm else \
                WaitTimeout(str(e), function="trace_move", port=self._p, slave=self.slave,
                            device=self.port.device)
        if isinstance(e, (DriveAlarmError, WaitTimeout)) and not hasattr(e, "trace"):
            e.trace = Trace(signals=())  # type: ignore[attr-defined]
        return e

    def _trace(self, body: dict, signals) -> Trace:
        if signals is not None:
            if isinstance(signals, str) or not hasattr(signals, "__iter__"):
                raise TypeError(f"signals is a sequence of names such as ('actual_pos',), not {signals!r}")
            body["signals"] = list(signals)
        t = self._post("/trace", body)
        p = t["period"]
        return Trace(signals=tuple(t["signals"]), times=t["times"], samples=t["samples"],
                     marks=t["marks"], period=None if p is None else PeriodStats(**p),
                     target=t["target"])


def _whole_ms(period_ms: float) -> int:
    if period_ms != int(period_ms):
        raise ValueError(f"period_ms: the server samples at whole milliseconds, not {period_ms!r}")
    return int(period_ms)


class _PortInfo:
    """What a Drive's ``port`` tells about itself: the number and the device."""

    def __init__(self, number: int, device: Optional[str]):
        self.number, self.device = number, device


class RemoteTable(TableBase):
    """``drive.table`` of a remote drive: the calls of the local PositionTable
    (``table_base``), as requests to the server."""

    def _read(self, item_no: int) -> TableItem:
        row = self._d._get("/table", first=item_no, count=1)["items"][0]
        row.pop("item")
        return TableItem(**row)

    def _write(self, item_no: int, item: TableItem) -> None:
        self._d._put(f"/table/{item_no}", {f.name: getattr(item, f.name) for f in FIELDS})

    def _read_field(self, item_no: int, field: Field) -> int:
        return getattr(self._read(item_no), field.name)

    def _write_field(self, item_no: int, field: Field, value: int) -> None:
        self._d._put(f"/table/{item_no}", {field.name: value})

    def _run(self, item_no: int, mode: int) -> None:
        self._d._post(f"/table/{item_no}/run", {"mode": mode})

    def save(self) -> None:
        """Saves the table to ROM."""
        self._d._post("/table/save", {"confirm": True})

    def reload(self) -> None:
        """Reloads the table from ROM."""
        self._d._post("/table/reload")

    def load_csv(self, source: table_csv.PathOrFile, save: bool = False) -> Dict[int, TableItem]:
        """Sends the file to the server, which checks it whole before writing any item."""
        if isinstance(source, (str, os.PathLike)):
            with open(source, newline="") as f:
                text = f.read()
        else:
            text = source.read()
        written = self._d.server.request("PUT", self._d._path + "/table.csv", text=text)["written"]
        if save:
            self.save()
        return {n: self.read(n) for n in written}
