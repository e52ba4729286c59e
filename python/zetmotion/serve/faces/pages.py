"""The dashboard's pages over the WebSocket /api/v1/live: each page gets the status of
every drive at its rate, every event, and jogs.

A face (face.py) and a listener of the live poller (line/live.py): the poller's
rounds and events are pushed to the pages open now; the fastest page's rate keeps
the poller going.

Each page has its own bounded send queue: a page that does not read its socket
loses its oldest status messages, and is closed when it stays behind, while the
others go on at their rate.

A jog is held by its page: it starts through the command vocabulary as the page's
client, and is stopped (a confirmed stop) when the page releases it, stops sending
keep-alives for JOG_TIMEOUT_S, or goes away.
"""

from __future__ import annotations

import asyncio
import collections
import json
import secrets
from dataclasses import dataclass, field
from typing import Any

from aiohttp import web

from ..line.actions import ACTIONS, Actions
from ..line.bus import Line
from ..line.control import Who
from ..line.live import Live
from ..line.worker import Busy, Cancelled
from ..support.inputs import whole
from ..support.metric import Metric
from ..support.replies import ApiError
from .face import Face

DEFAULT_RATE = 20.0
MAX_RATE = 100.0
JOG_TIMEOUT_S = 0.3     # keep-alives must come at least this often while jogging
WATCH_PERIOD_S = 0.02   # how often the jogs' keep-alives and the claims are looked at
STATUS_QUEUED = 2       # status messages a page may have waiting; older ones are dropped
MESSAGES_QUEUED = 500   # all messages a page may have waiting before it is closed
BEHIND_CLOSE_S = 5.0    # a page whose oldest waiting message is this old is closed
LIVE_PATH = "/api/v1/live"   # ?rate=20&client=ID&name=NAME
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


class Pages(Face):
    name = "pages"
    listens = True

    def __init__(self, live: Live) -> None:
        self.live = live
        self.bus = live.bus
        self.control = live.control
        self.clock = live.clock   # the jogs' keep-alives, the pages' queues
        self.clients: set[Client] = set()
        self._watchdog: asyncio.Task | None = None
        self._loop: asyncio.AbstractEventLoop | None = None
        self.boot = secrets.token_hex(6)   # tells a page that the server it talks to restarted

    @property
    def rate(self) -> float | None:
        """The fastest page's rate: the poller runs at it at least; None with no page open."""
        return max((c.rate for c in self.clients), default=None)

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
        self.live.poll()
        self._watch()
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

    def event(self, message: dict) -> None:
        """Every event of the rules and the poller to every page."""
        text = json.dumps(message)
        for client in list(self.clients):
            self._enqueue(client, "event", text)

    def status(self, statuses: list[dict], period: float) -> None:
        self._push(statuses, period)

    def routes(self) -> list[web.RouteDef]:
        return [web.get(LIVE_PATH, self.handle)]

    def _push(self, statuses: list[dict], period: float) -> None:
        if not statuses:
            return
        now = self.clock.now()
        text = json.dumps({"type": "status", "t": round(now - self.live.started, 4),
                           "drives": statuses})
        for client in list(self.clients):
            # A page that asked for a lower rate than the poller's gets every n-th round;
            # half a round of slack, so the poller's jitter does not skip one.
            if now - client.last_sent >= 1.0 / client.rate - period / 2:
                client.last_sent = now
                self._enqueue(client, "status", text)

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

    def _watch(self) -> None:
        if self._watchdog is None or self._watchdog.done():
            self._watchdog = asyncio.ensure_future(self._watch_jogs())

    # ------------------------------------------------------------ the face
    async def stop_commands(self) -> None:
        """The pages take no more commands: their jogs are stopped, the pages closed."""
        if self._watchdog:
            self._watchdog.cancel()
        for client in list(self.clients):
            await self._end_jog(client, "the server is shutting down")
            client.sender.cancel()
            await client.socket.close(code=1001, message=b"the server is shutting down")

    def metrics(self) -> list[Metric]:
        return [Metric.one("zetmotion_live_clients", "gauge", "Dashboard pages connected",
                           len(self.clients))]
