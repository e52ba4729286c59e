"""Floods from one address that open their connections again as fast as the server
closes them: stops from that address and from zetmotion.remote still get through, a
new page still loads from another address, the live view keeps its rate, the gateway
keeps its bound, and the server out of files neither spins nor stops accepting.

The floods run in a process of their own (floods.py), started and ended by each test.
A test asserts what got through within bounds no load on a 2-core machine can eat,
and prints its figures (the bench, bench/flood_bench.py, measures them on cores of
their own)."""

from __future__ import annotations

import os
import re
import socket
import struct
import time
from pathlib import Path

import pytest

from flood_probes import LivePage, emergency_stops, page_load, percentiles, post
from floods import Flood
from served import Served
from zetmotion.remote import ServerClient
from zetmotion.serve.support.admission import PER_ADDRESS
from zetmotion.serve.faces.modbus_gateway import HELD as GATEWAY_HELD
from zetmotion.serve.faces.modbus_gateway import PER_ADDRESS as GATEWAY_PER_ADDRESS

FLOOD_SOURCE, OTHER_SOURCE = "127.0.0.1", "127.0.0.2"
STOPS = 10
STOP_BOUND_S = 3.0     # a stop under a flood: answered within this (10 s timed out before)
PAGE_BOUND_S = 15.0
CONNECTIONS = PER_ADDRESS + 100


@pytest.fixture(scope="module")
def served():
    s = Served(options=("--sim", "--modbus-tcp", "127.0.0.1:0"))
    try:
        yield s
    finally:
        s.stop()


@pytest.fixture(scope="module")
def page(served):
    p = LivePage(served, OTHER_SOURCE)
    try:
        yield p
    finally:
        p.close()


def gateway_of(served: Served) -> tuple[str, int]:
    for line in served.started:
        found = re.search(r"Modbus TCP gateway on \S+:(\d+)", line)
        if found:
            return "127.0.0.1", int(found.group(1))
    raise AssertionError(f"no gateway in {served.started}")


def figures(served: Served, page: LivePage) -> dict:
    """What a script's and zetmotion.remote's emergency stops from the flood's address,
    a new page from another address and the open page's live view get now."""
    remote = ServerClient(served.base, served.token, timeout=30)
    return {
        "live": page.rate(3.0),
        "script": emergency_stops(served, STOPS, lambda: post(served, "/emergency-stop",
                                                              source=FLOOD_SOURCE), OTHER_SOURCE),
        "remote": emergency_stops(served, STOPS, remote.emergency_stop, OTHER_SOURCE),
        "page": [page_load(served, OTHER_SOURCE) for _ in range(3)],
    }


def shown(label: str, f: dict) -> str:
    script, remote = percentiles(f["script"]), percentiles(f["remote"])
    return (f"{label}: E-STOP script p50 {script['p50_ms']:.1f} p99 {script['p99_ms']:.1f} ms, "
            f"remote p50 {remote['p50_ms']:.1f} p99 {remote['p99_ms']:.1f} ms, page "
            f"{percentiles(f['page'])['p50_ms']:.0f} ms, live {f['live']:.1f}/s")


@pytest.mark.parametrize("kind, token", [("reads", True), ("slow", False)],
                         ids=["reading connections", "slow headers"])
def test_stops_a_page_and_the_live_view_get_through_a_reconnecting_flood(served, page, kind,
                                                                         token):
    if _files() < 2 * CONNECTIONS + 500:
        pytest.skip("the file limit is too low for the flood and the server")
    idle = figures(served, page)
    host, port = served.base.removeprefix("http://").split(":")
    with Flood(kind, host, int(port), CONNECTIONS, served.token if token else None,
               FLOOD_SOURCE) as flood:
        # Every connection made, and those past the bound closed and opened again.
        flood.until(lambda c: c.opened >= CONNECTIONS + 100 and c.closed >= 100, 120,
                    "its size with connections closed and reopened")
        under = figures(served, page)
        counts = flood.stop()
    print(f"\n{shown('idle', idle)}\n{shown(f'{kind} x{CONNECTIONS}', under)}\n"
          f"flood: {counts.line()}")
    for name in ("script", "remote"):
        assert max(under[name]) < STOP_BOUND_S, (name, under[name])
    assert max(under["page"]) < PAGE_BOUND_S, under["page"]
    assert under["live"] >= 0.5 * idle["live"], (idle["live"], under["live"])


def _files() -> int:
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    return hard if hard != resource.RLIM_INFINITY else 1 << 20


def gateway_read(address: tuple[str, int], source: str, timeout: float = 30) -> bytes:
    with socket.create_connection(address, timeout=timeout, source_address=(source, 0)) as sock:
        sock.sendall(struct.pack(">HHHBBHH", 7, 0, 6, 1, 0x03, 1000, 2))
        return sock.recv(64)


def test_the_gateway_keeps_its_bound_under_a_reconnecting_flood(served, page):
    address = gateway_of(served)
    idle_live = page.rate(3.0)
    with Flood("gateway", *address, CONNECTIONS, source=FLOOD_SOURCE) as flood:
        flood.until(lambda c: c.answered >= 100 and c.closed >= CONNECTIONS, 120,
                    "reads answered and connections closed and reopened")
        reads, stops = [], []
        for _ in range(STOPS):
            start = time.perf_counter()
            reply = gateway_read(address, OTHER_SOURCE)
            reads.append(time.perf_counter() - start)
            assert len(reply) == 13 and reply[7] == 0x03, reply.hex()
            start = time.perf_counter()
            post(served, "/drives/1/1/stop", source=OTHER_SOURCE)
            stops.append(time.perf_counter() - start)
        live = page.rate(3.0)
        # The flood's address keeps its bound's worth of connections served, and those
        # refused wait to be closed in a bounded number.
        before = flood.last.answered
        counts = flood.until(lambda c: c.answered > before, 30, "more reads answered")
        held = _gateway_connections(served, address[1])
        counts = flood.stop()
    print(f"\ngateway x{CONNECTIONS}: read p50 {percentiles(reads)['p50_ms']:.1f} ms p99 "
          f"{percentiles(reads)['p99_ms']:.1f} ms, API stop p50 {percentiles(stops)['p50_ms']:.1f}"
          f" ms, live {live:.1f}/s (idle {idle_live:.1f}/s), connections held {held}; "
          f"flood: {counts.line()}")
    assert max(reads) < STOP_BOUND_S and max(stops) < STOP_BOUND_S, (reads, stops)
    assert live >= 0.5 * idle_live, (idle_live, live)
    if held is not None:
        assert held <= GATEWAY_PER_ADDRESS + GATEWAY_HELD, held


def _gateway_connections(served: Served, port: int) -> int | None:
    """The server's established connections on the gateway's port (Linux), or None."""
    pid = served.process.pid
    try:
        inodes = {os.readlink(f"/proc/{pid}/fd/{fd}") for fd in os.listdir(f"/proc/{pid}/fd")}
        table = Path("/proc/net/tcp").read_text().splitlines()[1:]
    except OSError:
        return None
    local = f":{port:04X}"
    # Read while connections come and go, the table may list one twice: inodes counted once.
    return len({row.split()[9] for row in table
                if row.split()[1].endswith(local) and row.split()[3] == "01"
                and f"socket:[{row.split()[9]}]" in inodes})


def metrics(served: Served) -> dict[str, float]:
    """zetmotion_accept_out_of_files by listener, from /metrics."""
    import urllib.request
    request = urllib.request.Request(f"{served.base}/metrics",
                                     headers={"Authorization": f"Bearer {served.token}"})
    with urllib.request.urlopen(request, timeout=15) as reply:
        text = reply.read().decode()
    return {m.group(1): float(m.group(2)) for m in re.finditer(
        r'zetmotion_accept_out_of_files_total\{listener="(\w+)"\} (\S+)', text)}


def cpu_seconds(pid: int) -> float:
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


@pytest.mark.skipif(not Path("/proc/self/stat").exists(), reason="reads /proc")
def test_out_of_files_the_server_neither_spins_nor_stops_accepting():
    """Gateway connections from a few addresses (each within its bound) take the last
    of a server's 100 files: accept() fails with EMFILE, the gateway's listen queue
    holds the rest. A stop still gets in, again and again, the server does not spin on
    the listening sockets, and once files are free it serves new connections again."""
    files = 100
    s = Served(options=("--sim", "--modbus-tcp", "127.0.0.1:0"), files=files)
    held: list[socket.socket] = []
    try:
        address = gateway_of(s)
        fds = Path(f"/proc/{s.process.pid}/fd")
        for n in range(10, 14):   # 4 addresses x 32: more than the server has files
            held += [socket.create_connection(address, timeout=15,
                                              source_address=(f"127.0.0.{n}", 0))
                     for _ in range(GATEWAY_PER_ADDRESS)]
        deadline = time.monotonic() + 60
        while len(os.listdir(fds)) < files - 2:
            assert time.monotonic() < deadline, f"the server holds {len(os.listdir(fds))} files"
            time.sleep(0.2)
        # A stop over a new connection gets in (the accept loop's spare file), repeatedly.
        for _ in range(5):
            start = time.perf_counter()
            post(s, "/drives/1/1/stop")
            assert time.perf_counter() - start < STOP_BOUND_S
        # Waiting connections and no files: the server sleeps between tries.
        before, start = cpu_seconds(s.process.pid), time.monotonic()
        time.sleep(2.0)
        used = cpu_seconds(s.process.pid) - before
        assert used < 0.5 * (time.monotonic() - start), f"{used:.2f} s of CPU in 2 s"
        assert s.process.poll() is None
        for sock in held:
            sock.close()
        held.clear()
        # Files free again: the gateway and the API answer new connections.
        deadline = time.monotonic() + 30
        while True:
            try:
                reply = gateway_read(address, "127.0.0.2", timeout=5)
                if len(reply) == 13:
                    break
            except OSError:
                pass
            assert time.monotonic() < deadline, "the gateway took no connection again"
            time.sleep(0.2)
        status, body = s.reply("GET", "/ports")
        assert status == 200 and body["ports"], body
        out = metrics(s)
        assert out["gateway"] >= 1, out   # it did run out of files
    finally:
        for sock in held:
            sock.close()
        s.stop()
