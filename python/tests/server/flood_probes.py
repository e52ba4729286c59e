"""What a client sees of the server beside a flood: a stop's latency, a new page's load
time, the rate of a page's live view. Each call opens its connections as the client it
stands for does (a script's urllib: a new connection per request)."""

from __future__ import annotations

import asyncio
import http.client
import json
import re
import statistics
import threading
import time

from served import Served

IMPORT = re.compile(r"""(?:\bfrom|\bimport)\s*['"](\.[^'"]+)['"]""")
ASSET = re.compile(r"""(?:src|href)="(?!data:|https?:)([^"]+)\"""")


def address_of(served: Served) -> tuple[str, int]:
    host, port = served.base.removeprefix("http://").split(":")
    return host, int(port)


def post(served: Served, path: str, source: str | None = None, timeout: float = 30) -> dict:
    """A POST with the token on a new connection; raises unless answered 200."""
    host, port = address_of(served)
    c = http.client.HTTPConnection(host, port, timeout=timeout,
                                   source_address=(source, 0) if source else None)
    try:
        c.request("POST", "/api/v1" + path, body=b"{}",
                  headers={"Authorization": f"Bearer {served.token}",
                           "Content-Type": "application/json"})
        reply = c.getresponse()
        body = json.loads(reply.read())
    finally:
        c.close()
    if reply.status != 200:
        raise AssertionError(f"POST {path} answered {reply.status}: {body}")
    return body


def timed(call) -> float:
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def emergency_stops(served: Served, count: int, stop, reset_from: str) -> list[float]:
    """The latencies of `count` emergency stops stop() makes, each latch reset from
    reset_from (another address than a flood's: there only stops are served)."""
    times = []
    for _ in range(count):
        times.append(timed(stop))
        post(served, "/emergency-stop/reset", source=reset_from)
    return times


def page_load(served: Served, source: str, timeout: float = 30) -> float:
    """The time a new page takes to get its files (the page, its styles and scripts, the
    modules they import), over one kept-alive connection from source."""
    host, port = address_of(served)
    start = time.perf_counter()
    c = http.client.HTTPConnection(host, port, timeout=timeout, source_address=(source, 0))
    try:
        wanted, seen = ["/"], set()
        while wanted:
            path = wanted.pop()
            if path in seen:
                continue
            seen.add(path)
            c.request("GET", path)
            reply = c.getresponse()
            text = reply.read().decode()
            if reply.status != 200:
                raise AssertionError(f"GET {path} answered {reply.status}: {text[:200]}")
            folder = path.rsplit("/", 1)[0] + "/"
            if path == "/":
                wanted += ["/" + a.lstrip("./") for a in ASSET.findall(text)]
            elif path.endswith(".js"):
                wanted += [_joined(folder, m) for m in IMPORT.findall(text)]
        if len(seen) < 5:
            raise AssertionError(f"the page named only {sorted(seen)}")
    finally:
        c.close()
    return time.perf_counter() - start


def _joined(folder: str, relative: str) -> str:
    parts = folder.strip("/").split("/") if folder.strip("/") else []
    for part in relative.split("/"):
        if part == "..":
            parts.pop()
        elif part != ".":
            parts.append(part)
    return "/" + "/".join(parts)


def percentiles(seconds: list[float]) -> dict:
    ms = sorted(t * 1000 for t in seconds)
    return {"p50_ms": statistics.median(ms), "p99_ms": ms[min(len(ms) - 1, int(0.99 * len(ms)))],
            "max_ms": ms[-1]}


class LivePage:
    """A page's WebSocket at 20 updates/s from source, on a thread of its own; rate()
    counts the status updates of a window."""

    def __init__(self, served: Served, source: str, rate: int = 20) -> None:
        self.served, self.source, self.asked = served, source, rate
        self.times: list[float] = []
        self.opened = threading.Event()
        self.done = threading.Event()
        self.failure: BaseException | None = None
        self.thread = threading.Thread(target=self._thread, daemon=True)
        self.thread.start()
        if not self.opened.wait(30):
            raise AssertionError(f"the live WebSocket did not open: {self.failure!r}")

    def _thread(self) -> None:
        try:
            asyncio.run(self._run())
        except BaseException as error:   # said by rate() and the constructor
            self.failure = error

    async def _run(self) -> None:
        import aiohttp
        url = f"{self.served.base}/api/v1/live?rate={self.asked}&client=flood-probe"
        connector = aiohttp.TCPConnector(local_addr=(self.source, 0))
        async with aiohttp.ClientSession(connector=connector) as session:
            async with session.ws_connect(
                    url, headers={"Authorization": f"Bearer {self.served.token}"}) as ws:
                self.opened.set()
                while not self.done.is_set():
                    try:
                        message = await ws.receive(timeout=0.5)
                    except asyncio.TimeoutError:
                        continue
                    if message.type != aiohttp.WSMsgType.TEXT:
                        raise AssertionError(f"the live WebSocket ended: {message}")
                    if json.loads(message.data).get("type") == "status":
                        self.times.append(time.monotonic())

    def rate(self, seconds: float) -> float:
        start = time.monotonic()
        time.sleep(seconds)
        if self.failure is not None:
            raise AssertionError(f"the live WebSocket failed: {self.failure!r}")
        return sum(1 for t in self.times if t >= start) / (time.monotonic() - start)

    def close(self) -> None:
        self.done.set()
        self.thread.join(10)
