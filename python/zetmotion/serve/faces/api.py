"""The JSON API under /api/v1/: ports and drives, and every drive action.

Each route translates onto one action of the server's vocabulary (line/actions.py),
which checks the values (a 4xx and no traffic when they do not fit) and runs the
call under its rule on the port's worker.
"""

from __future__ import annotations

import asyncio
import io
from typing import Any

from aiohttp import web

from ..line import adapter as ops
from ..line.actions import ACTIONS, MOTION, PARAMETER, Actions, trace_move
from ..line.axes import status_fields
from ..line.bus import Bus
from ..line.control import Control, Who, stop_error
from ..support.inputs import body_text, json_body, number, query_number, whole
from ..line.live import Live
from ..support.replies import ApiError

PREFIX = "/api/v1"
DRIVE = PREFIX + "/drives/{port}/{slave}"
MOVE_KINDS = ("abs", "inc", "vel", "limit")   # POST .../move {"kind"}: the action move-KIND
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
    error = stop_error(outcomes)
    if error is None:
        return ok(stopped=outcomes)
    return web.json_response({"ok": False, "stopped": outcomes, "error": error}, status=502)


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
            web.get(d, self.status),
            web.get(d + "/info", self.info),
            web.post(d + "/servo", self.servo),
            web.post(d + "/alarm-reset", self.simple("alarm-reset")),
            web.post(d + "/clear-position", self.simple("clear-position")),
            web.post(d + "/move", self.move),
            web.post(d + "/home", self.simple("home")),
            web.post(d + "/push", self.push),
            web.post(d + "/trigger", self.trigger),
            web.post(d + "/stop", self.stop),
            web.post(d + "/emergency-stop", self.emergency_stop),
            web.post(d + "/emergency-stop/reset", self.reset),
            web.post(d + "/release", self.release),
            web.get(d + "/parameters", self.parameters),
            web.post(d + "/parameters/save", self.confirmed("parameter-save")),
            web.get(d + "/parameters/{number}", self.parameter),
            web.put(d + "/parameters/{number}", self.set_parameter),
            web.get(d + "/io", self.io),
            web.put(d + "/io/outputs/{index}", self.set_output),
            web.get(d + "/io/maps", self.maps),
            web.put(d + "/io/maps/{kind}/{entry}", self.set_map),
            web.post(d + "/io/maps/reload", self.simple("maps-reload")),
            web.get(d + "/table", self.table),
            web.get(d + "/table.csv", self.table_csv),
            web.put(d + "/table.csv", self.load_table_csv),
            web.put(d + "/table/{item}", self.set_item),
            web.post(d + "/table/{item}/run", self.run_item),
            web.post(d + "/table/save", self.confirmed("table-save")),
            web.post(d + "/table/reload", self.simple("table-reload")),
            web.get(d + "/registers/{register}", self.register),
            web.post(d + "/trace", self.trace),
        ]

    # ------------------------------------------------------------ helpers
    async def _on_drive(self, request: web.Request, name: str, values: dict | None = None,
                        labels: dict | None = None) -> Any:
        """The action name on the request's drive, for the request's client. Any request
        of the claim's holder for the drive keeps its claim alive."""
        port, slave = request.match_info["port"], request.match_info["slave"]
        args = ACTIONS[name].checked(values or {}, labels)   # before anything else: a 400
        actions = Actions(self.control, who_of(request))
        actions.keep(port, slave)
        note = None if request.method == "GET" else f"server: {request.method} {request.path}"
        if note is not None and ACTIONS[name].rule in MOTION:
            note = f"{note} (by {actions.who.label})"
        return await actions.do(port, slave, name, args, note=note)

    def simple(self, name: str):
        async def handler(request: web.Request) -> web.Response:
            await json_body(request)
            await self._on_drive(request, name)
            return ok()
        return handler

    def confirmed(self, name: str):
        """ROM writes: the request must say {"confirm": true}."""
        async def handler(request: web.Request) -> web.Response:
            if (await json_body(request)).get("confirm") is not True:
                raise ApiError(400, "saving to ROM needs {\"confirm\": true}")
            await self._on_drive(request, name)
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
        return stop_reply(await Actions(self.control, stopper_of(request)).stop_all(
            reason="Stop of every drive"))

    async def emergency_stop_all(self, request: web.Request) -> web.Response:
        await json_body(request)
        return stop_reply(await Actions(self.control, stopper_of(request)).stop_all(
            True, "E-STOP of every drive"))

    async def reset_all(self, request: web.Request) -> web.Response:
        await json_body(request)
        return ok(reset=Actions(self.control, who_of(request)).reset_latch())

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
        return ok(held=Actions(self.control, who_of(request)).keep_all(),
                  hold_s=self.control.hold_s)

    async def acknowledge(self, request: web.Request) -> web.Response:
        await json_body(request)
        alarm_id = number(request.match_info["number"], "alarm", (1, 2**53))
        return ok(acknowledged=Actions(self.control, stopper_of(request)).acknowledge(alarm_id))

    # ------------------------------------------------------------ status and motion
    async def status(self, request: web.Request) -> web.Response:
        status = await self._on_drive(request, "status")
        line, _ = self.bus.drive(request.match_info["port"], request.match_info["slave"])
        slave = whole(request.match_info["slave"])
        return web.json_response({**status, **status_fields(line.axes.get(slave), status),
                                  **self.control.state((line.number, slave))})

    async def info(self, request: web.Request) -> web.Response:
        return web.json_response(await self._on_drive(request, "info"))

    async def servo(self, request: web.Request) -> web.Response:
        body = await json_body(request)
        on = ACTIONS["servo"].checked(body)["on"]
        await self._on_drive(request, "servo", body)
        return ok(on=on)

    async def move(self, request: web.Request) -> web.Response:
        body = await json_body(request)
        kind = body.get("kind")
        if kind not in MOVE_KINDS:
            raise ApiError(400, f"kind must be one of {', '.join(MOVE_KINDS)}")
        await self._on_drive(request, f"move-{kind}", body)
        if ACTIONS[f"move-{kind}"].runs:   # held while this client keeps its claim alive
            return ok(hold_s=self.control.hold_s)
        return ok()

    async def push(self, request: web.Request) -> web.Response:
        await self._on_drive(request, "push", await json_body(request))
        return ok()

    async def trigger(self, request: web.Request) -> web.Response:
        await self._on_drive(request, "trigger", await json_body(request))
        return ok()

    def _drive_of(self, request: web.Request) -> tuple[str, str]:
        return request.match_info["port"], request.match_info["slave"]

    async def stop(self, request: web.Request) -> web.Response:
        await json_body(request)
        actions = Actions(self.control, stopper_of(request))
        return stop_reply([await actions.do(*self._drive_of(request), "stop", note="Stop")])

    async def emergency_stop(self, request: web.Request) -> web.Response:
        await json_body(request)
        actions = Actions(self.control, stopper_of(request))
        return stop_reply([await actions.do(*self._drive_of(request), "emergency-stop",
                                            note="E-STOP")])

    async def reset(self, request: web.Request) -> web.Response:
        await json_body(request)
        port, slave = self._drive_of(request)
        line, _ = self.bus.drive(port, slave)
        return ok(reset=Actions(self.control, who_of(request)).reset_latch(
            [(line.number, whole(request.match_info["slave"]))]))

    async def release(self, request: web.Request) -> web.Response:
        await json_body(request)
        return ok(released=Actions(self.control, who_of(request)).release(
            *self._drive_of(request)))

    # ------------------------------------------------------------ parameters
    async def parameters(self, request: web.Request) -> web.Response:
        query = dict(request.query)
        first = query_number(request, "first", PARAMETER, 0)
        query.setdefault("count", PARAMETER[1] + 1 - first)   # to the last parameter
        values = await self._on_drive(request, "parameters-read", query)
        return web.json_response({"parameters": [{"number": n, "value": v} for n, v in values]})

    async def parameter(self, request: web.Request) -> web.Response:
        n = number(request.match_info["number"], "parameter", PARAMETER)
        value, rom = await self._on_drive(request, "parameter-and-rom-read", {"number": n})
        return web.json_response({"number": n, "value": value, "rom": rom})

    async def set_parameter(self, request: web.Request) -> web.Response:
        values = {**await json_body(request), "number": request.match_info["number"]}
        args = ACTIONS["parameter-write"].checked(values, {"number": "parameter"})
        await self._on_drive(request, "parameter-write", args)
        return ok(**args)

    # ------------------------------------------------------------ I/O
    async def io(self, request: web.Request) -> web.Response:
        inputs, outputs = await self._on_drive(request, "io-read")
        return web.json_response({"inputs": inputs, "outputs": outputs})

    async def set_output(self, request: web.Request) -> web.Response:
        values = {**await json_body(request), "index": request.match_info["index"]}
        args = ACTIONS["output-write"].checked(values, {"index": "output index"})
        await self._on_drive(request, "output-write", args)
        return ok(**args)

    async def maps(self, request: web.Request) -> web.Response:
        return web.json_response(await self._on_drive(request, "maps-read", dict(request.query)))

    async def set_map(self, request: web.Request) -> web.Response:
        kind = request.match_info["kind"]
        if kind not in ("input", "output"):
            raise ApiError(404, "the maps are input and output")
        values = {**await json_body(request), "kind": kind, "entry": request.match_info["entry"]}
        args = ACTIONS["map-write"].checked(values)
        await self._on_drive(request, "map-write", args)
        return ok(**args)

    # ------------------------------------------------------------ position table
    async def table(self, request: web.Request) -> web.Response:
        rows = await self._on_drive(request, "items-read", dict(request.query))
        return web.json_response({"items": rows})

    async def table_csv(self, request: web.Request) -> web.Response:
        text = await self._on_drive(request, "items-csv", dict(request.query))
        return web.Response(text=text, content_type="text/csv")

    async def load_table_csv(self, request: web.Request) -> web.Response:
        source = io.StringIO(await body_text(request, ("text/csv", "text/plain")))
        source.name = "table.csv"   # how errors name the file: "table.csv:3: ..."
        # load_csv checks the whole file before it writes an item: a file that does
        # not parse sends nothing (CsvError, a 400).
        written = await self._on_drive(request, "table-load", {"source": source})
        return ok(written=sorted(written))

    async def set_item(self, request: web.Request) -> web.Response:
        item = ACTIONS["item-write"].checked({"item": request.match_info["item"],
                                              "fields": None})["item"]
        fields = ops.check_fields(await json_body(request))
        row = await self._on_drive(request, "item-write", {"item": item, "fields": fields})
        return ok(item=row)

    async def run_item(self, request: web.Request) -> web.Response:
        values = {**await json_body(request), "item": request.match_info["item"]}
        args = ACTIONS["table-run"].checked(values)
        await self._on_drive(request, "table-run", args)
        return ok(**args)

    # ------------------------------------------------------------ registers, traces
    async def register(self, request: web.Request) -> web.Response:
        values = {**request.query, "register": request.match_info["register"]}
        args = ACTIONS["register-read"].checked(values)
        value = await self._on_drive(request, "register-read", args)
        return web.json_response({**args, "value": value})

    async def trace(self, request: web.Request) -> web.Response:
        body = await json_body(request)
        seconds = body.get("seconds", 1.0)
        if isinstance(seconds, bool) or not isinstance(seconds, (int, float)) or not 0 < seconds <= 60:
            raise ApiError(400, "seconds: a number above 0 and at most 60")
        period = number(body.get("period_ms", 5), "period_ms", (1, 1000))
        signals = body.get("signals", list(ops.TRACE_SIGNALS))
        if not isinstance(signals, list) or not signals or any(s not in ops.TRACE_SIGNALS for s in signals):
            raise ApiError(400, f"signals: a list of {', '.join(ops.TRACE_SIGNALS)}")
        move = trace_move(body.get("move"))
        # A trace reads for seconds: it runs on a thread of its own, not the port's worker,
        # so stops still go ahead of it (the library orders the calls on a port).
        port, slave = self._drive_of(request)
        line, drive = self.bus.drive(port, slave)
        if move is not None:   # a traced move is motion: the same rules as any move
            Actions(self.control, who_of(request)).take(port, slave)
        trace = await asyncio.to_thread(ops.trace, drive, seconds, period, signals, move)
        return web.json_response(trace)
