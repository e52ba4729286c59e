"""Clients that hold connections or the event loop cannot lock the others out.

The serve command as a process (its own listener and connection handling), and
the per-address turns of the handlers on a small application of their own.
"""

from __future__ import annotations

import asyncio
import http.client
import json
import re
import socket
import time
from pathlib import Path

import pytest
from aiohttp import web
from aiohttp.test_utils import TestClient, TestServer

from served import Served
from zetmotion.serve.support.admission import HEADER_TIMEOUT_S, PER_ADDRESS, STOP_RESERVE, Admission, \
    raise_file_limit


@pytest.fixture(scope="module")
def served():
    s = Served()
    try:
        yield s
    finally:
        s.stop()


def request(served: Served, method: str, path: str, source: str = "127.0.0.1",
            token: bool = True) -> tuple[int, dict | str]:
    host, port = served.base.removeprefix("http://").split(":")
    connection = http.client.HTTPConnection(host, int(port), timeout=15,
                                            source_address=(source, 0))
    headers = {"Content-Type": "application/json"}
    if token:
        headers["Authorization"] = f"Bearer {served.token}"
    try:
        connection.request(method, path, body=b"{}" if method == "POST" else None,
                           headers=headers)
        reply = connection.getresponse()
        text = reply.read().decode()
        return reply.status, (json.loads(text) if "json" in (reply.getheader("Content-Type") or "")
                              else text)
    finally:
        connection.close()


def slow_connection(served: Served) -> socket.socket:
    """A client that sends a request's first lines and never ends its headers."""
    host, port = served.base.removeprefix("http://").split(":")
    sock = socket.create_connection((host, int(port)), timeout=15)
    sock.sendall(f"GET / HTTP/1.1\r\nHost: {host}:{port}\r\n".encode())
    return sock


def closed_by_server(sock: socket.socket) -> bool:
    sock.setblocking(False)
    try:
        return sock.recv(1024) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True   # reset: closed as well


def test_slow_headers_neither_keep_files_nor_lock_out_stops_and_other_clients(served):
    count = PER_ADDRESS + STOP_RESERVE + 20
    if raise_file_limit() < count + 200:
        pytest.skip(f"this test holds {count} connections: the file limit is too low")
    held = [slow_connection(served) for _ in range(count)]
    try:
        # This address's budget and the stop reserve are full of unfinished headers;
        # an emergency stop still gets in and is answered, and so is another address.
        status, body = request(served, "POST", "/api/v1/emergency-stop")
        assert status == 200 and body["ok"], body
        status, body = request(served, "GET", "/api/v1/ports", source="127.0.0.2")
        assert status == 200 and body["ports"], body
        # Over its bound this address gets stops only, and says why.
        status, body = request(served, "GET", "/api/v1/ports")
        assert status == 503 and "stops only" in body["error"]["message"]
        # A header line now and then does not keep a connection: the time-out closes it.
        deadline = time.monotonic() + HEADER_TIMEOUT_S + 30
        open_ones = list(held)
        while open_ones and time.monotonic() < deadline:
            for sock in open_ones:
                try:
                    sock.send(b"X-Slow: 1\r\n")
                except OSError:
                    pass
            open_ones = [s for s in open_ones if not closed_by_server(s)]
            time.sleep(0.5)
        assert not open_ones, f"{len(open_ones)} slow connections still open"
        status, body = request(served, "POST", "/api/v1/emergency-stop/reset")
        assert status == 200 and body["reset"], body
        status, page = request(served, "GET", "/metrics")
        closed = {why: float(re.search(rf'why="{why}"\}} (\S+)', page).group(1))
                  for why in ("over_bound", "reserve_full", "headers_too_slow")}
        assert closed["headers_too_slow"] >= PER_ADDRESS and sum(closed.values()) >= count, closed
    finally:
        for sock in held:
            sock.close()


@pytest.mark.skipif(not Path("/proc/self/limits").exists(), reason="reads /proc")
def test_the_server_raises_its_soft_file_limit_to_the_hard_one():
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    low = min(1024, hard)
    if low == hard or hard == resource.RLIM_INFINITY:
        pytest.skip("the hard file limit is 1024 or less: nothing to raise")
    resource.setrlimit(resource.RLIMIT_NOFILE, (low, hard))
    try:
        s = Served()   # inherits the low soft limit
    finally:
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
    try:
        limits = Path(f"/proc/{s.process.pid}/limits").read_text()
        files = next(line for line in limits.splitlines() if line.startswith("Max open files"))
        assert files.split()[3:5] == [str(hard), str(hard)], files
    finally:
        s.stop()


# ---------------------------------------------------------------- the handlers' turns
def test_stops_go_before_the_reads_waiting_for_their_turn():
    """With the address's turns all taken, further reads wait; a stop does not."""
    admission = Admission(total=1000, active=2)
    release = asyncio.Event()
    order: list[str] = []

    async def read(request: web.Request) -> web.Response:
        order.append(f"read {request.query['n']} started")
        await release.wait()
        return web.json_response({})

    async def stop(request: web.Request) -> web.Response:
        order.append("stop")
        return web.json_response({})

    async def scenario() -> None:
        app = web.Application(middlewares=[admission.middleware()])
        app.router.add_get("/api/v1/read", read)
        app.router.add_post("/api/v1/stop", stop)
        async with TestClient(TestServer(app, host="127.0.0.1")) as client:
            async def get(n: int) -> None:
                async with client.get(f"/api/v1/read?n={n}") as r:
                    assert r.status == 200
            reads = [asyncio.create_task(get(n)) for n in range(6)]
            def waiting() -> int:
                turns = admission._turns.get("127.0.0.1")
                return len(turns.waiting) if turns else 0
            deadline = time.monotonic() + 20
            while (len(order) < 2 or waiting() < 4) and time.monotonic() < deadline:
                await asyncio.sleep(0.01)
            async with client.post("/api/v1/stop") as r:
                assert r.status == 200
            release.set()
            await asyncio.gather(*reads)

    asyncio.run(asyncio.wait_for(scenario(), 30))
    assert order[2] == "stop", order   # two reads held the turns, four waited behind the stop
    assert sorted(order[:2] + order[3:]) == [f"read {n} started" for n in range(6)]
    turns = admission._turns.get("127.0.0.1")
    assert turns is None or (turns.holders == 0 and not turns.waiting)
