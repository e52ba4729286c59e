"""The JSON API under /api/v1/: ports and drives, and every drive action.

Each handler reads and checks its input first (a 4xx and no traffic when it does
not fit), then runs the drive call on the port's worker.
"""

from __future__ import annotations

import asyncio
import io
from typing import Any, Callable

from aiohttp import web

from ..line import adapter as ops
from ...checks import TABLE_ITEM_MAX
from ..line.bus import Bus
from ..line.control import Control, Who, stop_failures
from ..support.inputs import BYTE, INT32, UINT16, UINT32, body_text, direction, field, flag, json_body, \
    number, query_number, whole
from ..line.live import Live
from ..support.replies import ApiError
from ..line.worker import Urgency

PREFIX = "/api/v1"
DRIVE = PREFIX + "/drives/{port}/{slave}"
PARAMETER = (0, 255)
OUTPUT_INDEX = (0, 8)
ITEM = (0, TABLE_ITEM_MAX)   # the package's bound of the position table
VELOCITY = (1, UINT32[1])   # a move or jog at 0 counts/s is no move: refused, not sent
CLIENT_HEADER = "X-Zetmotion-Client"
CLIENT_NAME_HEADER = "X-Zetmotion-Client-Name"


def ok(**body: Any) -> web.Response:
    return web.json_response({"ok": True, **body})


def who_of(request: web.Request) -> Who:
    """The client a request comes from: the page or script named in its headers; without
    them, one identity per address (scripts that want their own claim send the header)."""
    peer = request.remote or "?"
    return Who.of(request.headers.get(CLIENT_HEADER), request.headers.get(CLIENT_NAME_HEADER),
                  f"api:{peer}", f"an API client at {peer}")


def stopper_of(request: web.Request) -> Who:
    """Who asks for a stop: as who_of, but a malformed client header never refuses a stop;
    the request then counts as its address's."""
    try:
        return who_of(request)
    except ApiError:
        peer = request.remote or "?"
        return Who.of(None, None, f"api:{peer}", f"an API client at {peer}")


def stop_reply(outcomes: list[dict]) -> web.Response:
    """The outcome of each drive; 502 (with the failures named) when any stop failed."""
    message = stop_failures(outcomes)
    if message is None:
        return ok(stopped=outcomes)
    return web.json_response({"ok": False, "stopped": outcomes,
                              "error": {"status": 502, "message": message}}, status=502)


class Api:
    def __init__(self, bus: Bus, live: Live, control: Control) -> None:
        self.bus = bus
        self.live = live
        self.control = control

    def routes(self) -> list[web.RouteDef]:
        d = DRIVE
        return [
            web.get(PREFIX + "/ports", self.ports),
            web.post(PREFIX + "/ports/{port}/scan", self.scan),
            web.get(PREFIX + "/ports/{port}/log", self.log_tail),
            web.post(PREFIX + "/stop", self.stop_all),
            web.post(PREFIX + "/emergency-stop", self.emergency_stop_all),
            web.post(PREFIX + "/emergency-stop/reset", self.reset_all),
            web.get(PREFIX + "/events", self.events),
            web.get(PREFIX + "/alarms", self.alarms),
            web.post(PREFIX + "/alarms/{number}/acknowledge", self.acknowledge),
            web.post(PREFIX + "/keep-alive", self.keep_alive),
            web.get(PREFIX + "/live", self.live.handle),
            web.get(d, self.status),
            web.get(d + "/info", self.info),
            web.post(d + "/servo", self.servo),
            web.post(d + "/alarm-reset", self.simple(lambda d: d.reset_alarm())),
            web.post(d + "/clear-position", self.simple(lambda d: d.clear_position(), "check")),
            web.post(d + "/move", self.move),
            web.post(d + "/home", self.simple(lambda d: d.home(), "take")),
            web.post(d + "/push", self.push),
            web.post(d + "/trigger", self.trigger),
            web.post(d + "/stop", self.stop),
            web.post(d + "/emergency-stop", self.emergency_stop),
            web.post(d + "/emergency-stop/reset", self.reset),
            web.post(d + "/release", self.release),
            web.get(d + "/parameters", self.parameters),
            web.post(d + "/parameters/save", self.confirmed(lambda d: d.save_params())),
            web.get(d + "/parameters/{number}", self.parameter),
            web.put(d + "/parameters/{number}", self.set_parameter),
            web.get(d + "/io", self.io),
            web.put(d + "/io/outputs/{index}", self.set_output),
            web.get(d + "/io/maps", self.maps),
            web.put(d + "/io/maps/{kind}/{entry}", self.set_map),
            web.post(d + "/io/maps/reload", self.simple(lambda d: d.reload_maps())),
            web.get(d + "/table", self.table),
            web.get(d + "/table.csv", self.table_csv),
            web.put(d + "/table.csv", self.load_table_csv),
            web.put(d + "/table/{item}", self.set_item),
            web.post(d + "/table/{item}/run", self.run_item),
            web.post(d + "/table/save", self.confirmed(lambda d: d.table.save())),
            web.post(d + "/table/reload", self.simple(lambda d: d.table.reload())),
            web.get(d + "/registers/{register}", self.register),
            web.post(d + "/trace", self.trace),
        ]

    # ------------------------------------------------------------ helpers
    async def _on_drive(self, request: web.Request, work: Callable[[Any], Any],
                        motion: str | None = None, runs: bool = False) -> Any:
        """Runs work(drive) on the drive's port. motion "take" (a move: takes the drive's
        claim; runs: one that runs until stopped) or "check" (servo: refused while another
        holds it) goes by control's rules. Any request of the claim's holder for the
        drive keeps its claim alive."""
        port, slave = request.match_info["port"], request.match_info["slave"]
        line, drive = self.bus.drive(port, slave)
        who = who_of(request)
        key = (line.number, whole(slave))
        self.control.keep(key, who)
        note = None if request.method == "GET" else f"server: {request.method} {request.path}"
        if motion:
            return await self.control.motion(port, slave, who, work, f"{note} (by {who.label})",
                                             take=motion == "take", runs=runs)
        return await line.run(lambda: ops.logged(line.number, note, work, drive), Urgency.COMMAND,
                              key, owner=who.id)

    def simple(self, action: Callable[[Any], Any], motion: str | None = None):
        async def handler(request: web.Request) -> web.Response:
            await json_body(request)
            await self._on_drive(request, action, motion)
            return ok()
        return handler

    def confirmed(self, action: Callable[[Any], Any]):
        """ROM writes: the request must say {"confirm": true}."""
        async def handler(request: web.Request) -> web.Response:
            if (await json_body(request)).get("confirm") is not True:
                raise ApiError(400, "saving to ROM needs {\"confirm\": true}")
            await self._on_drive(request, action)
            return ok()
        return handler

    # ------------------------------------------------------------ ports
    async def ports(self, request: web.Request) -> web.Response:
        return web.json_response({"ports": [line.describe() for line in self.bus.lines.values()]})

    async def scan(self, request: web.Request) -> web.Response:
        await json_body(request)
        line = self.bus.line(request.match_info["port"])

        def progress(done: int, total: int, found: list[int]) -> None:
            self.live.schedule_event("scan", port=line.number, done=done, total=total,
                                     found=list(found))

        found = await self.bus.scan(line, progress)
        return ok(port=line.number, found=found, drives=sorted(line.drives))

    async def log_tail(self, request: web.Request) -> web.Response:
        line = self.bus.line(request.match_info["port"])
        count = query_number(request, "lines", (1, 10000), 50)
        path, lines = ops.log_tail(line.number, count)
        return web.json_response({"port": line.number, "path": path, "lines": lines})

    async def stop_all(self, request: web.Request) -> web.Response:
        await json_body(request)
        return stop_reply(await self.control.stop_all(stopper_of(request), "Stop of every drive"))

    async def emergency_stop_all(self, request: web.Request) -> web.Response:
        await json_body(request)
        return stop_reply(await self.control.stop_all(stopper_of(request), "E-STOP of every drive",
                                                      emergency=True))

    async def reset_all(self, request: web.Request) -> web.Response:
        await json_body(request)
        return ok(reset=self.control.reset_latch(who_of(request)))

    async def events(self, request: web.Request) -> web.Response:
        after = query_number(request, "after", (0, 2**53), 0)
        return web.json_response({"events": [e for e in self.control.events if e["id"] > after]})

    async def alarms(self, request: web.Request) -> web.Response:
        """Failed stops not yet acknowledged, and the stops still to be sent again."""
        return web.json_response({"alarms": list(self.control.alarms.values()),
                                  "pending": self.control.pending_stops()})

    async def keep_alive(self, request: web.Request) -> web.Response:
        """Keeps every claim of this client alive (a velocity move ends hold_s after the
        last one): the drives it holds."""
        await json_body(request)
        return ok(held=self.control.keep_all(who_of(request)), hold_s=self.control.hold_s)

    async def acknowledge(self, request: web.Request) -> web.Response:
        await json_body(request)
        alarm_id = number(request.match_info["number"], "alarm", (1, 2**53))
        return ok(acknowledged=self.control.acknowledge(alarm_id, stopper_of(request)))

    # ------------------------------------------------------------ status and motion
    async def status(self, request: web.Request) -> web.Response:
        status = await self._on_drive(request, ops.snapshot)
        key = (whole(request.match_info["port"]), whole(request.match_info["slave"]))
        return web.json_response({**status, **self.control.state(key)})

    async def info(self, request: web.Request) -> web.Response:
        return web.json_response(await self._on_drive(request, ops.info))

    async def servo(self, request: web.Request) -> web.Response:
        on = flag(await json_body(request), "on")
        await self._on_drive(request, lambda d: ops.servo(d, on), "check")
        return ok(on=on)

    async def move(self, request: web.Request) -> web.Response:
        body = await json_body(request)
        kind = body.get("kind")
        if kind not in ("abs", "inc", "vel", "limit"):
            raise ApiError(400, "kind must be one of abs, inc, vel, limit")
        velocity = field(body, "velocity", VELOCITY)
        if kind in ("abs", "inc"):
            position = field(body, "position", INT32)
            work = (lambda d: d.move_abs(position, velocity)) if kind == "abs" else \
                   (lambda d: d.move_inc(position, velocity))
        elif kind in ("vel", "limit"):
            to = direction(body)
            work = (lambda d: d.move_velocity(velocity, to)) if kind == "vel" else \
                   (lambda d: d.move_to_limit(velocity, to))
        else:
            raise ApiError(400, "kind must be one of abs, inc, vel, limit")
        await self._on_drive(request, work, "take", runs=kind == "vel")
        if kind == "vel":   # runs until stopped: held while this client keeps its claim alive
            return ok(hold_s=self.control.hold_s)
        return ok()

    async def push(self, request: web.Request) -> web.Response:
        body = await json_body(request)
        signed = {"c", "h"}
        values = {k: field(body, k, INT32 if k in signed else UINT32) for k in "abcdefghi"}
        await self._on_drive(request, lambda d: d.push(**values), "take")
        return ok()

    async def trigger(self, request: web.Request) -> web.Response:
        body = await json_body(request)
        run = flag(body, "run")
        v1 = field(body, "value1", INT32, 0)
        v2 = field(body, "value2", UINT32, 0)
        v3 = field(body, "value3", UINT32, 0)
        await self._on_drive(request, lambda d: d.trigger_output(run, v1, v2, v3))
        return ok()

    def _drive_of(self, request: web.Request) -> tuple[str, str]:
        return request.match_info["port"], request.match_info["slave"]

    async def stop(self, request: web.Request) -> web.Response:
        await json_body(request)
        return stop_reply([await self.control.stop(*self._drive_of(request), stopper_of(request),
                                                   "Stop")])

    async def emergency_stop(self, request: web.Request) -> web.Response:
        await json_body(request)
        return stop_reply([await self.control.stop(*self._drive_of(request), stopper_of(request),
                                                   "E-STOP", emergency=True)])

    async def reset(self, request: web.Request) -> web.Response:
        await json_body(request)
        port, slave = self._drive_of(request)
        line, _ = self.bus.drive(port, slave)
        return ok(reset=self.control.reset_latch(who_of(request), [(line.number, whole(slave))]))

    async def release(self, request: web.Request) -> web.Response:
        await json_body(request)
        port, slave = self._drive_of(request)
        line, _ = self.bus.drive(port, slave)
        return ok(released=self.control.release((line.number, whole(slave)), who_of(request)))

    # ------------------------------------------------------------ parameters
    async def parameters(self, request: web.Request) -> web.Response:
        first = query_number(request, "first", PARAMETER, 0)
        count = query_number(request, "count", (1, 256), 256 - first)
        if first + count > 256:
            raise ApiError(400, f"parameters {first} to {first + count - 1}: the last is 255")
        values = await self._on_drive(request, lambda d: ops.parameters(d, first, count))
        return web.json_response({"parameters": [{"number": n, "value": v} for n, v in values]})

    async def parameter(self, request: web.Request) -> web.Response:
        n = number(request.match_info["number"], "parameter", PARAMETER)
        value, rom = await self._on_drive(request, lambda d: (d.get_param(n), d.get_rom_param(n)))
        return web.json_response({"number": n, "value": value, "rom": rom})

    async def set_parameter(self, request: web.Request) -> web.Response:
        n = number(request.match_info["number"], "parameter", PARAMETER)
        value = field(await json_body(request), "value", INT32)
        await self._on_drive(request, lambda d: d.set_param(n, value))
        return ok(number=n, value=value)

    # ------------------------------------------------------------ I/O
    async def io(self, request: web.Request) -> web.Response:
        inputs, outputs = await self._on_drive(request, lambda d: (d.inputs, d.outputs))
        return web.json_response({"inputs": inputs, "outputs": outputs})

    async def set_output(self, request: web.Request) -> web.Response:
        index = number(request.match_info["index"], "output index", OUTPUT_INDEX)
        value = field(await json_body(request), "value", UINT16)
        await self._on_drive(request, lambda d: d.set_output(index, value))
        return ok(index=index, value=value)

    async def maps(self, request: web.Request) -> web.Response:
        first = query_number(request, "first", BYTE, 0)
        count = query_number(request, "count", (1, 64), ops.MAP_ENTRIES)
        maps = await self._on_drive(request, lambda d: ops.maps(d, range(first, first + count)))
        return web.json_response(maps)

    async def set_map(self, request: web.Request) -> web.Response:
        kind = request.match_info["kind"]
        if kind not in ("input", "output"):
            raise ApiError(404, "the maps are input and output")
        entry = number(request.match_info["entry"], "entry", BYTE)
        body = await json_body(request)
        value = field(body, "value", UINT32)
        byte = field(body, "byte", BYTE)
        await self._on_drive(request, lambda d: ops.set_map(d, kind, entry, value, byte))
        return ok(kind=kind, entry=entry, value=value, byte=byte)

    # ------------------------------------------------------------ position table
    def _items(self, request: web.Request) -> range:
        first = query_number(request, "first", ITEM, 0)
        count = query_number(request, "count", (1, 256), 32)
        return range(first, min(first + count, ITEM[1] + 1))

    async def table(self, request: web.Request) -> web.Response:
        items = self._items(request)
        rows = await self._on_drive(request, lambda d: ops.read_items(d, items))
        return web.json_response({"items": rows})

    async def table_csv(self, request: web.Request) -> web.Response:
        items = self._items(request)
        text = await self._on_drive(request, lambda d: ops.items_csv(d, items))
        return web.Response(text=text, content_type="text/csv")

    async def load_table_csv(self, request: web.Request) -> web.Response:
        source = io.StringIO(await body_text(request, ("text/csv", "text/plain")))
        source.name = "table.csv"   # how errors name the file: "table.csv:3: ..."
        # load_csv checks the whole file before it writes an item: a file that does
        # not parse sends nothing (CsvError, a 400).
        written = await self._on_drive(request, lambda d: d.table.load_csv(source))
        return ok(written=sorted(written))

    async def set_item(self, request: web.Request) -> web.Response:
        item = number(request.match_info["item"], "item", ITEM)
        fields = ops.check_fields(await json_body(request))
        row = await self._on_drive(request, lambda d: ops.update_item(d, item, fields))
        return ok(item=row)

    async def run_item(self, request: web.Request) -> web.Response:
        item = number(request.match_info["item"], "item", ITEM)
        mode = field(await json_body(request), "mode", (1, 3), 1)
        await self._on_drive(request, lambda d: d.table.run(item, mode), "take")
        return ok(item=item, mode=mode)

    # ------------------------------------------------------------ registers, traces
    async def register(self, request: web.Request) -> web.Response:
        register = number(request.match_info["register"], "register", UINT16)
        size = query_number(request, "size", (16, 32), 16)
        if size not in (16, 32):
            raise ApiError(400, "size must be 16 or 32")
        if size == 32 and register > UINT16[1] - 1:   # its pair would be past the last register
            raise ApiError(400, f"register: a 32-bit read takes two registers: at most "
                                f"{UINT16[1] - 1}")
        value = await self._on_drive(request, lambda d: d.read_word(register) if size == 16 else d.read_dword(register))
        return web.json_response({"register": register, "size": size, "value": value})

    async def trace(self, request: web.Request) -> web.Response:
        body = await json_body(request)
        seconds = body.get("seconds", 1.0)
        if isinstance(seconds, bool) or not isinstance(seconds, (int, float)) or not 0 < seconds <= 60:
            raise ApiError(400, "seconds: a number above 0 and at most 60")
        period = field(body, "period_ms", (1, 1000), 5)
        signals = body.get("signals", list(ops.TRACE_SIGNALS))
        if not isinstance(signals, list) or not signals or any(s not in ops.TRACE_SIGNALS for s in signals):
            raise ApiError(400, f"signals: a list of {', '.join(ops.TRACE_SIGNALS)}")
        move = ops.trace_move_of(body.get("move"))
        # A trace reads for seconds: it runs on a thread of its own, not the port's worker,
        # so stops still go ahead of it (the library orders the calls on a port).
        line, drive = self.bus.drive(request.match_info["port"], request.match_info["slave"])
        if move is not None:   # a traced move is motion: the same rules as any move
            self.control.take((line.number, whole(request.match_info["slave"])), who_of(request))
        trace = await asyncio.to_thread(ops.trace, drive, seconds, period, signals, move)
        return web.json_response(trace)
