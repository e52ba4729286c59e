"""The scope in the server: captures sampled through the port's worker, and their API.

A capture samples one drive at the period asked, on a thread of its own that puts
one status read (ZET_GetAllStatus) per period on the port's worker as a poll (the
vocabulary's sampled reads, line/actions.sample, through the line's gate): stops,
emergency stops and commands go ahead of it, and only one of its reads waits at a
time, so a stop waits at most for the transaction already on the line. The page
gets a finished capture as one block, by a long poll:

  POST .../scope/arm        settings (scope.settings_of); starts sampling
  POST .../scope/trigger    manual trigger: the next sample fires
  POST .../scope/stop       stops sampling (a capture under way is dropped)
  GET  .../scope            the state
  GET  .../scope/capture?after=N&wait=S   the state, and the capture numbered above N;
                                          waits up to S seconds for a change
  GET  .../scope/captures                 the captures kept (the last HISTORY), without samples
  GET  .../scope/captures/N               one of them, whole
  GET  .../scope/captures/N/spectrum?channel=C   the amplitude spectrum of one channel
  GET  .../scope/export.csv?numbers=N,M   captures side by side in one CSV
  POST .../scope/captures/N/tune {"target"}   the tuning aid's suggestion for capture N
  GET, POST .../scope/bode                    the frequency response (bode_api.py)

Each capture keeps its settings and the values of the parameters its settings
name (read through the worker right after it completed), so captures taken
while tuning say what they were taken with.
"""

from __future__ import annotations

import asyncio
import collections
import dataclasses
import io
import threading
import time
from typing import Any, Optional

from aiohttp import web

from . import bode_api, scope_csv
from .api import DRIVE, ok, who_of
from ..line.actions import Actions, sample
from ..line.bus import Bus, Line
from ..line.control import Control
from ..support.inputs import json_body, query_number
from ..support.replies import ApiError
from ... import spectrum, tuning
from .scope import Recorder, Sample, Settings, check_channel, min_period_ms, sample_of, settings_of
from ..line.worker import Cancelled

MAX_WAIT_S = 30
HISTORY = 10   # captures kept per drive


class DriveScope:
    """One drive's scope: its settings, the sampling thread, the last capture."""

    def __init__(self, line: Line, slave: int, drive: Any, loop: asyncio.AbstractEventLoop) -> None:
        self.line, self.slave, self.drive, self.loop = line, slave, drive, loop
        self.key = (line.number, slave)
        # _lock guards every field below it; it is a leaf (nothing else is taken under it).
        self._lock = threading.Lock()
        self.settings: Optional[Settings] = None
        self.state = "idle"            # idle, armed, triggered, done, stopped, failed
        self.recorder: Optional[Recorder] = None
        self.capture: Optional[dict] = None
        self.history: collections.deque[dict] = collections.deque(maxlen=HISTORY)
        self.number = 0                # of the last capture
        self._made = 0                 # captures completed (numbered before they are published)
        self.error: Optional[str] = None
        self._run_id = 0               # the sampling thread that may still change the state
        self._halt = threading.Event()
        self._thread: Optional[threading.Thread] = None
        self._waiters: list[asyncio.Future] = []   # touched on the event loop only

    @property
    def running(self) -> bool:
        return self.state in ("armed", "triggered")

    def describe(self) -> dict:
        with self._lock:
            return {"port": self.line.number, "slave": self.slave, "state": self.state,
                    "filled": self.recorder.filled if self.recorder and self.running else None,
                    "number": self.number, "error": self.error,
                    "settings": self.settings.to_json() if self.settings else None,
                    "kept": [c["number"] for c in self.history]}

    def kept(self, number: int) -> dict:
        with self._lock:
            for c in self.history:
                if c["number"] == number:
                    return c
        raise ApiError(404, f"capture {number} of drive {self.slave} on port {self.line.number} "
                            f"is not kept (the last {HISTORY} are)")

    def summaries(self) -> list[dict]:
        with self._lock:
            return [{k: v for k, v in c.items() if k not in ("times", "channels")} |
                    {"samples": len(c["times"]), "channels": [
                        {k: v for k, v in ch.items() if k != "values"} for ch in c["channels"]]}
                    for c in self.history]

    # ------------------------------------------------------------ control (event loop)
    def arm(self, settings: Settings) -> None:
        self.halt()
        with self._lock:
            self.settings, self.state, self.error = settings, "armed", None
            self.recorder = Recorder(settings)
            self._run_id += 1
            self._halt = threading.Event()
            self._thread = threading.Thread(target=self._sample, args=(settings, self._run_id, self._halt),
                                            name=f"zetmotion scope {self.key}", daemon=True)
            self._thread.start()
        self._changed()

    def halt(self, state: str = "stopped") -> None:
        """Stops sampling; the thread ends after the read it waits for, if any."""
        with self._lock:
            self._halt.set()
            self._run_id += 1
            if self.running:
                self.state = state
        self._changed()

    def force(self) -> None:
        with self._lock:
            if not self.running:
                raise ApiError(409, f"the scope of drive {self.slave} on port {self.line.number} "
                                    f"is not armed (it is {self.state})")
            self.recorder.force()

    async def wait_change(self, timeout: float) -> None:
        waiter = self.loop.create_future()
        self._waiters.append(waiter)
        try:
            await asyncio.wait_for(waiter, timeout)
        except asyncio.TimeoutError:
            pass
        finally:
            if waiter in self._waiters:
                self._waiters.remove(waiter)

    def _changed(self) -> None:
        """Wakes the long polls (from any thread)."""
        def wake() -> None:
            waiters, self._waiters = self._waiters, []
            for w in waiters:
                if not w.done():
                    w.set_result(None)
        try:
            self.loop.call_soon_threadsafe(wake)
        except RuntimeError:   # the loop has closed: nobody waits
            pass

    # ------------------------------------------------------------ sampling (its own thread)
    def _sample(self, settings: Settings, run_id: int, halt: threading.Event) -> None:
        period = settings.period_ms / 1000.0
        start, slot = time.monotonic(), 0
        previous: Optional[Sample] = None
        while not halt.is_set():
            delay = start + slot * period - time.monotonic()
            if delay > 0 and halt.wait(delay):
                return
            read = sample(self.line, self.slave, self.drive, "timed-snapshot")
            try:
                t, snap = read.result()
            except Cancelled as error:
                return self._end(run_id, "stopped", str(error))
            except Exception as error:   # the line failed: the capture ends, the page says why
                return self._end(run_id, "failed", str(error))
            previous = sample_of(t, snap, previous)
            going_on, capture = self._feed(run_id, previous)
            if capture is not None:
                self._publish(capture, self._read_parameters(settings))
            if not going_on:
                return
            late = int((time.monotonic() - start - slot * period) / period)
            slot += 1 + max(0, late)   # a late read skips the slots it overran, no burst

    def _feed(self, run_id: int, sample: Sample) -> tuple[bool, Optional[dict]]:
        """Gives the sample to the capture: whether sampling goes on, and the
        capture it completed (published by _publish once its parameters are read)."""
        with self._lock:
            if run_id != self._run_id:
                return False, None
            was = (self.recorder.state, self.recorder.filled >= 1)
            capture = self.recorder.feed(sample)
            if capture is not None:
                self._made += 1
                axis = self.line.axes.get(self.slave)
                capture = {"number": self._made, "port": self.line.number, "slave": self.slave,
                           "axis": axis.to_json() if axis else None,
                           "captured_at": time.strftime("%Y-%m-%dT%H:%M:%S%z"),
                           "settings": self.settings.to_json(), **capture}
                if self.settings.mode == "single":
                    self.state = "done"
                    self._run_id += 1
                else:
                    self.recorder = Recorder(self.settings, previous=sample)
            if self.running:
                self.state = self.recorder.state
            changed = capture is None and was != (self.recorder.state, self.recorder.filled >= 1)
            going_on = self.running
        if changed:
            self._changed()
        return going_on, capture

    def _read_parameters(self, settings: Settings) -> dict:
        """The values of the settings' parameters now (None for one that failed)."""
        values: dict[str, Optional[int]] = {}
        for name, n in settings.parameters:
            try:
                values[name] = sample(self.line, self.slave, self.drive, "parameter-read",
                                      {"number": n}).result()
            except Exception:   # a refused number, a line that failed: the capture says so
                values[name] = None
        return values

    def _publish(self, capture: dict, parameters: dict) -> None:
        capture["parameters"] = parameters
        with self._lock:
            self.capture = capture
            self.history.append(capture)
            self.number = capture["number"]
        self._changed()

    def _end(self, run_id: int, state: str, why: str) -> None:
        with self._lock:
            if run_id != self._run_id:
                return
            self.state, self.error = state, why
            self._run_id += 1
        self._changed()


class ScopeApi:
    def __init__(self, bus: Bus, control: Control) -> None:
        self.bus = bus
        self.control = control
        self.scopes: dict[tuple[int, int], DriveScope] = {}

    def routes(self) -> list[web.RouteDef]:
        d = DRIVE + "/scope"
        return [web.get(d, self.show), web.post(d + "/arm", self.arm),
                web.post(d + "/trigger", self.trigger), web.post(d + "/stop", self.stop),
                web.get(d + "/capture", self.capture), web.get(d + "/captures", self.captures),
                web.get(d + "/captures/{number}", self.kept),
                web.get(d + "/captures/{number}/spectrum", self.spectrum),
                web.get(d + "/export.csv", self.export),
                web.post(d + "/captures/{number}/tune", self.tune)]

    def scope(self, request: web.Request) -> DriveScope:
        line, drive = self.bus.drive(request.match_info["port"], request.match_info["slave"])
        key = (line.number, int(request.match_info["slave"]))
        scope = self.scopes.get(key)
        if scope is None or scope.drive is not drive:
            scope = self.scopes[key] = DriveScope(line, key[1], drive, asyncio.get_running_loop())
        return scope

    def min_period(self, scope: DriveScope) -> int:
        """The line's limit, shared with the other captures running on the port."""
        others = sum(1 for s in self.scopes.values()
                     if s is not scope and s.line is scope.line and s.running)
        return min_period_ms(scope.line.baud, 1 + others)

    async def show(self, request: web.Request) -> web.Response:
        scope = self.scope(request)
        return web.json_response({**scope.describe(), "min_period_ms": self.min_period(scope)})

    async def arm(self, request: web.Request) -> web.Response:
        scope = self.scope(request)
        settings = settings_of(await json_body(request), self.min_period(scope))
        if settings.window_parameter is not None:
            n = settings.window_parameter
            window = await Actions(self.control, who_of(request)).do(
                scope.line.number, scope.slave, "parameter-read", {"number": n})
            settings = dataclasses.replace(settings, window=abs(window))
        scope.arm(settings)
        return web.json_response(scope.describe())

    async def trigger(self, request: web.Request) -> web.Response:
        await json_body(request)
        self.scope(request).force()
        return ok()

    async def stop(self, request: web.Request) -> web.Response:
        await json_body(request)
        scope = self.scope(request)
        scope.halt()
        return web.json_response(scope.describe())

    async def capture(self, request: web.Request) -> web.Response:
        scope = self.scope(request)
        after = query_number(request, "after", (0, 2**31 - 1), 0)
        wait = query_number(request, "wait", (0, MAX_WAIT_S), 0)
        if scope.number <= after and wait:
            await scope.wait_change(wait)
        state = scope.describe()
        capture = scope.capture if state["number"] > after else None
        return web.json_response({"state": state, "capture": capture})

    async def captures(self, request: web.Request) -> web.Response:
        return web.json_response({"captures": self.scope(request).summaries()})

    def numbered(self, request: web.Request, scope: DriveScope) -> dict:
        text = request.match_info["number"]
        if not text.isdigit():
            raise ApiError(404, f"no capture {text[:20]!r}")
        return scope.kept(int(text))

    async def kept(self, request: web.Request) -> web.Response:
        scope = self.scope(request)
        return web.json_response(self.numbered(request, scope))

    async def spectrum(self, request: web.Request) -> web.Response:
        scope = self.scope(request)
        capture = self.numbered(request, scope)
        name = check_channel(request.query.get("channel", "following_error"), "channel")
        channel = next((c for c in capture["channels"] if c["name"] == name), None)
        if channel is None:
            raise ApiError(400, f"channel: capture {capture['number']} has no {name!r} (it has "
                                f"{', '.join(c['name'] for c in capture['channels'])})")
        try:
            s = spectrum.spectrum(capture["times"], channel["values"])
        except ValueError as e:
            raise ApiError(400, str(e))
        return web.json_response({"number": capture["number"], "channel": name, "label": channel["label"],
                                  "unit": channel["unit"], **s.to_json()})

    async def tune(self, request: web.Request) -> web.Response:
        """The tuning aid (zetmotion.tuning) on a kept capture: it needs the command
        and actual positions and the kept position_gain and feed_forward. Nothing is
        written: the reply names the parameters the page may write."""
        scope = self.scope(request)
        capture = self.numbered(request, scope)
        target = (await json_body(request)).get("target", "no_overshoot")
        if target not in tuning.TARGETS:
            raise ApiError(400, f"target: one of {', '.join(tuning.TARGETS)}")
        values = {c["name"]: c["values"] for c in capture["channels"]}
        missing = [c for c in ("command_pos", "actual_pos") if c not in values]
        if missing:
            raise ApiError(400, f"capture {capture['number']} has no {' and no '.join(missing)}: "
                                "the tuning aid needs both positions")
        kept, numbers = capture.get("parameters", {}), capture["settings"].get("parameters", {})
        needed = [n for n in ("position_gain", "feed_forward") if kept.get(n) is None]
        if needed:
            raise ApiError(400, f"capture {capture['number']} kept no {' and no '.join(needed)}: name "
                                "them under Keep parameters (name=parameter number) and capture again")
        try:
            s = await asyncio.to_thread(
                tuning.suggest, capture["times"], values["command_pos"], values["actual_pos"],
                kept["position_gain"], kept["feed_forward"], capture["settings"]["window"], target,
                kept.get("integral_gain") or 0)
        except ValueError as e:
            raise ApiError(400, str(e))
        return web.json_response({"number": capture["number"], "times": capture["times"],
                                  "command": values["command_pos"], "actual": values["actual_pos"],
                                  "write": {"position_gain": {"number": numbers["position_gain"], "value": round(s.gain)},
                                            "feed_forward": {"number": numbers["feed_forward"], "value": round(s.feed_forward)}},
                                  **s.to_json()})

    async def export(self, request: web.Request) -> web.Response:
        scope = self.scope(request)
        text = request.query.get("numbers", "")
        if not text or not all(x.strip().isdigit() for x in text.split(",")):
            raise ApiError(400, "numbers: the captures to export, as 3,5")
        captures = [scope.kept(int(x)) for x in text.split(",")]
        name = f"scope-drive-{scope.line.number}-{scope.slave}-" + "-".join(str(c["number"]) for c in captures)
        return web.Response(text=export_csv(captures), content_type="text/csv",
                            headers={"Content-Disposition": f'attachment; filename="{name}.csv"'})

    def stop_all(self) -> None:
        for scope in self.scopes.values():
            scope.halt()


def export_csv(captures: list[dict]) -> str:
    """Captures side by side: a comment line per capture ("# capture 3: ...", its
    axis, time, period, trigger and parameters), then one header row and one row
    per sample index, each capture's time and channels in columns of its own
    named "... #3" (one capture alone: without the number); a shorter capture
    leaves its cells empty. A capture of a drive with a scale has a column in
    the unit beside each position and velocity (scope_csv.py)."""
    out = io.StringIO()
    for c in captures:
        params = ", ".join(f"{k} {'-' if v is None else v}" for k, v in c.get("parameters", {}).items())
        out.write(f"# capture {c['number']}{scope_csv.axis_text(c)}: {c['captured_at']}, period "
                  f"{c['settings']['period_ms']} ms, trigger {c['trigger']['how']}"
                  f"{', ' + params if params else ''}\n")
    columns = [scope_csv.Columns(c, f" #{c['number']}" if len(captures) > 1 else "") for c in captures]
    out.write(",".join(name for cs in columns for name in cs.header()) + "\n")
    for i in range(max(len(c["times"]) for c in captures)):
        out.write(",".join(cell for cs in columns for cell in cs.row(i)) + "\n")
    return out.getvalue()


def install(app: web.Application, bus: Bus) -> None:
    """The scope's routes on the server's application; its captures end with the server."""
    scopes = ScopeApi(bus, app["control"])
    app.add_routes(scopes.routes())
    bode_api.install(app)   # the frequency response beside the captures

    async def on_shutdown(app: web.Application) -> None:
        scopes.stop_all()

    app.on_shutdown.append(on_shutdown)
