"""A plant on one machine: many servers publishing to one mosquitto.

16 servers (`serve --sim`, two simulated drives each, not paced) publish status
at 20 messages per second per drive to one mosquitto; a paho subscriber takes
everything. Reported, not asserted:

- status messages per second received against expected, and the drops the
  servers counted (their /metrics);
- latency from the status read on the line (the message's "t") to the subscriber,
  p50 and p99;
- the server processes' CPU per drive (their simulators not counted);
- stop latency through MQTT: from publishing a stop on PREFIX/cmd to its answer,
  which the server sends once the stop is done on the line.

Then the same with 4 Modbus TCP pollers per server (each reading the status block
ten times a second through the server's gateway).

    fleet_bench.py BUILD_DIR [--smoke]
"""

from __future__ import annotations

import asyncio
import importlib.util
import json
import os
import re
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
RATE = 20.0
DRIVES = 2
POLLERS = 4
POLL_HZ = 10.0


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_seconds(pid: int) -> float:
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Broker:
    def __init__(self, folder: Path) -> None:
        self.port = free_port()
        config = folder / "mosquitto.conf"
        config.write_text(f"listener {self.port} 127.0.0.1\nallow_anonymous true\n"
                          "persistence false\nmax_queued_messages 100000\nset_tcp_nodelay true\n"
                          + ("user root\n" if os.getuid() == 0 else ""))
        program = shutil.which("mosquitto") or "/usr/sbin/mosquitto"
        self.proc = subprocess.Popen([program, "-c", str(config)], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        for _ in range(200):
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                return
            except OSError:
                time.sleep(0.02)
        raise RuntimeError("mosquitto did not start")

    def stop(self) -> None:
        self.proc.terminate()
        self.proc.wait(10)


class Server:
    """One `serve --sim` with MQTT, commands and the gateway on; its address and token from its output."""

    def __init__(self, build: Path, broker: int, name: str, folder: Path) -> None:
        env = {**os.environ, "PYTHONPATH": str(ROOT / "python"),
               "ZETMOTION_LIBRARY": str(build / "libzetmotion.so"),
               "ZETMOTION_SIM": str(build / "sim" / "zetmotion-sim")}
        self.prefix = f"plant/{name}"
        self.proc = subprocess.Popen(
            [sys.executable, "-m", "zetmotion", "serve", "--sim", "--listen", "127.0.0.1:0",
             "--mqtt", f"mqtt://127.0.0.1:{broker}/{self.prefix}", "--mqtt-rate", str(RATE),
             "--mqtt-commands", "--modbus-tcp", "127.0.0.1:0"],
            cwd=folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.url = self.token = None
        self.gateway = None
        for line in self.proc.stdout:
            if m := re.search(r"Modbus TCP gateway on 127\.0\.0\.1:(\d+)", line):
                self.gateway = int(m.group(1))
            if m := re.search(r"open (http://[^/]+)/login\?token=(\S+)", line):
                self.url, self.token = m.group(1), m.group(2)
                break
        if not self.token:
            raise RuntimeError(f"server {name} did not start")
        threading.Thread(target=lambda: [None for _ in self.proc.stdout], daemon=True).start()

    def metric(self, name: str, **labels) -> float:
        request = urllib.request.Request(self.url + "/metrics",
                                         headers={"Authorization": f"Bearer {self.token}"})
        text = urllib.request.urlopen(request, timeout=5).read().decode()
        want = ",".join(f'{k}="{v}"' for k, v in labels.items())
        for line in text.splitlines():
            if line.startswith(name + ("{" + want + "}" if want else " ")):
                return float(line.rsplit(" ", 1)[1])
        return 0.0

    def stop(self) -> None:
        self.proc.terminate()
        try:
            self.proc.wait(15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class Subscriber:
    def __init__(self, broker: int) -> None:
        import paho.mqtt.client as paho
        self.lock = threading.Lock()
        self.latencies: list[float] = []
        self.status = 0
        self.answers: dict[str, float] = {}
        self.counting = False
        self.client = paho.Client()
        ready = threading.Event()
        def on_connect(client, userdata, flags, rc):
            client.socket().setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            client.subscribe([("plant/+/port/+/drive/+/status", 0), ("bench/answers/#", 1)])
        self.client.on_connect = on_connect
        self.client.on_subscribe = lambda *a: ready.set()
        self.client.on_message = self._on_message
        self.client.connect("127.0.0.1", broker)
        self.client.loop_start()
        ready.wait(10)

    def _on_message(self, client, userdata, message) -> None:
        now = time.time()
        if message.topic.startswith("bench/answers/"):
            with self.lock:
                self.answers[message.topic.rsplit("/", 1)[1]] = now
            return
        if self.counting:
            t = json.loads(message.payload)["t"]
            with self.lock:
                self.status += 1
                self.latencies.append((now - t) * 1000)

    def window(self, seconds: float) -> tuple[int, list[float]]:
        with self.lock:
            self.status, self.latencies = 0, []
        self.counting = True
        time.sleep(seconds)
        self.counting = False
        with self.lock:
            return self.status, list(self.latencies)

    def stop_latency(self, servers: list[Server], rounds: int) -> list[float]:
        """Publish a stop to a server's PREFIX/cmd and wait for its answer."""
        out = []
        for i in range(rounds):
            server = servers[i % len(servers)]
            key = f"s{i}-{time.monotonic_ns()}"
            began = time.time()
            self.client.publish(f"{server.prefix}/cmd", json.dumps(
                {"id": key, "op": "stop", "slave": 1 + i % DRIVES,
                 "reply_to": f"bench/answers/{key}"}), qos=1)
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline:
                with self.lock:
                    if key in self.answers:
                        out.append((self.answers[key] - began) * 1000)
                        break
                time.sleep(0.001)
            time.sleep(0.05)
        return out


async def _poll(port: int, slave: int, stop: asyncio.Event, counts: list[int]) -> None:
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    tid = 0
    request = struct.pack(">HBBHH", 6, slave, 0x03, 1000, 15)   # length, unit, function, first, count
    while not stop.is_set():
        began = time.monotonic()
        tid = (tid + 1) & 0xFFFF
        writer.write(struct.pack(">HH", tid, 0) + request)
        header = await reader.readexactly(6)
        await reader.readexactly(struct.unpack(">H", header[4:6])[0])
        counts[0] += 1
        await asyncio.sleep(max(0.0, 1.0 / POLL_HZ - (time.monotonic() - began)))
    writer.close()


def pollers_main(ports: list[int], seconds: float) -> None:
    """A child process: POLLERS Modbus TCP pollers per gateway port; prints the polls made."""
    async def run():
        stop, counts = asyncio.Event(), [0]
        tasks = [asyncio.ensure_future(_poll(p, 1 + k % DRIVES, stop, counts))
                 for p in ports for k in range(POLLERS)]
        await asyncio.sleep(seconds)
        stop.set()
        await asyncio.gather(*tasks, return_exceptions=True)
        print(counts[0] / seconds, flush=True)
    asyncio.run(run())


def measure(label: str, servers: list[Server], sub: Subscriber, seconds: float, stops: int) -> None:
    dropped_before = sum(s.metric("zetmotion_mqtt_dropped_total", kind="status") for s in servers)
    cpu_before = [cpu_seconds(s.proc.pid) for s in servers]
    began = time.monotonic()
    received, latencies = sub.window(seconds)
    elapsed = time.monotonic() - began
    cpu = sum(cpu_seconds(s.proc.pid) - c for s, c in zip(servers, cpu_before))
    dropped = sum(s.metric("zetmotion_mqtt_dropped_total", kind="status") for s in servers) - dropped_before
    expected = len(servers) * DRIVES * RATE
    q = statistics.quantiles(latencies, n=100, method="inclusive") if len(latencies) > 1 else [0] * 99
    stop_ms = sub.stop_latency(servers, stops)
    print(f"{label}")
    print(f"  status: {received / elapsed:.0f} messages/s received of {expected:.0f} expected "
          f"({100 * received / elapsed / expected:.1f}%), {dropped:.0f} dropped by the servers")
    print(f"  line read to subscriber: p50 {statistics.median(latencies):.1f} ms, "
          f"p99 {q[98]:.1f} ms")
    print(f"  server CPU: {100 * cpu / elapsed / (len(servers) * DRIVES):.2f}% of one core per "
          f"drive at {RATE:g} Hz ({100 * cpu / elapsed / len(servers):.1f}% per server)")
    if stop_ms:
        print(f"  stop through MQTT, publish to answer (the stop done on the line), over "
              f"{len(stop_ms)}: p50 {statistics.median(stop_ms):.1f} ms, max {max(stop_ms):.1f} ms")
    else:
        print("  stop through MQTT: no answer")


def main() -> int:
    if sys.argv[1] == "--pollers":
        pollers_main([int(p) for p in sys.argv[2].split(",")], float(sys.argv[3]))
        return 0
    build = Path(sys.argv[1]).resolve()
    smoke = "--smoke" in sys.argv
    count, seconds, stops = (4, 2.0, 5) if smoke else (16, 10.0, 30)
    if importlib.util.find_spec("paho") is None:
        print("fleet: paho-mqtt is missing (python3-paho-mqtt): not measured")
        return 0
    if not (shutil.which("mosquitto") or Path("/usr/sbin/mosquitto").exists()):
        print("fleet: mosquitto is missing: not measured")
        return 0
    with tempfile.TemporaryDirectory(prefix="zetmotion-fleet-") as folder:
        broker = Broker(Path(folder))
        servers: list[Server] = []
        try:
            for i in range(count):
                servers.append(Server(build, broker.port, f"m{i + 1}", Path(folder)))
            sub = Subscriber(broker.port)
            time.sleep(2.0)   # every server connected and publishing
            print(f"fleet: {count} servers x {DRIVES} simulated drives, status at {RATE:g}/s per "
                  f"drive, one mosquitto, one subscriber")
            measure("MQTT only", servers, sub, seconds, stops)
            pollers = subprocess.Popen([sys.executable, __file__, "--pollers",
                                        ",".join(str(s.gateway) for s in servers),
                                        str(seconds + 4 + stops * 0.1)],
                                       stdout=subprocess.PIPE, text=True)
            time.sleep(1.0)
            measure(f"with {POLLERS} Modbus TCP pollers per server ({POLL_HZ:g} reads/s each)",
                    servers, sub, seconds, stops)
            polls = float(pollers.communicate(timeout=120)[0].strip() or 0)
            print(f"  pollers: {polls:.0f} status-block reads/s through the gateways, of "
                  f"{count * POLLERS * POLL_HZ:.0f} asked")
        finally:
            for s in servers:
                s.stop()
            broker.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
