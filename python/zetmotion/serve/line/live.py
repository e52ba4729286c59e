"""The live poller: the status of every drive, polled for the listeners that ask for
it (the dashboard's pages, faces/pages.py; MQTT; metrics), and the events.

One poller serves all listeners (it runs while any of them asks for a rate): each
period it queues one status read per drive on the drive's port, and none for a
drive whose previous read is still under way, so a slow line gets fewer reads,
never a queue of them. A read waits behind the commands of pages and scripts for
at most one period; then it is owed and goes first (worker.PortWorker), so the
live view keeps its share of the line.

Events come from comparing a drive's status with the one before (an alarm raised
and cleared, a move finished, a port lost and found again) and from the server's
rules (control.Control: stops and their outcome, the latch, claims); every event
goes to every listener and into the server's event log.
"""

from __future__ import annotations

import asyncio
import sys
from typing import Any

from . import adapter as ops
from .axes import status_fields
from .bus import Bus
from .control import Control
from ..support.metric import Metric
from .worker import Cancelled, Urgency


class Live:
    def __init__(self, bus: Bus, control: Control) -> None:
        self.bus = bus
        self.control = control
        self.clock = control.clock   # the poller's period
        self._in_flight: dict[tuple[int, int], asyncio.Future] = {}
        self._previous: dict[tuple[int, int], dict] = {}
        self._lost_ports: set[int] = set()
        self._poller: asyncio.Task | None = None
        self.started = self.clock.now()
        # The consumers of the status rounds and events (pages, MQTT, metrics): see add_listener.
        self.listeners: list[Any] = []
        self.rounds = 0   # status rounds polled since the start
        control.listen(self._on_event)

    def _on_event(self, message: dict) -> None:
        """Every event of control's to every listener."""
        for listener in list(self.listeners):
            _tell(listener.event, message)

    def schedule_event(self, event: str, **details: Any) -> None:
        """A passing event (progress) to every page, not kept in the log."""
        self.control.emit(event, keep=False, **details)

    # ------------------------------------------------------------ listeners
    def add_listener(self, listener: Any) -> None:
        """listener.status(statuses, period) gets every round, listener.event(message) every event.

        A listener whose rate (listener.rate, per second) is set keeps the poller
        running at that rate at least; one whose rate is None only watches (a
        listener whose rate changes calls poll() when it asks anew). Both calls run
        on the event loop and must not block.
        """
        self.listeners.append(listener)
        if listener.rate:
            self.poll()

    def remove_listener(self, listener: Any) -> None:
        if listener in self.listeners:
            self.listeners.remove(listener)

    def asked_rate(self) -> float:
        """Status rounds per second asked by the listeners (0: none asked)."""
        return max([x.rate for x in self.listeners if x.rate], default=0.0)

    def metrics(self) -> list[Metric]:
        return [
            Metric.one("zetmotion_live_rate_asked", "gauge",
                       "Status rounds per second asked by the pages and the MQTT client",
                       self.asked_rate()),
            Metric.one("zetmotion_live_rounds", "counter", "Status rounds polled", self.rounds)]

    # ------------------------------------------------------------ polling
    def poll(self) -> None:
        """Starts the poller unless it runs; it goes on while a listener asks for a rate."""
        if self._poller is None or self._poller.done():
            self._poller = asyncio.ensure_future(self._poll())

    async def stop(self) -> None:
        if self._poller:
            self._poller.cancel()
        for read in self._in_flight.values():   # nobody will collect them now
            read.cancel()
        self._in_flight.clear()

    async def _poll(self) -> None:
        tick = self.clock.now()
        while self.asked_rate():
            period = 1.0 / self.asked_rate()
            for line, slave, drive in list(self.bus.each_drive()):
                key = (line.number, slave)
                if key not in self._in_flight:
                    self._in_flight[key] = asyncio.wrap_future(
                        line.submit(lambda d=drive: ops.snapshot(d), Urgency.POLL, key=key,
                                    due_in=period))
            tick += period
            waiting = list(self._in_flight.values())
            if waiting:
                await self.clock.wait_all(waiting, max(0.0, tick - self.clock.now()))
            statuses = [self._collect(key) for key, f in list(self._in_flight.items()) if f.done()]
            statuses = [s for s in statuses if s is not None]
            self.rounds += 1
            self._events(statuses)
            for listener in list(self.listeners):
                _tell(listener.status, statuses, period)
            delay = tick - self.clock.now()
            if delay > 0:
                await self.clock.sleep(delay)
            elif delay < -period:
                tick = self.clock.now()   # fell behind: go on from now, no burst
        # Nobody asks for status: what the next ones see starts afresh (no events from old states).
        self._previous.clear()
        self._lost_ports.clear()

    def _collect(self, key: tuple[int, int]) -> dict | None:
        future = self._in_flight.pop(key)
        try:
            status = future.result()
        except Cancelled:
            return None
        except Exception as error:
            status = {"ok": False, "message": str(error), "code": _code(error)}
        if status["ok"]:
            self.control.seen(key, bool(status["axis"] & ops.BUSY))
        axis = self.bus.lines[key[0]].axes.get(key[1])
        return {"port": key[0], "slave": key[1], **status, **status_fields(axis, status),
                **self.control.state(key)}

    def _events(self, statuses: list[dict]) -> None:
        answering: dict[int, bool] = {}
        emit = self.control.emit
        for s in statuses:
            key = (s["port"], s["slave"])
            before = self._previous.get(key)
            self._previous[key] = s
            answering[s["port"]] = answering.get(s["port"], False) or s["ok"]
            if not (s["ok"] and before and before["ok"]):
                continue
            if s["flags"]["alarm"] and not before["flags"]["alarm"]:
                emit("alarm", port=s["port"], slave=s["slave"], alarm=s["alarm"],
                     alarm_text=s["alarm_text"])
            elif before["flags"]["alarm"] and not s["flags"]["alarm"]:
                emit("alarm-cleared", port=s["port"], slave=s["slave"], alarm=before["alarm"])
            if before["flags"]["moving"] and not s["flags"]["moving"]:
                emit("move-finished", port=s["port"], slave=s["slave"], actual=s["actual"],
                     in_position=s["flags"]["in_position"])
        for port, ok in answering.items():
            if not ok and port not in self._lost_ports:
                self._lost_ports.add(port)
                failed = next(s for s in statuses if s["port"] == port)
                emit("port-lost", port=port, message=failed.get("message", ""))
            elif ok and port in self._lost_ports:
                self._lost_ports.discard(port)
                emit("port-found", port=port)


def _tell(call, *args: Any) -> None:
    """A listener's failure is reported, and never stops the pages' status and events."""
    try:
        call(*args)
    except Exception as error:
        print(f"zetmotion serve: a status listener failed: {error!r}", file=sys.stderr)


def _code(error: Exception) -> int | None:
    code = getattr(error, "code", None)
    return None if code is None else int(code)
