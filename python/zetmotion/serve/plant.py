"""The server's faces beside the page and its API: MQTT, the Modbus TCP gateway,
Prometheus metrics.

Their command-line options, and how they start and stop with the application:
each is a face (faces/face.py), made from its options by its entry in FACES and
then known only through the face protocol. Each is one more client of the ports'
workers under the server's rules (line/actions.py); none is on unless asked for,
except /metrics, which needs a token.
"""

from __future__ import annotations

import argparse
from dataclasses import dataclass, field
from typing import Any

from aiohttp import web

from .faces import modbus_gateway, mqtt_options
from .faces.face import Face, FaceKind, Server, StartError
from .faces.modbus_gateway import GatewayOptions
from .faces.mqtt_options import MQTT_RATE, PASSWORD_ENV
from .support.replies import error_response

__all__ = ["FACES", "GatewayOptions", "Plant", "StartError", "MQTT_RATE", "PASSWORD_ENV"]


@dataclass
class Plant:
    mqtt: Any = None                       # mqtt.Options, or None: no MQTT
    gateway: GatewayOptions | None = None
    metrics_token: str | None = None       # the read-only token of /metrics
    url: str | None = None                 # the dashboard's address (without the token)
    hold: float | None = None              # seconds a velocity move's claim lives unkept
    faces: dict = field(default_factory=dict)   # the faces by name ("http", "mqtt" ...)
    options: dict = field(default_factory=dict)   # the options of other faces, by name

    def options_of(self, name: str) -> Any:
        """A face's options (mqtt and gateway have fields of their own), None: it is off."""
        return self.options.get(name, getattr(self, name, None))

    # ------------------------------------------------------------ in the application
    def middlewares(self, bus, live, token: str, hosts: set[str]) -> list:
        try:
            from .faces.metrics import Metrics, gate
        except ImportError:   # the server runs without prometheus_client; /metrics says why
            return [_no_metrics]
        metrics = self.faces["metrics"] = Metrics(bus, live, self.faces)
        return [gate(metrics, token, self.metrics_token, hosts)]

    def attach(self, app: web.Application) -> None:
        app["plant"] = self
        app.on_startup.append(self._start)
        # First no more commands from the gateway and MQTT; then (the application's own
        # shutdown) every drive is stopped; then MQTT publishes those stops and goes offline.
        app.on_shutdown.insert(0, self._stop_commands)
        app.on_cleanup.append(self._stop)

    async def _start(self, app: web.Application) -> None:
        server = Server(app["bus"], app["control"], app["live"], self.url)
        for kind in FACES:
            face = self.faces.get(kind.name)
            options = self.options_of(kind.name)
            if face is None and options is not None:
                face = kind.made(options, server)
            if face is None:
                continue
            self.faces[kind.name] = face
            if face.listens:
                server.live.add_listener(face)
            await face.start(server)

    def _each(self) -> list[Face]:
        return [face for face in self.faces.values() if isinstance(face, Face)]

    async def _stop_commands(self, app: web.Application) -> None:
        for face in self._each():
            await face.stop_commands()

    async def _stop(self, app: web.Application) -> None:
        for face in self._each():
            if face.listens:
                app["live"].remove_listener(face)
            await face.stop()


# ---------------------------------------------------------------- the faces
# Each face the plant may run, with its options (faces/face.py). The page and its API
# ("http"), the pages' WebSocket ("pages") and /metrics ("metrics") are made with the
# application (app.py); the plant starts and stops the pages and /metrics like the others.
FACES: list[FaceKind] = [
    FaceKind("metrics", lambda options, server: None),
    FaceKind("pages", lambda options, server: None),
    mqtt_options.FACE,
    modbus_gateway.FACE,
]


@web.middleware
async def _no_metrics(request: web.Request, handler):
    if request.path == "/metrics":
        return error_response(503, "the metrics need Python's prometheus_client "
                                   "(Debian: python3-prometheus-client)")
    return await handler(request)


# ---------------------------------------------------------------- command line
def add_arguments(p: argparse.ArgumentParser) -> None:
    for kind in FACES:
        kind.add_options(p)
    p.add_argument("--velocity-hold", type=float, metavar="SECONDS",
                   help="an API, page or script velocity move is stopped when its client has "
                        "not kept its claim alive for this long (default 2)")
    p.add_argument("--metrics-token-file", metavar="FILE",
                   help="a read-only token for GET /metrics (the dashboard's token works too)")


def from_arguments(args: argparse.Namespace, p: argparse.ArgumentParser) -> Plant:
    """The plant's options, checked; the errors and warnings name the option."""
    plant = Plant()
    for kind in FACES:
        options = kind.take_options(args, p)
        if options is not None:
            plant.options[kind.name] = options
    if args.velocity_hold is not None:
        if not 0.1 <= args.velocity_hold <= 60:
            p.error("--velocity-hold: from 0.1 to 60 seconds")
        plant.hold = args.velocity_hold
    if args.metrics_token_file:
        try:
            plant.metrics_token = read_token(args.metrics_token_file)
        except (OSError, ValueError) as error:
            p.error(f"--metrics-token-file: {error}")
    return plant


def read_token(path: str) -> str:
    with open(path, encoding="utf-8") as f:
        token = f.readline().strip()
    if len(token) < 16:
        raise ValueError(f"{path}: the metrics token must have at least 16 characters")
    return token


def check_ports(plant: Plant, bus) -> str | None:
    """What is wrong with a face's options once the ports are known, or None."""
    for kind in FACES:
        options = plant.options_of(kind.name)
        wrong = None if options is None else kind.check(options, bus)
        if wrong:
            return wrong
    return None
