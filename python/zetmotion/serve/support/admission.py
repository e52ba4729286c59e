"""Who may hold a connection and a turn on the event loop: no client locks the others out.

- The headers of a connection's first request must arrive within HEADER_TIMEOUT_S,
  the next request's within the keep-alive time (the same): a client that sends
  them slowly is closed and frees its file.
- One client address holds at most PER_ADDRESS connections, the server at most
  what its file limit leaves (connection_limit()).
- Past either bound a connection is still taken into a small reserve that serves
  stops only (POST of a stop or an emergency stop). What it has sent already is
  looked at as it is accepted, and again as its first bytes arrive: one whose request
  line is not a stop is answered 503 and closed at once. When the reserve is full,
  its oldest connection that has sent nothing yet makes room (else its oldest with
  unfinished headers). So a stop always finds a way in, whatever holds the other
  connections, and a flood that opens its connections again as fast as they are
  closed does not push the stops out (nor, held a second each, outpace them:
  acceptor.py).
- One address has at most ACTIVE_PER_ADDRESS requests in the handlers at once, and
  RATE_PER_ADDRESS a second past a burst; the others wait for their turn in arrival
  order, and since a client sends its next request only once answered, waiting costs
  the event loop nothing. Stops never wait, nor do the requests that only wait
  themselves (the live WebSocket, a scope capture's long poll). A flood of requests
  then slows its own address, not the stops and not the live view.
"""

from __future__ import annotations

import asyncio
import collections
import re
import socket
from typing import Awaitable, Callable

from aiohttp import web
from aiohttp.web_protocol import RequestHandler

from .acceptor import HELD, Acceptor
from .metric import Metric
from .replies import error_response

HEADER_TIMEOUT_S = 10.0
STOP_HEADER_TIMEOUT_S = 2.0
PER_ADDRESS = 1024         # a page uses at most 7 (6 requests and its WebSocket)
STOP_RESERVE = 16
FILES_KEPT = 256           # files the server keeps for the ports, logs, MQTT, the gateway
ACTIVE_PER_ADDRESS = 64
RATE_PER_ADDRESS = 300.0   # requests per second into the handlers, after a burst of
BURST_PER_ADDRESS = 50

STOP_PATH = re.compile(r"/api/v1/(?:drives/[^/]+/[^/]+/)?(?:stop|emergency-stop)")
WAITING_PATH = re.compile(r"/api/v1/live|/api/v1/drives/[^/]+/[^/]+/scope/capture")


def is_stop(request: web.BaseRequest) -> bool:
    return request.method == "POST" and STOP_PATH.fullmatch(request.path) is not None


STOP_LINE = re.compile(rb"POST /api/v1/(?:drives/[^/ ]+/[^/ ]+/)?(?:stop|emergency-stop)[ ?]")
STOP_LINE_LONGEST = 80   # bytes of a request line that tell whether it is a stop's
STOP_LINE_DRIVES = b"POST /api/v1/drives/"
STOP_LINE_STARTS = (b"POST /api/v1/stop", b"POST /api/v1/emergency-stop", STOP_LINE_DRIVES)


def may_be_stop(start: bytes) -> bool:
    """Whether a request that begins with these bytes can be a stop (nothing yet: it can)."""
    if STOP_LINE.match(start):
        return True
    if b"\r\n" in start or len(start) >= STOP_LINE_LONGEST:
        return False   # its whole request line, or more than a stop's, and no stop
    if start.startswith(STOP_LINE_DRIVES):
        return b" " not in start[len(STOP_LINE_DRIVES):]
    return any(whole.startswith(start) for whole in STOP_LINE_STARTS)


def sent_so_far(sock: socket.socket) -> bytes | None:
    """What a client has sent that is not read yet, left in place (b"" when nothing is
    there yet or the platform cannot tell; None when the connection is gone)."""
    dont_wait = getattr(socket, "MSG_DONTWAIT", None)
    if dont_wait is None:
        return b""
    try:
        return sock.recv(STOP_LINE_LONGEST, socket.MSG_PEEK | dont_wait)
    except (BlockingIOError, InterruptedError):
        return b""
    except OSError:
        return None


def transport_sent_so_far(transport: asyncio.BaseTransport) -> bytes | None:
    sock = transport.get_extra_info("socket")
    if sock is None:
        return b""
    raw = socket.socket(fileno=sock.fileno())
    try:
        return sent_so_far(raw)
    finally:
        raw.detach()   # the transport still owns the file


_REFUSED_BODY = (b'{"error": {"status": 503, "message": "too many connections from this address: '
                 b'this one takes stops only"}}')
REFUSED = (b"HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
           b"Connection: close\r\nContent-Length: %d\r\n\r\n" % len(_REFUSED_BODY)) + _REFUSED_BODY


MANY_FILES = 1 << 20


def file_limit() -> int:
    """How many files this process may open (its soft limit)."""
    try:
        import resource
    except ImportError:   # Windows: no such limit on sockets
        return MANY_FILES
    soft, _ = resource.getrlimit(resource.RLIMIT_NOFILE)
    return MANY_FILES if soft == resource.RLIM_INFINITY else soft


def raise_file_limit() -> int:
    """The soft limit of open files raised to the hard one (POSIX); the limit now."""
    try:
        import resource
    except ImportError:
        return MANY_FILES
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = MANY_FILES if hard == resource.RLIM_INFINITY else hard
    if soft != resource.RLIM_INFINITY and soft < wanted:
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))
        except (ValueError, OSError):
            pass
    return file_limit()


def connection_limit(files: int) -> int:
    return max(64, files - FILES_KEPT - STOP_RESERVE - HELD)


class Admission:
    """The connection counts of a server and the per-address turns of its handlers."""

    def __init__(self, total: int | None = None, per_address: int = PER_ADDRESS,
                 reserve: int = STOP_RESERVE, active: int = ACTIVE_PER_ADDRESS,
                 rate: float = RATE_PER_ADDRESS, burst: int = BURST_PER_ADDRESS) -> None:
        self.total = total if total is not None else connection_limit(file_limit())
        self.per_address = per_address
        self.reserve_size = reserve
        self.active = active
        self.rate, self.burst = rate, burst
        self.open = 0
        self.by_address: collections.Counter[str] = collections.Counter()
        self.reserve: list[Connection] = []
        self.refused = 0        # closed at once: bounds and reserve full
        self.evicted = 0        # reserve connections closed to make room
        self.timed_out = 0      # headers too slow
        self._turns: dict[str, _Turns] = {}
        self.acceptor: Acceptor | None = None   # the listener's, once started

    # ------------------------------------------------------------ connections

    def metrics(self) -> list[Metric]:
        """The HTTP face's connections, for /metrics."""
        return [
            Metric.one("zetmotion_http_connections", "gauge",
                       "HTTP connections open, beside those of the stop reserve", self.open),
            Metric.by("zetmotion_http_connections_closed", "counter",
                      "HTTP connections the server closed to keep others served", "why",
                      {"over_bound": self.refused, "reserve_full": self.evicted,
                       "headers_too_slow": self.timed_out}),
            Metric.by("zetmotion_accept_out_of_files", "counter",
                      "Times a listener's accept() found no file free (EMFILE)", "listener",
                      {"http": self.acceptor.out_of_files} if self.acceptor else {})]

    def opened(self, connection: "Connection", address: str) -> None:
        connection.address = address
        if self.open < self.total and self.by_address[address] < self.per_address:
            connection.counted = True
            self.open += 1
            self.by_address[address] += 1
            connection.expect_headers(HEADER_TIMEOUT_S)
            return
        sent = transport_sent_so_far(connection.transport)
        if sent is None or not may_be_stop(sent):   # gone, or no stop: no place for it
            self.refused += 1
            connection.refuse()
            return
        connection.started = sent
        if len(self.reserve) >= self.reserve_size:
            # Room is made by one that has sent nothing yet, else by one still sending
            # its headers; a stop being served keeps its place.
            oldest = next((c for c in self.reserve if not c.started), None) or \
                next((c for c in self.reserve if not c.heard), None)
            if oldest is None:
                self.refused += 1
                connection.force_close()
                return
            self.evicted += 1
            self.reserve.remove(oldest)
            oldest.force_close()
        connection.stop_only = True
        self.reserve.append(connection)
        connection.expect_headers(STOP_HEADER_TIMEOUT_S)

    def room(self, conn: socket.socket, address: str) -> bool:
        """Whether a connection just accepted is given a handler: within the bounds, or
        it may be a stop (see opened()). One that is not is answered 503 here."""
        if self.open < self.total and self.by_address[address] < self.per_address:
            return True
        sent = sent_so_far(conn)
        if sent is not None and may_be_stop(sent):
            return True
        self.refused += 1
        try:
            conn.send(REFUSED, getattr(socket, "MSG_DONTWAIT", 0))
        except OSError:
            pass
        return False

    def closed(self, connection: "Connection") -> None:
        if connection.counted:
            connection.counted = False
            self.open -= 1
            self.by_address[connection.address] -= 1
            if self.by_address[connection.address] <= 0:
                del self.by_address[connection.address]
        elif connection in self.reserve:
            self.reserve.remove(connection)

    # ------------------------------------------------------------ turns in the handlers
    def middleware(self) -> Callable:
        @web.middleware
        async def gate(request: web.Request,
                       handler: Callable[[web.Request], Awaitable[web.StreamResponse]]):
            stop = is_stop(request)
            if getattr(request.protocol, "stop_only", False):
                if not stop:
                    response = error_response(503, "too many connections from this address: "
                                                   "this one takes stops only")
                    response.force_close()
                    return response
                response = await handler(request)
                response.force_close()   # the reserve's place is free for the next stop
                return response
            if stop or WAITING_PATH.fullmatch(request.path):
                return await handler(request)
            address = request.remote or "?"
            turns = self._turns.get(address)
            if turns is None:
                if len(self._turns) >= self.total:   # addresses gone quiet: their pace is over
                    self._turns = {a: t for a, t in self._turns.items() if not t.idle()}
                turns = self._turns[address] = _Turns(self.active, self.rate, self.burst)
            await turns.acquire()
            try:
                await turns.pace()
                return await handler(request)
            finally:
                if turns.release():
                    del self._turns[address]
        return gate


class _Turns:
    """At most `limit` holders, `rate` a second past a burst; the others wait in arrival order."""

    def __init__(self, limit: int, rate: float, burst: int) -> None:
        self.limit = limit
        self.interval = 1.0 / rate
        self.allowance = burst * self.interval
        self.due = 0.0   # the rate's theoretical arrival time of the next request
        self.holders = 0
        self.waiting: collections.deque[asyncio.Future] = collections.deque()

    async def pace(self) -> None:
        """Waits, holding the place, while this address is past its rate."""
        now = asyncio.get_running_loop().time()
        self.due = max(self.due, now) + self.interval
        delay = self.due - now - self.allowance
        if delay > 0:
            await asyncio.sleep(delay)

    async def acquire(self) -> None:
        if self.holders < self.limit and not self.waiting:
            self.holders += 1
            return
        turn = asyncio.get_running_loop().create_future()
        self.waiting.append(turn)
        try:
            await turn   # release() hands its place over: holders stays counted
        except asyncio.CancelledError:
            if turn.done() and not turn.cancelled():
                self.release()   # given a place just as the client went away
            else:
                self.waiting.remove(turn)
            raise

    def release(self) -> bool:
        """Gives the place to the next waiting; True when this address may be forgotten."""
        while self.waiting:
            turn = self.waiting.popleft()
            if not turn.done():
                turn.set_result(None)
                return False
        self.holders -= 1
        return self.idle()

    def idle(self) -> bool:
        """Nobody holds or waits, and the burst is whole again (forgetting loses nothing)."""
        return self.holders == 0 and not self.waiting and \
            self.due <= asyncio.get_running_loop().time()


class Connection(RequestHandler):
    """aiohttp's connection handler, admitted and timed by an Admission."""

    def __init__(self, server: web.Server, admission: Admission, **kwargs) -> None:
        super().__init__(server, **kwargs)
        self.admission = admission
        self.address = "?"
        self.counted = False
        self.stop_only = False
        self.heard = False    # a whole request's headers have arrived
        self.started = b""    # a reserve connection's first bytes, until they tell a stop
        self._late: asyncio.TimerHandle | None = None

    def connection_made(self, transport: asyncio.BaseTransport) -> None:
        super().connection_made(transport)
        peer = transport.get_extra_info("peername")
        self.admission.opened(self, str(peer[0]) if peer else "?")

    def connection_lost(self, exc: BaseException | None) -> None:
        if self._late is not None:
            self._late.cancel()
        self.admission.closed(self)
        super().connection_lost(exc)

    def expect_headers(self, seconds: float) -> None:
        self._late = self._loop.call_later(seconds, self._headers_late)

    def _headers_late(self) -> None:
        self._late = None
        if not self.heard:
            self.admission.timed_out += 1
            self.force_close()

    def refuse(self) -> None:
        """Answers 503 at once and closes: this connection has no place."""
        if self.transport is not None:
            self.transport.write(REFUSED)
        self.force_close()

    def data_received(self, data: bytes) -> None:
        if self.stop_only and not self.heard and len(self.started) < STOP_LINE_LONGEST:
            self.started += data
            if not may_be_stop(self.started):   # its place is for a stop
                self.admission.refused += 1
                self.refuse()
                return
        before = self._request_count
        super().data_received(data)
        if self._request_count != before and not self.heard:
            self.heard = True
            if self._late is not None:
                self._late.cancel()
                self._late = None


class AdmittedSite(web.SockSite):
    """A listening socket whose connections go through the application's Admission."""

    def __init__(self, runner: web.AppRunner, sock, admission: Admission) -> None:
        super().__init__(runner, sock)
        self.admission = admission

    async def start(self) -> None:
        await web.BaseSite.start(self)
        loop = asyncio.get_running_loop()
        server = self._runner.server
        self._sock.listen(self._backlog)
        # aiohttp's own factory (web.Server.__call__) with this module's handler class.
        self._server = Acceptor(
            self._sock,
            lambda address: Connection(server, self.admission, loop=loop, **server._kwargs),
            self.admission.room)
        self.admission.acceptor = self._server   # its count of accepts out of files: /metrics
        await self._server.start()
