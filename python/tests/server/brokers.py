"""A real mosquitto for the tests, a paho subscriber, and the server as a process.

Mosquitto runs on a free port with a configuration, password file and access
list the test writes, and is stopped by its PID.
"""

from __future__ import annotations

import json
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

import paho.mqtt.client as paho
import pytest

ROOT = Path(__file__).resolve().parents[3]


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(condition, timeout: float = 5.0, step: float = 0.01, what: str = "the condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(step)
    raise AssertionError(f"timed out after {timeout} s waiting for {what}")


class Mosquitto:
    """mosquitto on 127.0.0.1:port; users {name: password} and acl lines, or anonymous.
    Lines of extra may name "{second}", a second free port (self.second). mosquitto
    cannot be told to pick its ports itself: when a port was taken by another program
    before it could bind, it is started again on fresh ones."""

    def __init__(self, folder: Path, users: dict[str, str] | None = None,
                 acl: list[str] | None = None, extra: list[str] | None = None) -> None:
        if shutil.which("mosquitto") is None and not Path("/usr/sbin/mosquitto").exists():
            pytest.skip("mosquitto is not installed (./run installs it)")
        self.folder = folder
        self.extra = extra or []
        self.port = self.second = 0
        self.proc: subprocess.Popen | None = None
        lines = ["persistence false", "set_tcp_nodelay true",
                 f"log_dest file {folder / 'mosquitto.log'}", "log_type error",
                 "log_type warning", "log_type notice"]
        if os.getuid() == 0:   # as root mosquitto would switch to its own user and lose our files
            lines.append(f"user {pwd.getpwuid(0).pw_name}")
        if users:
            passwords = folder / "passwords"
            passwords.write_text("")
            for name, password in users.items():
                subprocess.run(["mosquitto_passwd", "-b", str(passwords), name, password],
                               check=True, capture_output=True)
            passwords.chmod(0o600)
            lines += ["allow_anonymous false", f"password_file {passwords}"]
        else:
            lines.append("allow_anonymous true")
        if acl is not None:
            (folder / "acl").write_text("\n".join(acl) + "\n")
            (folder / "acl").chmod(0o600)
            lines.append(f"acl_file {folder / 'acl'}")
        self.lines = lines
        self.config = folder / "mosquitto.conf"
        self._configure()

    def _configure(self) -> None:
        self.port, self.second = free_port(), free_port()
        while self.second == self.port:
            self.second = free_port()
        extra = [line.replace("{second}", str(self.second)) for line in self.extra]
        self.config.write_text("\n".join([f"listener {self.port} 127.0.0.1"] + self.lines + extra)
                               + "\n")

    def start(self) -> "Mosquitto":
        program = shutil.which("mosquitto") or "/usr/sbin/mosquitto"
        for attempt in range(5):
            if attempt:
                self._configure()
            self.proc = subprocess.Popen([program, "-c", str(self.config)],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

            def accepting():
                if self.proc.poll() is not None:
                    return "ended"
                try:
                    socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                    return True
                except OSError:
                    return False
            started = wait_for(accepting, 20, what="mosquitto to listen")
            if started is True and self.proc.poll() is None:
                return self
            why = self.proc.stderr.read().decode(errors="replace")
            if self.proc.poll() is None:
                self.stop()
            self.proc = None
            log = self.folder / "mosquitto.log"
            if "in use" not in why + (log.read_text(errors="replace") if log.exists() else ""):
                raise AssertionError(f"mosquitto did not start: {why!r}")
        raise AssertionError("mosquitto found its ports taken 5 times")

    def stop(self) -> None:
        p, self.proc = self.proc, None
        if p is not None and p.poll() is None:
            os.kill(p.pid, signal.SIGCONT)   # a stopped process cannot end
            os.kill(p.pid, signal.SIGTERM)
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                os.kill(p.pid, signal.SIGKILL)
                p.wait()
        if p is not None and p.stderr:
            p.stderr.close()

    def pause(self) -> None:
        os.kill(self.proc.pid, signal.SIGSTOP)

    def resume(self) -> None:
        os.kill(self.proc.pid, signal.SIGCONT)


def certificates(folder: Path) -> dict[str, Path]:
    """A CA, a certificate for 127.0.0.1 (the broker) and one for a client, all signed by the CA."""
    def run(*args: str) -> None:
        subprocess.run(["openssl", *args], cwd=folder, check=True, capture_output=True)
    run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=test CA")
    for name, extension in (("broker", "subjectAltName=IP:127.0.0.1"),
                            ("client", "extendedKeyUsage=clientAuth")):
        run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", f"{name}.key", "-out", f"{name}.csr", "-subj", f"/CN={name}")
        (folder / f"{name}.ext").write_text(extension + "\n")
        run("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", f"{name}.pem", "-days", "2", "-extfile", f"{name}.ext")
    return {n: folder / n for n in ("ca.pem", "broker.pem", "broker.key", "client.pem", "client.key")}


class Subscriber:
    """A paho client that keeps every message with the time it came."""

    def __init__(self, port: int, topics: str | list[str], user: str | None = None,
                 password: str | None = None, protocol=paho.MQTTv311) -> None:
        self.messages: list[tuple[float, str, bytes, object]] = []
        self._lock = threading.Lock()
        self.client = paho.Client(protocol=protocol)
        if user:
            self.client.username_pw_set(user, password)
        self.refused: int | None = None
        subscribed = threading.Event()
        topics = [topics] if isinstance(topics, str) else topics

        def on_connect(client, userdata, flags, rc, properties=None):
            code = int(getattr(rc, "value", rc))
            if code:
                self.refused = code
                return
            client.subscribe([(t, 1) for t in topics])

        self.client.on_connect = on_connect
        self.client.on_subscribe = lambda *a: subscribed.set()
        self.client.on_message = self._on_message
        self.client.connect("127.0.0.1", port, keepalive=30)
        self.client.loop_start()
        if not subscribed.wait(5):
            self.close()
            raise AssertionError(f"the subscriber did not get its subscription (refused: {self.refused})")

    def _on_message(self, client, userdata, message) -> None:
        with self._lock:
            self.messages.append((time.time(), message.topic, message.payload,
                                  getattr(message, "properties", None)))

    def on(self, topic_part: str) -> list[tuple[float, dict]]:
        """(arrival, JSON body) of the messages whose topic ends with topic_part."""
        with self._lock:
            return [(t, json.loads(p)) for t, topic, p, _ in self.messages if topic.endswith(topic_part)]

    def publish(self, topic: str, body: dict | bytes, properties=None) -> None:
        payload = body if isinstance(body, bytes) else json.dumps(body)
        self.client.publish(topic, payload, qos=1, properties=properties).wait_for_publish(5)

    def close(self) -> None:
        self.client.disconnect()
        self.client.loop_stop()


def library_environment() -> dict:
    """The environment of a server process: the package and the built library and simulator."""
    env = dict(os.environ)
    env["PYTHONPATH"] = str(ROOT / "python") + os.pathsep + env.get("PYTHONPATH", "")
    return env


class ServerProcess:
    """python3 -m zetmotion serve --sim ... as a process; stderr is kept in a file."""

    def __init__(self, folder: Path, *args: str, env: dict | None = None) -> None:
        self.err = folder / f"server-{time.monotonic_ns()}.err"
        self._err = open(self.err, "w")
        self.proc = subprocess.Popen([sys.executable, "-m", "zetmotion", "serve", "--sim",
                                      "--listen", "127.0.0.1:0", *args], cwd=folder,
                                     env={**library_environment(), **(env or {})},
                                     stdout=subprocess.PIPE, stderr=self._err, text=True)
        self.out: list[str] = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self) -> None:
        for line in self.proc.stdout:
            self.out.append(line)

    def stderr(self) -> str:
        return self.err.read_text()

    def kill(self, sig: int = signal.SIGTERM) -> None:
        if self.proc.poll() is None:
            os.kill(self.proc.pid, sig)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.kill(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self._err.close()
