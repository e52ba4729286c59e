"""The drives of a running server (python3 -m zetmotion serve), with the Drive interface.

    from zetmotion.remote import Port
    with Port("http://127.0.0.1:8080/", token) as port:
        drive = port[1]
        drive.servo_on()
        drive.move_abs(10000, 5000)
        drive.wait_in_position(timeout=5)
        print(drive.actual_pos, drive.status)

A script runs this way while the dashboard is open: the server owns the line and
queues the script's calls with everyone else's. token is the one in the link the
server printed (after "token="). Failures raise the same ZetError subclasses as
the local Drive, with the drive's result code; a request the server refuses
before sending anything raises ValueError (bad input), LookupError (no such
drive) or PermissionError (token, origin).

Not over the API: firmware service, vendor functions and changing a drive's
slave number (they stay with a local Port, with the server stopped).
"""
from __future__ import annotations

import json
import os
import secrets
import socket
import urllib.error
import urllib.parse
import urllib.request
from typing import Any, Dict, Iterable, List, Optional, Tuple

from . import table_csv
from .drive import Drive, POSITIVE, _direction
from .errors import ZetError, error_for
from .parameters import Parameters
from .records import AssignEntry, SlaveInfo, TableItem
from .status import Snapshot, alarm_text, axis_status
from .trace import PeriodStats, Trace

PUSH_STATUS_REGISTER = 1016
TRIGGER_STATUS_REGISTER = 2046


class Port:
    """The server at ``url`` (its address, without the token) and its drives."""

    def __init__(self, url: str, token: str, timeout: float = 30.0):
        self.url = url.rstrip("/")
        self._token = token
        self.timeout = timeout
        # Who this script is to the server: a drive it moves is held by it (others cannot
        # start motion on it) until it releases it or stays idle for a while.
        self.client_id = f"script-{secrets.token_hex(8)}"
        self.client_name = (f"script {os.getpid()}.{self.client_id[7:11]} on "
                            f"{socket.gethostname()}")[:60]

    def __enter__(self) -> "Port":
        return self

    def __exit__(self, *exc) -> None:
        pass

    def __repr__(self) -> str:
        return f"<remote Port {self.url}>"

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
        return json.loads(payload) if is_json else payload

    # ------------------------------------------------------------ the bus
    def ports(self) -> List[dict]:
        """The server's ports: number, device, baud, attached drives."""
        return self.request("GET", "/ports")["ports"]

    def drive(self, slave: int, port: Optional[int] = None) -> "RemoteDrive":
        """Drive ``slave`` on ``port`` (default: the server's only port, or its first)."""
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
        return [RemoteDrive(self, p["port"], s, p.get("device"))
                for p in self.ports() for s in p["drives"]]

    def scan(self, port: Optional[int] = None) -> List[int]:
        number = port if port is not None else self.ports()[0]["port"]
        return self.request("POST", f"/ports/{number}/scan")["drives"]

    def emergency_stop(self) -> None:
        """Emergency stop of every drive the server holds; it latches them until
        reset_emergency_stop(). Raises when a drive did not stop."""
        self.request("POST", "/emergency-stop")

    def reset_emergency_stop(self) -> None:
        """Ends the emergency-stop latch: motion commands are accepted again."""
        self.request("POST", "/emergency-stop/reset")


def _exception(error: urllib.error.HTTPError) -> Exception:
    try:
        body = json.loads(error.read().decode())["error"]
    except (ValueError, KeyError):
        body = {"message": f"HTTP {error.code} {error.reason}"}
    message = body.get("message", "")
    if body.get("code") is not None:
        e = error_for(body["code"], body.get("function", ""), body.get("port"), body.get("slave"))
        e.args = (message,)
        return e
    if error.code in (401, 403):
        return PermissionError(message)
    if error.code == 404:
        return LookupError(message)
    if error.code == 400:
        return ValueError(message)
    return ZetError(message)


class RemoteDrive:
    """A drive held by the server, with the methods and properties of ``Drive``."""

    def __init__(self, server: Port, port: int, slave: int, device: Optional[str] = None):
        self.server = server
        self.port = _PortInfo(port, device)
        self.slave = slave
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

    # ------------------------------------------------------------ status and position
    def snapshot(self) -> Snapshot:
        s = self._get()
        return Snapshot(axis_status(s["axis"]), s["command"], s["actual"], s["error"],
                        s["velocity"], s["inputs"], s["outputs"], s["status_word"])

    status = property(lambda self: self.snapshot().status, doc="Axis status flags.")
    command_pos = property(lambda self: self.snapshot().command_pos)
    actual_pos = property(lambda self: self.snapshot().actual_pos)
    position_error = property(lambda self: self.snapshot().position_error)
    velocity = property(lambda self: self.snapshot().velocity)
    inputs = property(lambda self: self._get("/io")["inputs"])
    outputs = property(lambda self: self._get("/io")["outputs"])

    @property
    def alarm(self) -> int:
        return self.read_word(1017) & 0xFF

    @property
    def alarm_text(self) -> str:
        return alarm_text(self.alarm)

    def clear_position(self) -> None:
        self._post("/clear-position")

    # ------------------------------------------------------------ servo and motion
    def servo(self, on: bool) -> None:
        self._post("/servo", {"on": bool(on)})

    def servo_on(self) -> None:
        self.servo(True)

    def servo_off(self) -> None:
        self.servo(False)

    def reset_alarm(self) -> None:
        self._post("/alarm-reset")

    def move_abs(self, position: int, velocity: int) -> None:
        self._post("/move", {"kind": "abs", "position": position, "velocity": velocity})

    def move_inc(self, distance: int, velocity: int) -> None:
        self._post("/move", {"kind": "inc", "position": distance, "velocity": velocity})

    def move_velocity(self, velocity: int, direction=POSITIVE) -> None:
        self._post("/move", {"kind": "vel", "velocity": velocity,
                             "direction": "+" if _direction(direction) else "-"})

    def move_to_limit(self, velocity: int, direction=POSITIVE) -> None:
        self._post("/move", {"kind": "limit", "velocity": velocity,
                             "direction": "+" if _direction(direction) else "-"})

    def home(self) -> None:
        self._post("/home")

    def stop(self) -> None:
        """Stop, confirmed by the server (sent again until the drive is seen standing)."""
        self._post("/stop")

    def release(self) -> None:
        """Lets other clients move this drive (it is held by this script after a move)."""
        self._post("/release")

    def emergency_stop(self) -> None:
        self._post("/emergency-stop")

    def push(self, a: int, b: int, c: int, d: int, e: int, f: int, g: int, h: int, i: int) -> None:
        self._post("/push", dict(a=a, b=b, c=c, d=d, e=e, f=f, g=g, h=h, i=i))

    def trigger_output(self, run: bool, start: int = 0, interval: int = 0, count: int = 0) -> None:
        self._post("/trigger", {"run": bool(run), "value1": start, "value2": interval,
                                "value3": count})

    push_status = property(lambda self: self.read_word(PUSH_STATUS_REGISTER) & 0xFF)
    trigger_status = property(lambda self: self.read_word(TRIGGER_STATUS_REGISTER) & 0xFF)

    # The waits poll snapshot() and stop the drive when they run out: the local ones, as they are.
    wait_idle = Drive.wait_idle
    wait_in_position = Drive.wait_in_position
    _wait = Drive._wait

    # ------------------------------------------------------------ parameters
    @property
    def params(self) -> Parameters:
        return Parameters(self)

    def get_param(self, number: int) -> int:
        return self._get(f"/parameters/{number}")["value"]

    def get_rom_param(self, number: int) -> int:
        return self._get(f"/parameters/{number}")["rom"]

    def set_param(self, number: int, value: int) -> None:
        self._put(f"/parameters/{number}", {"value": value})

    def save_params(self) -> None:
        self._post("/parameters/save", {"confirm": True})

    # ------------------------------------------------------------ I/O and maps
    def set_output(self, index: int, value: int) -> None:
        self._put(f"/io/outputs/{index}", {"value": value})

    def _map(self, kind: str, entry: int) -> AssignEntry:
        e = self._get("/io/maps", first=entry, count=1)[kind][0]
        return AssignEntry(e["value"], e["byte"])

    def input_map(self, entry: int) -> AssignEntry:
        return self._map("input", entry)

    def output_map(self, entry: int) -> AssignEntry:
        return self._map("output", entry)

    def set_input_map(self, entry: int, value: int, byte: int) -> None:
        self._put(f"/io/maps/input/{entry}", {"value": value, "byte": byte})

    def set_output_map(self, entry: int, value: int, byte: int) -> None:
        self._put(f"/io/maps/output/{entry}", {"value": value, "byte": byte})

    def reload_maps(self) -> None:
        self._post("/io/maps/reload")

    # ------------------------------------------------------------ position table
    @property
    def table(self) -> "RemoteTable":
        return RemoteTable(self)

    # ------------------------------------------------------------ registers, identity
    def read_word(self, register: int) -> int:
        return self._get(f"/registers/{register}", size=16)["value"]

    def read_dword(self, register: int) -> int:
        return self._get(f"/registers/{register}", size=32)["value"]

    def info(self) -> SlaveInfo:
        i = self._get("/info")
        return SlaveInfo(identity=i["identity"], reg4=i["reg4"], reg5=i["reg5"], reg6=i["reg6"],
                         reg8=i["reg8"], reg9=i["reg9"], reg10=i["reg10"], reg11=i["reg11"],
                         text=bytes.fromhex(i["text"]), tail=bytes.fromhex(i["tail"]))

    # ------------------------------------------------------------ traces (sampled by the server)
    def trace(self, seconds: float, period_ms: float = 5, signals=None) -> Trace:
        return self._trace({"seconds": seconds, "period_ms": int(period_ms)}, signals)

    def trace_move(self, kind: str, *args: int, period_ms: float = 5, signals=None,
                   timeout: float = 60.0) -> Trace:
        """As Drive.trace_move; the server samples 0.1 s past the end of the move."""
        return self._trace({"seconds": timeout, "period_ms": int(period_ms),
                            "move": {"kind": kind, "args": list(args)}}, signals)

    def _trace(self, body: dict, signals) -> Trace:
        if signals:
            body["signals"] = list(signals)
        t = self._post("/trace", body)
        p = t["period"]
        return Trace(signals=tuple(t["signals"]), times=t["times"], samples=t["samples"],
                     marks=t["marks"], period=None if p is None else PeriodStats(**p),
                     target=t["target"])


class _PortInfo:
    """What a Drive's ``port`` tells about itself: the number and the device."""

    def __init__(self, number: int, device: Optional[str]):
        self.number, self.device = number, device


class RemoteTable:
    """``drive.table`` of a remote drive: the calls of the local PositionTable."""

    def __init__(self, drive: RemoteDrive):
        self._d = drive

    def read(self, item_no: int) -> TableItem:
        row = self._d._get("/table", first=item_no, count=1)["items"][0]
        row.pop("item")
        return TableItem(**row)

    def write(self, item_no: int, item: TableItem) -> None:
        self._d._put(f"/table/{item_no}", {f: getattr(item, f) for f in TableItem.__dataclass_fields__})

    __getitem__ = read
    __setitem__ = write

    def read_field(self, item_no: int, name: str) -> int:
        return getattr(self.read(item_no), name.lower())

    def write_field(self, item_no: int, name: str, value: int) -> None:
        self._d._put(f"/table/{item_no}", {name.lower(): value})

    def run(self, item_no: int, mode: int = 1) -> None:
        self._d._post(f"/table/{item_no}/run", {"mode": mode})

    def save(self) -> None:
        self._d._post("/table/save", {"confirm": True})

    def reload(self) -> None:
        self._d._post("/table/reload")

    def read_items(self, items: Iterable[int] = range(32)) -> List[Tuple[int, TableItem]]:
        return [(n, self.read(n)) for n in items]

    def dump_csv(self, target: table_csv.PathOrFile, items: Iterable[int] = range(32)) -> None:
        table_csv.write(target, self.read_items(items))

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
