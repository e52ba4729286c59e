"""Stops, a new page and the live view under floods of connections from one address,
against the simulated bus (the server with its Modbus TCP gateway):

- idle: an emergency stop's latency from a script (http.client, a new connection per
  stop) and from zetmotion.remote, both from the flood's address; a new page's load time
  and the live rate of a page's WebSocket asking for 20 a second (opened before the
  floods), both from another address;
- the same under each flood (python/tests/server/floods.py), which runs in a process of
  its own on other cores than the server's; every connection the server closes connects
  again at once:
    reads       N connections looping status reads with the token (429 past the turns),
    no token    the same without it (401),
    reconnect   N + 100 reading connections, past the address's bound of 1024,
    slow        N + 100 connections sending a header line every 5 s, never ending them,
    gateway     N Modbus TCP connections looping reads (the gateway's bound is 32 an
                address): here also a gateway read's latency from another address.

    flood_bench.py [--connections 1000] [--seconds 5] [--stops 100] [--server-cpus 0,1]
                   [--flood-cpus 2] [--client-cpus 3]
                   [--floods reads,no-token,reconnect,slow,gateway]
"""

from __future__ import annotations

import argparse
import os
import re
import socket
import struct
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))
sys.path.insert(0, str(ROOT / "python" / "tests" / "server"))
from served import Served  # noqa: E402
from floods import Flood  # noqa: E402
from flood_probes import LivePage, emergency_stops, page_load, percentiles, post  # noqa: E402
from zetmotion.remote import ServerClient  # noqa: E402

FLOOD_SOURCE, OTHER_SOURCE = "127.0.0.1", "127.0.0.2"


def cpus(text: str) -> set[int]:
    found: set[int] = set()
    for part in text.split(","):
        low, _, high = part.partition("-")
        found |= set(range(int(low), int(high or low) + 1))
    return found


def gateway_reads(address: tuple[str, int], count: int) -> list[float]:
    """Latencies of two-register reads, a new connection each, from another address."""
    times = []
    for n in range(count):
        start = time.perf_counter()
        with socket.create_connection(address, timeout=30,
                                      source_address=(OTHER_SOURCE, 0)) as sock:
            sock.sendall(struct.pack(">HHHBBHH", n, 0, 6, 1, 0x03, 1000, 2))
            reply = sock.recv(64)
        if len(reply) != 13 or reply[7] != 0x03:
            raise SystemExit(f"gateway read answered {reply.hex()}")
        times.append(time.perf_counter() - start)
    return times


def measure(served: Served, page: LivePage, label: str, args, gateway) -> dict:
    rate = page.rate(args.seconds)
    script = percentiles(emergency_stops(
        served, args.stops, lambda: post(served, "/emergency-stop", source=FLOOD_SOURCE),
        OTHER_SOURCE))
    remote = ServerClient(served.base, served.token)
    by_remote = percentiles(emergency_stops(served, args.stops, remote.emergency_stop,
                                            OTHER_SOURCE))
    pages = percentiles([page_load(served, OTHER_SOURCE) for _ in range(5)])
    line = (f"{label:22s} E-STOP script p50 {script['p50_ms']:6.2f} p99 {script['p99_ms']:7.2f} ms"
            f" | remote p50 {by_remote['p50_ms']:6.2f} p99 {by_remote['p99_ms']:7.2f} ms"
            f" | page {pages['p50_ms']:6.1f} ms | live {rate:5.2f}/s")
    figures = {"script": script, "remote": by_remote, "page": pages, "live_hz": rate}
    if gateway is not None:
        figures["gateway"] = percentiles(gateway_reads(gateway, args.stops))
        line += f" | gateway read p50 {figures['gateway']['p50_ms']:5.2f} ms"
    print(line, flush=True)
    return figures


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--connections", type=int, default=1000)
    p.add_argument("--seconds", type=float, default=5.0)
    p.add_argument("--stops", type=int, default=100)
    p.add_argument("--server-cpus", default="0,1")
    p.add_argument("--flood-cpus", default="2")
    p.add_argument("--client-cpus", default="3")
    p.add_argument("--floods", default="reads,no-token,reconnect,slow,gateway")
    args = p.parse_args()
    os.sched_setaffinity(0, cpus(args.server_cpus))   # the server inherits it
    served = Served(options=("--sim", "--modbus-tcp", "127.0.0.1:0"))
    os.sched_setaffinity(0, cpus(args.client_cpus))   # the stops' and the page's client
    gateway = next((("127.0.0.1", int(m.group(1))) for line in served.started
                    for m in [re.search(r"Modbus TCP gateway on \S+:(\d+)", line)] if m), None)
    page = LivePage(served, OTHER_SOURCE)
    host, port = served.base.removeprefix("http://").split(":")
    n = args.connections
    floods = {"reads": ("reads", int(port), n, served.token),
              "no-token": ("reads", int(port), n, None),
              "reconnect": ("reads", int(port), n + 100, served.token),
              "slow": ("slow", int(port), n + 100, None),
              "gateway": ("gateway", gateway[1], n, None)}
    try:
        idle = measure(served, page, "idle", args, gateway)
        for name in args.floods.split(","):
            kind, target, connections, token = floods[name]
            with Flood(kind, host, target, connections, token, FLOOD_SOURCE,
                       cpus(args.flood_cpus)) as flood:
                flood.until(lambda c: c.opened >= connections, 60, f"{connections} connections")
                under = measure(served, page, f"{name} x{connections}", args, gateway)
                counts = flood.stop()
            print(f"{'':22s} flood: {counts.opened} connections opened, {counts.closed} ended, "
                  f"{counts.answered} answered, {counts.refused} refused; E-STOP p50 "
                  f"{under['script']['p50_ms'] / idle['script']['p50_ms']:.1f}x idle, "
                  f"remote {under['remote']['p50_ms'] / idle['remote']['p50_ms']:.1f}x, live "
                  f"{under['live_hz'] / idle['live_hz']:.2f} of idle", flush=True)
    finally:
        page.close()
        served.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
