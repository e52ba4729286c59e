"""MQTT's options, known without paho installed: the face (mqtt.py, which needs paho)
is loaded only when --mqtt asks for it."""

from __future__ import annotations

import argparse
import importlib
import os
from dataclasses import dataclass
from typing import Any
from urllib.parse import urlsplit

from .face import FaceKind

MQTT_RATE = 5.0   # status messages per drive per second, by default
PASSWORD_ENV = "ZETMOTION_MQTT_PASSWORD"
MQTT_V5, MQTT_V311 = 5, 4   # paho's numbers of the protocol versions


# ---------------------------------------------------------------- where to connect
@dataclass(frozen=True)
class Broker:
    host: str
    port: int
    prefix: str
    user: str | None = None
    tls: bool = False

    def __str__(self) -> str:
        who = f"{self.user}@" if self.user else ""
        return f"{'mqtts' if self.tls else 'mqtt'}://{who}{self.host}:{self.port}/{self.prefix}"


def parse_broker(text: str) -> Broker:
    """mqtt://[user@]host[:1883]/PREFIX or mqtts://...[:8883]/PREFIX; a password is refused here."""
    url = urlsplit(text)
    if url.scheme not in ("mqtt", "mqtts"):
        raise ValueError(f"{text!r}: expected mqtt://[user@]broker[:1883]/PREFIX (or mqtts://)")
    if url.password is not None:
        raise ValueError("the MQTT password does not go on the command line: use "
                         f"--mqtt-password-file or the environment variable {PASSWORD_ENV}")
    prefix = url.path.strip("/")
    if not prefix or any(c in text for c in "#+?") or "//" in prefix:
        raise ValueError(f"{text!r}: name the machine's place after the broker, e.g. "
                         f"mqtt://broker/plant/line1/m3 (no '#' or '+')")
    try:
        port = url.port
    except ValueError:
        raise ValueError(f"{text!r}: the broker's port is not a number from 1 to 65535") from None
    if not url.hostname:
        raise ValueError(f"{text!r}: name the broker")
    tls = url.scheme == "mqtts"
    return Broker(url.hostname, port or (8883 if tls else 1883), prefix, url.username or None, tls)


def password_of(path: str | None) -> str | None:
    """The password from its file (first line), else from the environment, else None."""
    if path:
        with open(path, encoding="utf-8") as f:
            return f.readline().rstrip("\r\n")
    return os.environ.get(PASSWORD_ENV) or None


@dataclass
class Options:
    broker: Broker
    password: str | None = None
    rate: float = MQTT_RATE
    commands: bool = False
    protocol: int = MQTT_V5
    ca: str | None = None
    cert: str | None = None
    key: str | None = None
    client_id: str = ""


def add_options(p: argparse.ArgumentParser) -> None:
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


def take_options(args: argparse.Namespace, p: argparse.ArgumentParser) -> Any:
    """mqtt.Options, checked (the errors name the option), or None: no MQTT."""
    if not args.mqtt:
        if args.mqtt_commands or args.mqtt_password_file:
            p.error("--mqtt-commands and --mqtt-password-file go with --mqtt")
        return None
    try:
        importlib.import_module("paho.mqtt.client")   # the face needs it
    except ImportError as error:
        p.error(f"--mqtt needs paho-mqtt (Debian: python3-paho-mqtt): {error}")
    try:
        broker = parse_broker(args.mqtt)
        password = password_of(args.mqtt_password_file)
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
    return Options(broker, password, args.mqtt_rate, args.mqtt_commands,
                   MQTT_V5 if args.mqtt_protocol == "5" else MQTT_V311, args.mqtt_ca,
                   args.mqtt_cert, args.mqtt_key, args.mqtt_client_id)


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


# Made by faces/mqtt.py's make(), loaded by its name: paho is imported only then.
FACE = FaceKind("mqtt", "mqtt", add_options, take_options)
