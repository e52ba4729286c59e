"""Stops and the live view under floods of connections, against the simulated bus:

- idle: an API stop's latency (a new connection per stop, as a script's urllib does) and
  the live rate a page's WebSocket asking for 20 per second gets (opened before the floods);
- the same while N connections loop status reads with the token (429 past 16 waiting),
  and while they loop without it (401); the flood runs in processes of its own on other
  cores than the server's, and a connection the server closes connects again at once.

    flood_bench.py [--connections 1000] [--seconds 5] [--server-cpus 0,1] [--flood-cpus 2-5]
"""

from __future__ import annotations

import argparse
import asyncio
import http.client
import json
import multiprocessing
import os
import statistics
import sys
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))
sys.path.insert(0, str(ROOT / "python" / "tests" / "server"))
from served import Served  # noqa: E402


def cpus(text: str) -> set[int]:
    found: set[int] = set()
    for part in text.split(","):
        low, _, high = part.partition("-")
        found |= set(range(int(low), int(high or low) + 1))
    return found


# ---------------------------------------------------------------- the flood (its own process)
async def _flood_connection(host: str, port: int, request: bytes, until: float, counts: list):
    while time.monotonic() < until:
        try:
            reader, writer = await asyncio.open_connection(host, port)
        except OSError:
            counts[2] += 1
            await asyncio.sleep(0.01)
            continue
        try:
            while time.monotonic() < until:
                writer.write(request)
                head = await reader.readuntil(b"\r\n\r\n")
                length = int(head.split(b"Content-Length: ")[1].split(b"\r\n")[0])
                await reader.readexactly(length)
                counts[0 if head.startswith(b"HTTP/1.1 200") else 1] += 1
        except (OSError, asyncio.IncompleteReadError, asyncio.LimitOverrunError, IndexError):
            counts[2] += 1
        finally:
            writer.close()


def _flood(host: str, port: int, request: bytes, connections: int, seconds: float,
           cpu: set[int], out) -> None:
    os.sched_setaffinity(0, cpu)
    counts = [0, 0, 0]   # 200s, other replies, closed/refused connections

    async def main() -> None:
        until = time.monotonic() + seconds
        await asyncio.gather(*(_flood_connection(host, port, request, until, counts)
                               for _ in range(connections)))
    asyncio.run(main())
    out.put(counts)


class Flood:
    def __init__(self, served: Served, connections: int, seconds: float, token: bool,
                 flood_cpus: set[int]) -> None:
        host, port = served.base.removeprefix("http://").split(":")
        auth = f"Authorization: Bearer {served.token}\r\n" if token else ""
        request = (f"GET /api/v1/drives/1/1 HTTP/1.1\r\nHost: {host}:{port}\r\n{auth}\r\n").encode()
        self.out = multiprocessing.Queue()
        workers = max(1, len(flood_cpus))
        share = [connections // workers + (i < connections % workers) for i in range(workers)]
        self.processes = [multiprocessing.Process(
            target=_flood, args=(host, int(port), request, n, seconds, {c}, self.out))
            for n, c in zip(share, sorted(flood_cpus))]

    def __enter__(self) -> "Flood":
        for p in self.processes:
            p.start()
        time.sleep(1.0)   # let it reach its full size
        return self

    def __exit__(self, *exc) -> None:
        self.counts = [0, 0, 0]
        for _ in self.processes:
            for i, n in enumerate(self.out.get(timeout=60)):
                self.counts[i] += n
        for p in self.processes:
            p.join(30)


# ---------------------------------------------------------------- what a client sees
def stop_latencies(served: Served, count: int) -> list[float]:
    host, port = served.base.removeprefix("http://").split(":")
    headers = {"Authorization": f"Bearer {served.token}", "Content-Type": "application/json"}
    times = []
    for _ in range(count):
        start = time.perf_counter()
        c = http.client.HTTPConnection(host, int(port), timeout=30)
        c.request("POST", "/api/v1/drives/1/1/stop", body=b"{}", headers=headers)
        reply = c.getresponse()
        body = json.loads(reply.read())
        c.close()
        times.append(time.perf_counter() - start)
        if reply.status != 200:
            raise SystemExit(f"stop answered {reply.status}: {body}")
    return times


class LivePage:
    """A page's WebSocket at 20 updates/s, opened before a flood, on a thread of its own;
    rate() counts the updates of a window."""

    def __init__(self, served: Served) -> None:
        self.served = served
        self.times: list[float] = []
        self.opened = threading.Event()
        self.done = threading.Event()
        self.thread = threading.Thread(target=lambda: asyncio.run(self._run()), daemon=True)
        self.thread.start()
        if not self.opened.wait(30):
            raise SystemExit("the live WebSocket did not open")

    async def _run(self) -> None:
        import aiohttp
        url = self.served.base + "/api/v1/live?rate=20&client=bench-page"
        async with aiohttp.ClientSession() as session:
            async with session.ws_connect(
                    url, headers={"Authorization": f"Bearer {self.served.token}"}) as ws:
                self.opened.set()
                while not self.done.is_set():
                    try:
                        message = await ws.receive(timeout=0.5)
                    except asyncio.TimeoutError:
                        continue
                    if message.type != aiohttp.WSMsgType.TEXT:
                        break
                    if json.loads(message.data).get("type") == "status":
                        self.times.append(time.monotonic())

    def rate(self, seconds: float) -> float:
        start = time.monotonic()
        time.sleep(seconds)
        return sum(1 for t in self.times if t >= start) / (time.monotonic() - start)

    def close(self) -> None:
        self.done.set()
        self.thread.join(10)


def measure(served: Served, page: LivePage, label: str, seconds: float, stops: int) -> dict:
    rate = page.rate(seconds)
    times = stop_latencies(served, stops)
    ms = sorted(t * 1000 for t in times)
    figures = {"p50_ms": statistics.median(ms), "p90_ms": ms[int(0.9 * len(ms)) - 1],
               "max_ms": ms[-1], "live_hz": rate}
    print(f"{label:32s} stop p50 {figures['p50_ms']:7.2f} ms  p90 {figures['p90_ms']:7.2f} ms  "
          f"max {figures['max_ms']:7.2f} ms   live {rate:5.2f}/s", flush=True)
    return figures


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--connections", type=int, default=1000)
    p.add_argument("--seconds", type=float, default=5.0)
    p.add_argument("--stops", type=int, default=100)
    p.add_argument("--server-cpus", default="0,1")
    p.add_argument("--flood-cpus", default="2-5")
    args = p.parse_args()
    os.sched_setaffinity(0, cpus(args.server_cpus))   # the server inherits it
    served = Served()
    page = LivePage(served)
    try:
        idle = measure(served, page, "idle", args.seconds, args.stops)
        for token in (True, False):
            flood = Flood(served, args.connections, args.seconds * 2 + 10, token,
                          cpus(args.flood_cpus))
            with flood:
                name = f"{args.connections} connections, {'token' if token else 'no token'}"
                under = measure(served, page, name, args.seconds, args.stops)
            print(f"{'':32s} flood: {flood.counts[0]} answered 200, {flood.counts[1]} refused "
                  f"(401/429/503), {flood.counts[2]} connections closed or refused; stop p50 "
                  f"{under['p50_ms'] / idle['p50_ms']:.1f}x idle, live "
                  f"{under['live_hz'] / idle['live_hz']:.2f} of idle", flush=True)
    finally:
        page.close()
        served.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
