"""The scope's frequency response: the server sweeps a drive (zetmotion.frequency_response)
and the page draws the gain and phase of each frequency as it is measured.

  POST .../scope/bode   {"amplitude", "frequencies": [Hz ...], "periods", "max_acceleration"}
                        starts the sweep; it takes the drive's claim (refused, 409, as any
                        motion while another holds it, a stop is pending or E-STOP latched)
  GET  .../scope/bode   the sweep: state (idle, running, done, stopped, failed), the points
                        so far, the line's update time, why it ended

The sweep is motion of many commands, a run of control.py's: every status read and
move is an action of the run (line/actions.py, Actions.in_run) on the port's worker. A stop or E-STOP of the
drive (from anyone) and the end of the claim (released, the page gone) end it before
its next command; a sweep not ended by a stop stops the drive through Control.stop,
the server's one confirmed stop.
"""

from __future__ import annotations

import asyncio
import threading
from typing import Any, Optional

from aiohttp import web

from ... import frequency_response as fr
from .api import DRIVE, who_of
from ..line.actions import Actions
from ..line.control import Control, Run, RunEnded
from ..support.inputs import json_body, whole
from ..support.replies import ApiError

CALL_TIMEOUT_S = 60.0   # one command of the sweep, through the loop and the worker


class OverTheServer:
    """The drive as the sweep sees it: each call a command of the run, made on the
    event loop from the sweep's thread."""

    def __init__(self, actions: Actions, run: Run, drive: Any,
                 loop: asyncio.AbstractEventLoop) -> None:
        self.actions, self.run, self.loop = actions, run, loop
        self.port, self.slave = getattr(drive, "port", None), run.key[1]

    def _call(self, coroutine) -> Any:
        return asyncio.run_coroutine_threadsafe(coroutine, self.loop).result(CALL_TIMEOUT_S)

    def snapshot(self):
        return self._call(self.actions.in_run(self.run, "snapshot"))

    def move_abs(self, position: int, velocity: int) -> None:
        self._call(self.actions.in_run(self.run, "move-abs",
                                       {"position": position, "velocity": velocity}))

    def stop_until_standing(self) -> None:
        if self.run.by_stop:
            return   # a stop ended it: that stop is confirmed by the server already
        self._call(self.actions.stop(*self.run.key, reason="the frequency response ended"))

    stop = stop_until_standing   # every stop of the sweep's is the confirmed one


class Sweep:
    """One drive's sweep and its outcome (read by the page, written by its thread)."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self.state = "idle"
        self.number = 0
        self.request: Optional[dict] = None
        self.points: list[dict] = []
        self.update_ms: Optional[float] = None
        self.error: Optional[str] = None
        self.by: Optional[str] = None

    def describe(self) -> dict:
        with self._lock:
            return {"state": self.state, "number": self.number, "request": self.request,
                    "points": list(self.points), "update_ms": self.update_ms, "error": self.error,
                    "by": self.by}

    def begin(self, request: dict, by: str) -> None:
        with self._lock:
            self.state, self.request, self.by = "running", request, by
            self.number += 1
            self.points, self.update_ms, self.error = [], None, None

    def point(self, p: fr.Point) -> None:
        with self._lock:
            self.points.append({"frequency": p.frequency, "gain_db": p.gain_db, "phase_deg": p.phase_deg,
                                "command_amplitude": p.command_amplitude, "samples": p.samples})

    def end(self, state: str, error: Optional[str] = None, update_ms: Optional[float] = None) -> None:
        with self._lock:
            self.state, self.error = state, error
            if update_ms is not None:
                self.update_ms = update_ms


class BodeApi:
    def __init__(self) -> None:
        self.sweeps: dict[tuple[int, int], Sweep] = {}

    def routes(self) -> list[web.RouteDef]:
        return [web.get(DRIVE + "/scope/bode", self.show), web.post(DRIVE + "/scope/bode", self.start)]

    def _key(self, request: web.Request) -> tuple[tuple[int, int], Any]:
        control: Control = request.app["control"]
        line, drive = control.bus.drive(request.match_info["port"], request.match_info["slave"])
        return (line.number, whole(request.match_info["slave"])), drive

    async def show(self, request: web.Request) -> web.Response:
        key, _ = self._key(request)
        return web.json_response(self.sweeps.setdefault(key, Sweep()).describe())

    async def start(self, request: web.Request) -> web.Response:
        control: Control = request.app["control"]
        key, drive = self._key(request)
        body = await json_body(request)
        frequencies = body.get("frequencies")
        if not isinstance(frequencies, list) or len(frequencies) > 100:
            raise ApiError(400, "frequencies: a list of up to 100 frequencies in Hz")
        accel = body.get("max_acceleration")
        try:
            amplitude, freqs, periods = fr.checked(body.get("amplitude", 200), frequencies,
                                                   body.get("periods", 4), max_acceleration=accel)
        except (TypeError, ValueError) as e:
            raise ApiError(400, str(e)) from None
        who = who_of(request)
        actions = Actions(control, who)
        run = actions.begin_run(*key)
        sweep = self.sweeps.setdefault(key, Sweep())
        sweep.begin({"amplitude": amplitude, "frequencies": freqs, "periods": periods,
                     "max_acceleration": accel}, who.label)
        over = OverTheServer(actions, run, drive, asyncio.get_running_loop())
        # A thread of its own, not the loop's executor: a sweep ended by the server's
        # shutdown must not hold the executor's shutdown up.
        threading.Thread(target=self._sweep, args=(sweep, over, amplitude, freqs, periods, accel),
                         name=f"zetmotion sweep {key}", daemon=True).start()
        return web.json_response(sweep.describe())

    @staticmethod
    def _sweep(sweep: Sweep, over: OverTheServer, amplitude: int, freqs: list[float], periods: int,
               accel: Optional[int]) -> None:
        try:
            bode = fr.measure(over, amplitude, freqs, periods, max_acceleration=accel, on_point=sweep.point)
        except RunEnded as e:
            sweep.end("stopped", str(e))
        except Exception as e:   # the line's rate, a failed read: the page says why
            sweep.end("failed", str(e))
        else:
            sweep.end("done", update_ms=bode.update_ms)


def install(app: web.Application) -> None:
    app.add_routes(BodeApi().routes())
