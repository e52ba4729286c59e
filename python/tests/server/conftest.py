"""Fixtures of the server tests: a simulated bus whose requests are logged, and the
server's application on it behind aiohttp's test client."""

from __future__ import annotations

import asyncio
import stat
import time
from pathlib import Path

import pytest
from aiohttp.test_utils import TestClient, TestServer

from clocks import SteppedClock
from zetmotion.serve.app import make_app
from zetmotion.serve.line.bus import Bus, Line
from zetmotion.serve.support.security import allowed_hosts, new_token
from zetmotion.sim import SimulatedBus, find_program


class RequestLog:
    """The simulator's trace of the request frames it received ("<- 01 03 ..." lines)."""

    def __init__(self, path: Path) -> None:
        self.path = path

    def requests(self) -> list[str]:
        if not self.path.exists():
            return []
        return [line[3:].strip() for line in self.path.read_text().splitlines()
                if line.startswith("<- ")]

    def count(self) -> int:
        return len(self.requests())

    def quiet_count(self, quiet: float = 0.3, timeout: float = 5.0) -> int:
        """The count once no request has come for ``quiet`` seconds: what an earlier
        test left on its way (a live poll of a page just closed, a stop's confirming
        read) is in it, and cannot land in the middle of a test's own reckoning."""
        end = time.monotonic() + timeout
        last, since = self.count(), time.monotonic()
        while time.monotonic() < end:
            time.sleep(0.05)
            now = self.count()
            if now != last:
                last, since = now, time.monotonic()
            elif time.monotonic() - since >= quiet:
                break
        return last


async def eventually(condition, timeout=15.0, what="the condition"):
    """Waits on the server's own loop (its keeper runs meanwhile) until condition()."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        await asyncio.sleep(0.01)
    pytest.fail(f"timed out waiting for {what}")


def logged_simulator(folder: Path) -> tuple[str, RequestLog]:
    """A wrapper of the simulator program that keeps its request trace in a file."""
    log = folder / "requests.txt"
    wrapper = folder / "zetmotion-sim-logged"
    wrapper.write_text(
        "#!/bin/sh\n"
        "# The simulator without --quiet: its request trace goes to a file.\n"
        "for a in \"$@\"; do shift; [ \"$a\" = --quiet ] || set -- \"$@\" \"$a\"; done\n"
        f"exec '{find_program()}' \"$@\" 2>>'{log}'\n")
    wrapper.chmod(wrapper.stat().st_mode | stat.S_IXUSR)
    return str(wrapper), RequestLog(log)


class Server:
    """The application on a started bus; call() runs one request on the test loop."""

    def __init__(self, sim: SimulatedBus, log: RequestLog | None, plant=None,
                 device: str | None = None) -> None:
        """device: the path the server opens (default the simulator's own)."""
        self.sim, self.log = sim, log
        self.token = new_token()
        self.hosts: set[str] = set()
        # The server's time: real, and moved on at once by a test that owes it (clocks.py).
        self.clock = SteppedClock()
        self.bus = Bus([Line(sim.port_number, device or sim.device, sim.baud)], self.clock)
        self.bus.open(list(sim.slaves))
        self.loop = asyncio.new_event_loop()

        async def start() -> TestClient:
            client = TestClient(TestServer(make_app(self.bus, self.token, self.hosts, plant),
                                           host="127.0.0.1"))
            await client.start_server()
            return client

        self.client = self.loop.run_until_complete(start())
        self.control = self.client.server.app["control"]
        self.hosts |= allowed_hosts("127.0.0.1", self.client.port)
        self.port = sim.port_number
        self.host = f"127.0.0.1:{self.client.port}"

    def headers(self, token: bool = True, **extra: str) -> dict:
        headers = {"Authorization": f"Bearer {self.token}"} if token else {}
        headers.update(extra)
        return headers

    async def acall(self, method: str, path: str, body=None, token: bool = True,
                    headers: dict | None = None):
        """(status, decoded body) of one request to /api/v1<path>."""
        headers = dict(headers or {})
        if isinstance(body, str):   # CSV for the table file, JSON text elsewhere
            headers.setdefault("Content-Type", "text/csv" if path.endswith(".csv") else
                               "application/json")
        kwargs = {"headers": self.headers(token, **headers)}
        if isinstance(body, str):
            kwargs["data"] = body
        elif body is not None:
            kwargs["json"] = body
        async with self.client.request(method, "/api/v1" + path, **kwargs) as r:
            if "json" in r.headers.get("Content-Type", ""):
                return r.status, await r.json()
            return r.status, await r.text()

    def call(self, *args, **kwargs):
        """acall, from a test that is not a coroutine."""
        return self.loop.run_until_complete(self.acall(*args, **kwargs))

    def run(self, coroutine):
        return self.loop.run_until_complete(coroutine)

    def close(self) -> None:
        self.loop.run_until_complete(self.client.close())
        self.bus.close()
        self.loop.close()


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    folder = tmp_path_factory.mktemp("server")
    program, log = logged_simulator(folder)
    with SimulatedBus(slaves=(1, 2), program=program) as sim:
        s = Server(sim, log)
        try:
            yield s
        finally:
            s.close()


@pytest.fixture(autouse=True)
def fresh_rules(request):
    """After each test of the server fixture: no latch, claim, pending stop or alarm left
    for the next."""
    yield
    if "server" in request.fixturenames:
        control = request.getfixturevalue("server").control
        control.latched.clear()
        control.claims.clear()
        control.pending.clear()
        control.alarms.clear()
