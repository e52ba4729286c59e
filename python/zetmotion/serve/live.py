"""The live side: status of every drive pushed over WebSockets, its events, and jog.

One poller serves all pages: each period it queues one status read per drive on
the drive's port (as a poll, behind any command), and none for a drive whose
previous read is still under way, so a slow line gets fewer reads, never a queue
of them. Each page receives the status at the rate it asked for.

Events come from comparing a drive's status with the one before: an alarm
raised, a move finished, a port lost (no drive on it answers) and found again.
"""

from __future__ import annotations

import asyncio
import json
import sys
import time
from dataclasses import dataclass, field
from typing import Any

from aiohttp import web

from . import adapter as ops
from .bus import Bus, Line
from .inputs import UINT32, direction, number
from .replies import ApiError
from .worker import Cancelled, Urgency

DEFAULT_RATE = 20.0
MAX_RATE = 100.0
JOG_TIMEOUT_S = 0.3   # keep-alives must come at least this often while jogging


@dataclass(eq=False)   # each page is its own client: compared and hashed by identity
class Client:
    socket: web.WebSocketResponse
    rate: float
    last_sent: float = 0.0
    jog: "Jog | None" = None


@dataclass
class Jog:
    line: Line
    slave: int
    started: Any                          # the future of the jog's start command
    last_beat: float = field(default_factory=time.monotonic)


class Live:
    def __init__(self, bus: Bus) -> None:
        self.bus = bus
        self.clients: set[Client] = set()
        self._in_flight: dict[tuple[int, int], asyncio.Future] = {}
        self._previous: dict[tuple[int, int], dict] = {}
        self._lost_ports: set[int] = set()
        self._poller: asyncio.Task | None = None
        self._watchdog: asyncio.Task | None = None
        self.started = time.monotonic()
        # Other consumers of the status rounds and events (MQTT, metrics): see add_listener.
        self.listeners: list[Any] = []
        self.rounds = 0   # status rounds polled since the start

    # ------------------------------------------------------------ pages
    async def handle(self, request: web.Request) -> web.WebSocketResponse:
        try:
            rate = float(request.query.get("rate", DEFAULT_RATE))
        except ValueError:
            rate = -1
        if not 0 < rate <= MAX_RATE:
            raise ApiError(400, f"rate must be above 0 and at most {MAX_RATE:g} per second")
        socket = web.WebSocketResponse(heartbeat=10)
        await socket.prepare(request)
        client = Client(socket, rate)
        self.clients.add(client)
        self._ensure_tasks()
        try:
            async for message in socket:
                if message.type == web.WSMsgType.TEXT:
                    await self._on_message(client, message.data)
        finally:
            self.clients.discard(client)
            await self._end_jog(client)   # a page closed while jogging stops the drive
        return socket

    async def _on_message(self, client: Client, text: str) -> None:
        try:
            message = json.loads(text)
            kind = message.get("type") if isinstance(message, dict) else None
            if kind == "keepalive":
                if client.jog:
                    client.jog.last_beat = time.monotonic()
            elif kind == "jog":
                await self._start_jog(client, message)
            elif kind == "jog-stop":
                await self._end_jog(client)
            elif kind == "rate":
                client.rate = min(MAX_RATE, max(0.1, float(message.get("hz", DEFAULT_RATE))))
            else:
                raise ApiError(400, f"unknown message type {kind!r}")
        except (ApiError, ValueError, TypeError) as error:
            await self._send(client, {"type": "error", "message": str(error)})

    async def _send(self, client: Client, message: dict) -> None:
        if not client.socket.closed:
            try:
                await client.socket.send_str(json.dumps(message))
            except ConnectionError:
                pass

    def schedule_event(self, event: str, **details: Any) -> None:
        """broadcast_event from code that cannot wait for it (runs on the event loop)."""
        asyncio.ensure_future(self.broadcast_event(event, **details))

    async def broadcast_event(self, event: str, **details: Any) -> None:
        message = {"type": "event", "event": event, **details}
        for listener in self.listeners:
            _tell(listener.event, message)
        for client in list(self.clients):
            await self._send(client, message)

    # ------------------------------------------------------------ jog
    async def _start_jog(self, client: Client, message: dict) -> None:
        await self._end_jog(client)
        line, drive = self.bus.drive(message.get("port"), message.get("slave"))
        velocity = number(message.get("velocity"), "velocity", UINT32)
        to = direction(message)
        slave = int(message["slave"])
        started = line.worker.submit(lambda: drive.move_velocity(velocity, to),
                                     Urgency.COMMAND, key=(line.number, slave))
        client.jog = Jog(line, slave, started)

    async def _end_jog(self, client: Client) -> None:
        jog, client.jog = client.jog, None
        if jog is None:
            return
        jog.started.cancel()   # not yet sent: it never will be
        _, drive = self.bus.drive(jog.line.number, jog.slave)
        try:
            await jog.line.run(lambda: drive.stop(), Urgency.URGENT, key=(jog.line.number, jog.slave))
        except Exception as error:  # reported to the page; the watchdog does not stop
            await self._send(client, {"type": "error", "message": f"jog stop failed: {error}"})

    async def _watch_jogs(self) -> None:
        while self.clients:
            now = time.monotonic()
            for client in list(self.clients):
                if client.jog and now - client.jog.last_beat > JOG_TIMEOUT_S:
                    await self._end_jog(client)
                    await self._send(client, {"type": "error", "message":
                                              "jog stopped: the page stopped sending keep-alives"})
            await asyncio.sleep(0.02)

    # ------------------------------------------------------------ listeners
    def add_listener(self, listener: Any) -> None:
        """listener.status(statuses, period) gets every round, listener.event(message) every event.

        A listener whose rate (listener.rate, per second) is set keeps the poller
        running at that rate at least, also while no page is open; one whose
        rate is None only watches. Both calls run on the event loop and must not block.
        """
        self.listeners.append(listener)
        if listener.rate:
            self._ensure_tasks()

    def remove_listener(self, listener: Any) -> None:
        if listener in self.listeners:
            self.listeners.remove(listener)

    def _asked_rate(self) -> float:
        rates = [c.rate for c in self.clients] + [x.rate for x in self.listeners if x.rate]
        return max(rates, default=0.0)

    # ------------------------------------------------------------ polling
    def _ensure_tasks(self) -> None:
        if self._poller is None or self._poller.done():
            self._poller = asyncio.ensure_future(self._poll())
        if self._watchdog is None or self._watchdog.done():
            self._watchdog = asyncio.ensure_future(self._watch_jogs())

    async def stop(self) -> None:
        for task in (self._poller, self._watchdog):
            if task:
                task.cancel()
        for client in list(self.clients):
            await self._end_jog(client)
            await client.socket.close()

    async def _poll(self) -> None:
        tick = time.monotonic()
        while self._asked_rate():
            period = 1.0 / self._asked_rate()
            for line, slave, drive in list(self.bus.each_drive()):
                key = (line.number, slave)
                if key not in self._in_flight:
                    self._in_flight[key] = asyncio.wrap_future(
                        line.worker.submit(lambda d=drive: ops.snapshot(d), Urgency.POLL, key=key))
            tick += period
            waiting = list(self._in_flight.values())
            if waiting:
                await asyncio.wait(waiting, timeout=max(0.0, tick - time.monotonic()))
            statuses = [self._collect(key) for key, f in list(self._in_flight.items()) if f.done()]
            statuses = [s for s in statuses if s is not None]
            self.rounds += 1
            await self._events(statuses)
            for listener in self.listeners:
                _tell(listener.status, statuses, period)
            await self._push(statuses, period)
            delay = tick - time.monotonic()
            if delay > 0:
                await asyncio.sleep(delay)
            elif delay < -period:
                tick = time.monotonic()   # fell behind: go on from now, no burst
        # No page left: what the next pages see starts afresh (no events from old states).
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
        return {"port": key[0], "slave": key[1], **status}

    async def _push(self, statuses: list[dict], period: float) -> None:
        if not statuses:
            return
        now = time.monotonic()
        message = json.dumps({"type": "status", "t": round(now - self.started, 4), "drives": statuses})
        for client in list(self.clients):
            # A page that asked for a lower rate than the poller's gets every n-th round;
            # half a round of slack, so the poller's jitter does not skip one.
            if now - client.last_sent >= 1.0 / client.rate - period / 2 and not client.socket.closed:
                client.last_sent = now
                try:
                    await client.socket.send_str(message)
                except ConnectionError:
                    pass

    async def _events(self, statuses: list[dict]) -> None:
        answering: dict[int, bool] = {}
        for s in statuses:
            key = (s["port"], s["slave"])
            before = self._previous.get(key)
            self._previous[key] = s
            answering[s["port"]] = answering.get(s["port"], False) or s["ok"]
            if not (s["ok"] and before and before["ok"]):
                continue
            if s["flags"]["alarm"] and not before["flags"]["alarm"]:
                await self.broadcast_event("alarm", port=s["port"], slave=s["slave"],
                                           alarm=s["alarm"], alarm_text=s["alarm_text"])
            elif before["flags"]["alarm"] and not s["flags"]["alarm"]:
                await self.broadcast_event("alarm-cleared", port=s["port"], slave=s["slave"],
                                           alarm=before["alarm"])
            if before["flags"]["moving"] and not s["flags"]["moving"]:
                await self.broadcast_event("move-finished", port=s["port"], slave=s["slave"],
                                           actual=s["actual"], in_position=s["flags"]["in_position"])
        for port, ok in answering.items():
            if not ok and port not in self._lost_ports:
                self._lost_ports.add(port)
                failed = next(s for s in statuses if s["port"] == port)
                await self.broadcast_event("port-lost", port=port, message=failed.get("message", ""))
            elif ok and port in self._lost_ports:
                self._lost_ports.discard(port)
                await self.broadcast_event("port-found", port=port)


def _tell(call, *args: Any) -> None:
    """A listener's failure is reported, and never stops the pages' status and events."""
    try:
        call(*args)
    except Exception as error:
        print(f"zetmotion serve: a status listener failed: {error!r}", file=sys.stderr)


def _code(error: Exception) -> int | None:
    code = getattr(error, "code", None)
    return None if code is None else int(code)
