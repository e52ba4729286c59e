"""The live side: status of every drive pushed over WebSockets, its events, and jog.

One poller serves all pages (and the listeners, such as MQTT, that ask for a rate:
it runs while any page or listener asks): each period it queues one status read per drive on
the drive's port, and none for a drive whose previous read is still under way,
so a slow line gets fewer reads, never a queue of them. A read waits behind the
commands of pages and scripts for at most one period; then it is owed and goes
first (worker.PortWorker), so the live view keeps its share of the line.

Each page has its own bounded send queue: a page that does not read its socket
loses its oldest status messages, and is closed when it stays behind, while the
others go on at their rate.

Events come from comparing a drive's status with the one before (an alarm raised
and cleared, a move finished, a port lost and found again) and from the server's
rules (control.Control: stops and their outcome, the latch, claims); every event
goes to every page, every listener and into the server's event log.
"""

from __future__ import annotations

import asyncio
import collections
import json
import secrets
import sys
from dataclasses import dataclass, field
from typing import Any

from aiohttp import web

from . import adapter as ops
from .axes import status_fields
from .bus import Bus, Line
from .actions import ACTIONS, Actions
from .control import Control, Who
from ..support.inputs import whole
from ..support.metric import Metric
from ..support.replies import ApiError
from .worker import Busy, Cancelled, Urgency

DEFAULT_RATE = 20.0
MAX_RATE = 100.0
JOG_TIMEOUT_S = 0.3     # keep-alives must come at least this often while jogging
WATCH_PERIOD_S = 0.02   # how often the jogs' keep-alives and the claims are looked at
STATUS_QUEUED = 2       # status messages a page may have waiting; older ones are dropped
MESSAGES_QUEUED = 500   # all messages a page may have waiting before it is closed
BEHIND_CLOSE_S = 5.0    # a page whose oldest waiting message is this old is closed
EVENTS_IN_HELLO = 100
MESSAGE_BYTES = 64 * 1024


@dataclass(eq=False)   # each page is its own client: compared and hashed by identity
class Client:
    socket: web.WebSocketResponse
    request: web.Request
    who: Who
    rate: float
    actions: Actions | None = None        # what the page asks for, as this client
    last_sent: float = 0.0
    jog: "Jog | None" = None
    queue: collections.deque = field(default_factory=collections.deque)   # (queued at, kind, text)
    wake: asyncio.Event = field(default_factory=asyncio.Event)
    sender: asyncio.Task | None = None
    sending_since: float | None = None    # a send the socket has not taken yet
    dropped: int = 0


@dataclass
class Jog:
    line: Line
    slave: int
    started: Any                          # the future of the jog's start command
    last_beat: float                      # the live clock's time of the last keep-alive
    doubted: float | None = None          # last_beat when found silent at a late look


class Live:
    def __init__(self, bus: Bus, control: Control) -> None:
        self.bus = bus
        self.control = control
        self.clock = control.clock   # the poller's period, the jogs' keep-alives, the pages' queues
        self.clients: set[Client] = set()
        self._in_flight: dict[tuple[int, int], asyncio.Future] = {}
        self._previous: dict[tuple[int, int], dict] = {}
        self._lost_ports: set[int] = set()
        self._poller: asyncio.Task | None = None
        self._watchdog: asyncio.Task | None = None
        self.started = self.clock.now()
        self._loop: asyncio.AbstractEventLoop | None = None
        self.boot = secrets.token_hex(6)   # tells a page that the server it talks to restarted
        # Other consumers of the status rounds and events (MQTT, metrics): see add_listener.
        self.listeners: list[Any] = []
        self.rounds = 0   # status rounds polled since the start
        control.listen(self._on_event)

    # ------------------------------------------------------------ pages
    async def handle(self, request: web.Request) -> web.WebSocketResponse:
        try:
            rate = float(request.query.get("rate", DEFAULT_RATE))
        except ValueError:
            rate = -1
        if not 0 < rate <= MAX_RATE:
            raise ApiError(400, f"rate must be above 0 and at most {MAX_RATE:g} per second")
        peer = request.remote or "?"
        who = Who.of(request.query.get("client"), request.query.get("name"),
                     f"page:{secrets.token_hex(8)}", f"a page at {peer}")
        self._loop = asyncio.get_running_loop()
        socket = web.WebSocketResponse(heartbeat=10, max_msg_size=MESSAGE_BYTES)
        await socket.prepare(request)
        client = Client(socket, request, who, rate, Actions(self.control, who))
        client.sender = asyncio.ensure_future(self._sender(client))
        self.clients.add(client)
        self._enqueue(client, "hello", json.dumps({
            "type": "hello", "client": who.public, "label": who.label, "server": self.boot,
            "events": list(self.control.events)[-EVENTS_IN_HELLO:],
            "alarms": list(self.control.alarms.values()),
            "pending": self.control.pending_stops()}))
        self._ensure_tasks()
        try:
            async for message in socket:
                if message.type == web.WSMsgType.TEXT:
                    if not await self._on_message(client, message.data):
                        break
        finally:
            self.clients.discard(client)
            await self._end_jog(client, "the page went away")   # a closed page stops its jog
            client.actions.abandon_all("the page went away")   # and stops its velocity moves
            client.sender.cancel()
        return socket

    async def _on_message(self, client: Client, text: str) -> bool:
        """Handles one message; False when the socket was closed for it."""
        try:
            message = json.loads(text)
        except RecursionError:
            await client.socket.close(code=1007, message=b"message nested too deeply")
            return False
        except ValueError:
            await client.socket.close(code=1007, message=b"message is not valid JSON")
            return False
        try:
            kind = message.get("type") if isinstance(message, dict) else None
            if kind == "keepalive":   # keeps the jog and every claim of the page alive
                if client.jog:
                    client.jog.last_beat = self.clock.now()
                client.actions.keep_all()
            elif kind == "jog":
                await self._start_jog(client, message)
            elif kind == "jog-stop":
                await self._end_jog(client, "jog released")
            elif kind == "rate":
                client.rate = min(MAX_RATE, max(0.1, float(message.get("hz", DEFAULT_RATE))))
            else:
                raise ApiError(400, f"unknown message type {str(kind)[:40]!r}")
        except (ApiError, ValueError, TypeError, OverflowError) as error:
            self._error(client, str(error))
        return True

    def _error(self, client: Client, text: str) -> None:
        self._enqueue(client, "error", json.dumps({"type": "error", "message": text}))

    # ------------------------------------------------------------ sending, per page
    def _enqueue(self, client: Client, kind: str, text: str) -> None:
        queue = client.queue
        if kind == "status":
            statuses = [m for m in queue if m[1] == "status"]
            while len(statuses) >= STATUS_QUEUED:
                queue.remove(statuses.pop(0))   # the oldest status: a newer one replaces it
                client.dropped += 1
        now = self.clock.now()
        queue.append((now, kind, text))
        stuck = client.sending_since is not None and now - client.sending_since > BEHIND_CLOSE_S
        if stuck or len(queue) > MESSAGES_QUEUED or now - queue[0][0] > BEHIND_CLOSE_S:
            asyncio.ensure_future(self._close_behind(client))
            return
        client.wake.set()

    async def _sender(self, client: Client) -> None:
        """Sends the page's queue; a page that does not read blocks only this task."""
        try:
            while not client.socket.closed:
                await client.wake.wait()
                client.wake.clear()
                while client.queue and not client.socket.closed:
                    _, _, text = client.queue.popleft()
                    client.sending_since = self.clock.now()
                    await client.socket.send_str(text)
                    client.sending_since = None
        except (ConnectionError, RuntimeError):
            pass

    async def _close_behind(self, client: Client) -> None:
        if client not in self.clients:
            return
        self.clients.discard(client)
        client.queue.clear()
        client.sender.cancel()
        try:
            await asyncio.wait_for(client.socket.close(code=1008, message=b"too slow: fell behind"),
                                   1.0)
        except (asyncio.TimeoutError, ConnectionError, RuntimeError):
            transport = client.request.transport
            if transport is not None:
                transport.abort()   # the close frame cannot get through: drop the connection

    def _on_event(self, message: dict) -> None:
        """Every event of control's to every page and every listener."""
        for listener in list(self.listeners):
            _tell(listener.event, message)
        text = json.dumps(message)
        for client in list(self.clients):
            self._enqueue(client, "event", text)

    def schedule_event(self, event: str, **details: Any) -> None:
        """A passing event (progress) to every page, not kept in the log."""
        self.control.emit(event, keep=False, **details)

    # ------------------------------------------------------------ jog
    async def _start_jog(self, client: Client, message: dict) -> None:
        await self._end_jog(client, "a new jog")
        port, slave = message.get("port"), message.get("slave")
        line, _ = self.bus.drive(port, slave)
        args = ACTIONS["jog"].checked({"velocity": message.get("velocity"),
                                       "direction": message.get("direction")})
        slave = whole(slave)
        started = client.actions.submit(
            port, slave, "jog", args, f"server: jog {'+' if args['direction'] else '-'} at "
                                      f"{args['velocity']} (by {client.who.label})")
        client.jog = Jog(line, slave, started, self.clock.now())
        started.add_done_callback(lambda f: self._jog_refused(client, f))

    def _jog_refused(self, client: Client, future) -> None:
        error = future.exception() if not future.cancelled() else None
        if error is not None and not isinstance(error, Cancelled):
            text = str(error) if isinstance(error, Busy) else f"jog refused by the drive: {error}"
            self._loop.call_soon_threadsafe(self._error, client, text)

    async def _end_jog(self, client: Client, reason: str) -> None:
        jog, client.jog = client.jog, None
        if jog is None:
            return
        jog.started.cancel()   # not yet sent: it never will be
        outcome = await client.actions.stop(jog.line.number, jog.slave, reason=reason)
        client.actions.release(jog.line.number, jog.slave, reason)
        if not outcome["ok"]:
            self._error(client, f"jog stop failed: {outcome['message']}")

    async def _watch_jogs(self) -> None:
        due = self.clock.now()
        while self.clients:
            now = self.clock.now()
            # A look later than asked for means the loop itself was held up: a
            # keep-alive the socket received meanwhile is not handled yet. A jog
            # found silent then is stopped at the next look, after the loop has
            # handled what came in, if no keep-alive was among it.
            late = now - due > WATCH_PERIOD_S
            for client in list(self.clients):
                jog = client.jog
                if not jog or now - jog.last_beat <= JOG_TIMEOUT_S:
                    continue
                if late and jog.doubted != jog.last_beat:
                    jog.doubted = jog.last_beat
                    continue
                self._error(client, "jog stopped: the page stopped sending keep-alives")
                asyncio.ensure_future(self._end_jog(client, "keep-alives stopped"))
            self.control.expire_all()
            due = self.clock.now() + WATCH_PERIOD_S
            await self.clock.sleep(WATCH_PERIOD_S)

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

    def asked_rate(self) -> float:
        """Status rounds per second asked by the pages and the listeners (0: none asked)."""
        rates = [c.rate for c in self.clients] + [x.rate for x in self.listeners if x.rate]
        return max(rates, default=0.0)

    def metrics(self) -> list[Metric]:
        return [
            Metric.one("zetmotion_live_rate_asked", "gauge",
                       "Status rounds per second asked by the pages and the MQTT client",
                       self.asked_rate()),
            Metric.one("zetmotion_live_rounds", "counter", "Status rounds polled", self.rounds),
            Metric.one("zetmotion_live_clients", "gauge", "Dashboard pages connected",
                       len(self.clients))]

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
        for read in self._in_flight.values():   # nobody will collect them now
            read.cancel()
        self._in_flight.clear()
        for client in list(self.clients):
            await self._end_jog(client, "the server is shutting down")
            client.sender.cancel()
            await client.socket.close(code=1001, message=b"the server is shutting down")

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
            self._push(statuses, period)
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

    def _push(self, statuses: list[dict], period: float) -> None:
        if not statuses:
            return
        now = self.clock.now()
        text = json.dumps({"type": "status", "t": round(now - self.started, 4), "drives": statuses})
        for client in list(self.clients):
            # A page that asked for a lower rate than the poller's gets every n-th round;
            # half a round of slack, so the poller's jitter does not skip one.
            if now - client.last_sent >= 1.0 / client.rate - period / 2:
                client.last_sent = now
                self._enqueue(client, "status", text)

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
