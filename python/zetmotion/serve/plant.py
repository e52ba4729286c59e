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
import sys
from dataclasses import dataclass, field
from typing import Any, Callable

from aiohttp import web

from .faces.face import Face, Server, StartError
from .faces.mqtt_options import MQTT_RATE, PASSWORD_ENV
from .support.listen import parse_listen
from .support.replies import error_response
from .support.security import is_loopback

__all__ = ["FACES", "GatewayOptions", "Plant", "StartError", "MQTT_RATE", "PASSWORD_ENV"]


@dataclass
class GatewayOptions:
    host: str
    port: int
    line: int | None = None     # the port number the unit ids refer to; None: the only port
    writes: bool = False
    watchdog: float | None = None   # seconds: a connection's moves stop when it is silent or gone


@dataclass
class Plant:
    mqtt: Any = None                       # mqtt.Options, or None: no MQTT
    gateway: GatewayOptions | None = None
    metrics_token: str | None = None       # the read-only token of /metrics
    url: str | None = None                 # the dashboard's address (without the token)
    hold: float | None = None              # seconds a velocity move's claim lives unkept
    faces: dict = field(default_factory=dict)   # the faces by name ("http", "mqtt" ...)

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
        for name, make in FACES:
            face = self.faces.get(name) or make(self, server)
            if face is None:
                continue
            self.faces[name] = face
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
def _mqtt(plant: Plant, server: Server) -> Face | None:
    if plant.mqtt is None:
        return None
    from .faces.mqtt import MqttFace
    return MqttFace(server.control, plant.mqtt)


def _gateway(plant: Plant, server: Server) -> Face | None:
    g = plant.gateway
    if g is None:
        return None
    from .faces.modbus_gateway import Gateway
    line = server.bus.line(g.line) if g.line is not None else next(iter(server.bus.lines.values()))
    return Gateway(server.control, line, g.writes, g.watchdog, g)


# Each face the plant may run: its name, and how it is made from the plant's options
# (None: not asked for). The page and its API ("http") and /metrics ("metrics") are
# made with the application (faces/app.py), and started here like the others.
FACES: list[tuple[str, Callable[[Plant, Server], Face | None]]] = [
    ("metrics", lambda plant, server: None),
    ("mqtt", _mqtt),
    ("gateway", _gateway),
]


@web.middleware
async def _no_metrics(request: web.Request, handler):
    if request.path == "/metrics":
        return error_response(503, "the metrics need Python's prometheus_client "
                                   "(Debian: python3-prometheus-client)")
    return await handler(request)


# ---------------------------------------------------------------- command line
def add_arguments(p: argparse.ArgumentParser) -> None:
    g = p.add_argument_group("MQTT (off by default; see docs/fleet.md)")
    g.add_argument("--mqtt", metavar="URL",
                   help="publish to a broker: mqtt://[user@]broker[:1883]/PREFIX or mqtts://...")
    g.add_argument("--mqtt-password-file", metavar="FILE",
                   help=f"the broker password (first line); else the variable {PASSWORD_ENV}")
    g.add_argument("--mqtt-ca", metavar="FILE", help="mqtts: the CA certificates")
    g.add_argument("--mqtt-cert", metavar="FILE", help="mqtts: this client's certificate")
    g.add_argument("--mqtt-key", metavar="FILE", help="mqtts: this client's key")
    g.add_argument("--mqtt-rate", type=float, default=MQTT_RATE, metavar="HZ",
                   help=f"status messages per drive per second (default {MQTT_RATE:g})")
    g.add_argument("--mqtt-commands", action="store_true",
                   help="take requests on PREFIX/cmd (who may publish there is the broker's ACL)")
    g.add_argument("--mqtt-protocol", choices=("5", "3.1.1"), default="5",
                   help="MQTT protocol version (default 5)")
    g.add_argument("--mqtt-client-id", default="", metavar="ID",
                   help="client id (default: the broker gives one)")
    m = p.add_argument_group("Modbus TCP gateway (off by default)")
    m.add_argument("--modbus-tcp", metavar="HOST:PORT",
                   help="serve the drives of a port over Modbus TCP, e.g. 127.0.0.1:1502")
    m.add_argument("--modbus-tcp-port", type=int, metavar="N",
                   help="the port whose drives the unit ids name (default: the only port)")
    rw = m.add_mutually_exclusive_group()
    rw.add_argument("--modbus-tcp-read-only", action="store_true",
                    help="answer reads only (the default)")
    rw.add_argument("--modbus-tcp-writes", action="store_true",
                    help="also take writes (0x06, 0x10) to the registers the gateway maps")
    m.add_argument("--modbus-tcp-watchdog", type=float, metavar="SECONDS",
                   help="stop what a connection moved when it closes or sends nothing for this "
                        "long; velocity moves (2012) are taken only with it")
    p.add_argument("--velocity-hold", type=float, metavar="SECONDS",
                   help="an API, page or script velocity move is stopped when its client has "
                        "not kept its claim alive for this long (default 2)")
    p.add_argument("--metrics-token-file", metavar="FILE",
                   help="a read-only token for GET /metrics (the dashboard's token works too)")


def from_arguments(args: argparse.Namespace, p: argparse.ArgumentParser) -> Plant:
    """The plant's options, checked; the errors and warnings name the option."""
    plant = Plant()
    if args.mqtt:
        try:
            from .faces import mqtt
        except ImportError as error:
            p.error(f"--mqtt needs paho-mqtt (Debian: python3-paho-mqtt): {error}")
        try:
            broker = mqtt.parse_broker(args.mqtt)
            password = mqtt.password_of(args.mqtt_password_file)
        except ValueError as error:
            p.error(f"--mqtt: {error}")
        except OSError as error:
            p.error(f"--mqtt-password-file: {error.strerror}: {error.filename}")
        if not 0 < args.mqtt_rate <= 100:
            p.error("--mqtt-rate: above 0 and at most 100 per second")
        if not broker.tls and (args.mqtt_ca or args.mqtt_cert or args.mqtt_key):
            p.error("--mqtt-ca, --mqtt-cert and --mqtt-key go with mqtts://")
        if broker.tls:
            wrong = tls_files_problem(args.mqtt_ca, args.mqtt_cert, args.mqtt_key)
            if wrong:
                p.error(wrong)
        plant.mqtt = mqtt.Options(broker, password, args.mqtt_rate, args.mqtt_commands,
                                  mqtt.paho.MQTTv5 if args.mqtt_protocol == "5" else
                                  mqtt.paho.MQTTv311, args.mqtt_ca, args.mqtt_cert, args.mqtt_key,
                                  args.mqtt_client_id)
    elif args.mqtt_commands or args.mqtt_password_file:
        p.error("--mqtt-commands and --mqtt-password-file go with --mqtt")
    if args.modbus_tcp:
        try:
            host, port = parse_listen(args.modbus_tcp)
        except argparse.ArgumentTypeError as error:
            p.error(f"--modbus-tcp: {error}")
        if not is_loopback(host):
            print(f"warning: the Modbus TCP gateway listens on {host}, not only on this computer: "
                  f"Modbus TCP has no password, anyone who reaches it can "
                  f"{'move the drives' if args.modbus_tcp_writes else 'read the drives'}",
                  file=sys.stderr)
        watchdog = args.modbus_tcp_watchdog
        if watchdog is not None and not 0.05 <= watchdog <= 3600:
            p.error("--modbus-tcp-watchdog: from 0.05 to 3600 seconds")
        plant.gateway = GatewayOptions(host, port, args.modbus_tcp_port, args.modbus_tcp_writes,
                                       watchdog)
    elif args.modbus_tcp_port is not None or args.modbus_tcp_writes or \
            args.modbus_tcp_watchdog is not None:
        p.error("--modbus-tcp-port, --modbus-tcp-writes and --modbus-tcp-watchdog go with "
                "--modbus-tcp")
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


def tls_files_problem(ca: str | None, cert: str | None, key: str | None) -> str | None:
    """What is wrong with the MQTT TLS files (missing, unreadable, not matching), or None."""
    import ssl
    if key and not cert:
        return "--mqtt-key goes with --mqtt-cert"
    for option, path in (("--mqtt-ca", ca), ("--mqtt-cert", cert), ("--mqtt-key", key)):
        if path is not None:
            try:
                open(path, "rb").close()
            except OSError as error:
                return f"{option} {path}: {error.strerror}"
    context = ssl.create_default_context()
    try:
        if ca:
            context.load_verify_locations(cafile=ca)
    except ssl.SSLError as error:
        return f"--mqtt-ca {ca}: no CA certificates in it ({error.reason or error})"
    try:
        if cert:
            context.load_cert_chain(cert, key)
    except ssl.SSLError as error:
        reason = error.reason or str(error)
        if "KEY_VALUES_MISMATCH" in reason:
            return f"--mqtt-key {key}: the key does not match the certificate --mqtt-cert {cert}"
        return f"--mqtt-cert {cert}{f' / --mqtt-key {key}' if key else ''}: {reason}"
    return None


def read_token(path: str) -> str:
    with open(path, encoding="utf-8") as f:
        token = f.readline().strip()
    if len(token) < 16:
        raise ValueError(f"{path}: the metrics token must have at least 16 characters")
    return token


def check_ports(plant: Plant, bus) -> str | None:
    """What is wrong with the gateway's port once the ports are known, or None."""
    g = plant.gateway
    if g is None:
        return None
    if g.line is None and len(bus.lines) != 1:
        return "--modbus-tcp: name the port with --modbus-tcp-port (this server has several)"
    if g.line is not None and g.line not in bus.lines:
        return f"--modbus-tcp-port {g.line}: not a port of this server"
    return None
