"""python3 -m zetmotion serve: the server that owns the ports, with its dashboard.

    python3 -m zetmotion serve --port 3 --device /dev/ttyUSB0 [--baud 115200]
                               [--listen 127.0.0.1:8080] [--slaves 1,2]
    python3 -m zetmotion serve --sim          # a simulated bus of two drives
"""

from __future__ import annotations

import argparse
import asyncio
import contextlib
import os
import signal
import socket
import sys
import tempfile

from aiohttp import web

from .. import checks, log as zlog
from .support.admission import HEADER_TIMEOUT_S, AdmittedSite, raise_file_limit
from .app import STATIC, make_app
from .line.bus import Bus, Line
from .line import axes as axis_options
from . import plant as plant_options
from .support.listen import parse_listen
from .support.presence import PresenceFile
from .support.security import LOGIN_PATH, allowed_hosts, is_loopback, new_token


VENDOR_FILES = ("uPlot.iife.min.js", "uPlot.min.css")


def parse_slaves(text: str) -> list[int]:
    try:
        slaves = [int(s) for s in text.split(",")]
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r}: expected numbers such as 1,2") from None
    if not slaves or any(not 0 <= s <= 30 for s in slaves):
        raise argparse.ArgumentTypeError("slave numbers are 0 to 30")
    return slaves


def arguments(argv: list[str] | None) -> argparse.Namespace:
    p = argparse.ArgumentParser(prog="python3 -m zetmotion serve",
                                description="Owns the serial ports and serves the dashboard "
                                            "and a JSON API to the browser and to scripts.")
    p.add_argument("--port", type=port_number, action="append",
                   help="port number 1 to 255 (COMn on Windows); repeat for several ports")
    p.add_argument("--device", action="append",
                   help="POSIX: the device of the --port at the same position, e.g. /dev/ttyUSB0")
    p.add_argument("--baud", type=int, default=115200, help="baud rate (default 115200)")
    p.add_argument("--slaves", type=parse_slaves,
                   help="attach only these slave numbers (default: scan 0 to 30)")
    p.add_argument("--listen", type=parse_listen, default=("127.0.0.1", 8080),
                   help="address to listen on (default 127.0.0.1:8080; port 0 picks a free one)")
    p.add_argument("--sim", action="store_true",
                   help="start a simulated bus of two drives (slaves 1 and 2) and serve it")
    plant_options.add_arguments(p)
    axis_options.add_arguments(p)
    args = p.parse_args(argv)
    args.plant = plant_options.from_arguments(args, p)
    if args.sim and (args.port or args.device):
        p.error("--sim makes its own bus: leave out --port and --device")
    if not args.sim and not args.port:
        p.error("name a port (--port N, with --device D on POSIX) or use --sim")
    if args.device and len(args.device) > len(args.port or []):
        p.error("every --device needs its --port")
    return args


def lines_of(args: argparse.Namespace, sim_device: str | None) -> list[Line]:
    if sim_device:
        return [Line(1, sim_device, args.baud)]
    devices = (args.device or []) + [None] * (len(args.port) - len(args.device or []))
    return [Line(port, device, args.baud) for port, device in zip(args.port, devices)]


def port_number(text: str) -> int:
    """--port: 1 to 255, refused by number (the library counts only its low 8
    bits, so 256 would be port 0)."""
    try:
        return checks.port_number(int(text), "--port")
    except ValueError as e:
        raise argparse.ArgumentTypeError(str(e) if text.strip().lstrip("+-").isdigit()
                                         else f"--port: {text!r} is not a number") from None


def bind_socket(host: str, port: int) -> socket.socket:
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_STREAM)
    if os.name != "nt":   # on Windows it would let another program take the port too
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((host, port))
    return sock


async def serve(bus: Bus, host: str, port: int, announce, plant=None) -> None:
    try:
        sock = bind_socket(host, port)
    except OSError as error:
        raise plant_options.StartError(f"cannot listen on {host}:{port}: {error.strerror}") \
            from None
    port = sock.getsockname()[1]
    token = new_token()
    shown = "127.0.0.1" if host in ("0.0.0.0", "::") else f"[{host}]" if ":" in host else host
    url = f"http://{shown}:{port}/"
    if plant is not None:
        plant.url = url
    app = make_app(bus, token, allowed_hosts(host, port), plant)
    # No access log: the start-up link carries the token, which must not land in a log.
    # An idle kept-alive connection and slow headers of its next request end alike.
    runner = web.AppRunner(app, access_log=None, handle_signals=False,
                           keepalive_timeout=HEADER_TIMEOUT_S)
    await runner.setup()
    site = AdmittedSite(runner, sock, app["admission"])
    await site.start()
    presence = PresenceFile(url, [{"port": line.number, "device": line.device}
                                  for line in bus.lines.values()])
    presence.write()
    for line in bus.lines.values():   # the address, never the token (also flushes the log)
        zlog.message(line.number, f"server: this port is served at {url}")
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGINT, signal.SIGTERM):
        with contextlib.suppress(NotImplementedError):
            loop.add_signal_handler(sig, stop.set)
    try:
        announce(url, f"{url.rstrip('/')}{LOGIN_PATH}?token={token}")
        await stop.wait()
    finally:
        presence.remove()
        await runner.cleanup()   # stops every drive first (app.on_shutdown)
        for o in app["control"].exit_stops:
            said = o["outcome"] if o["ok"] else f"STOP FAILED: {o['message']}"
            print(f"on exit: drive {o['slave']} on port {o['port']}: {said}", flush=True)


def announce_to(out):
    def announce(url: str, link: str) -> None:
        print(f"zetmotion dashboard: open {link}", file=out, flush=True)
        print("  (the link holds this run's access token; scripts send it as "
              "'Authorization: Bearer <token>'; Ctrl-C stops the server)", file=out, flush=True)
    return announce


def missing_dashboard_files() -> list[str]:
    """The chart library's files the page loads, when they have not been fetched."""
    vendor = STATIC / "vendor"
    return [name for name in VENDOR_FILES if not (vendor / name).is_file()]


def main(argv: list[str] | None = None) -> int:
    args = arguments(argv)
    missing = missing_dashboard_files()
    if missing:
        print(f"zetmotion serve: the dashboard's chart library is missing "
              f"({', '.join(missing)} in {STATIC / 'vendor'}): run `./run dashboard` in the "
              f"source tree (it fetches uPlot from npm at its pinned version), then start again",
              file=sys.stderr)
        return 2
    raise_file_limit()   # the connections' bounds are taken from it (admission.py)
    host, port = args.listen
    if not is_loopback(host):
        print(f"warning: listening on {host}, not only on this computer: anyone who can reach "
              f"it and has the link can move the drives", file=sys.stderr)
    with contextlib.ExitStack() as stack:
        sim_device = None
        slaves = args.slaves
        if args.sim:
            from ..sim import SimulatedBus
            simulator = stack.enter_context(SimulatedBus(slaves=tuple(slaves or (1, 2)),
                                                         baud=args.baud, profile="servo"))
            sim_device = simulator.device
            slaves = slaves or [1, 2]
            # The simulated bus's logs go to a folder of this run, not the working directory.
            from .line.adapter import log_to
            log_to(stack.enter_context(tempfile.TemporaryDirectory(prefix="zetmotion-serve-")))
        bus = Bus(lines_of(args, sim_device))
        stack.callback(bus.close)
        try:
            bus.open(slaves)
        except Exception as error:
            print(f"zetmotion serve: {error}", file=sys.stderr)
            return 2
        for line in bus.lines.values():
            print(f"port {line.number} ({line.device or 'default device'}): drives "
                  f"{', '.join(map(str, sorted(line.drives))) or 'none found'}", flush=True)
        wrong = axis_options.assign(bus, args.axis) or plant_options.check_ports(args.plant, bus)
        if wrong:
            print(f"zetmotion serve: {wrong}", file=sys.stderr)
            return 2
        try:
            asyncio.run(serve(bus, host, port, announce_to(sys.stdout), args.plant))
        except plant_options.StartError as error:
            print(f"zetmotion serve: {error}", file=sys.stderr)
            return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
