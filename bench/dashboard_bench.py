"""The server's and dashboard's figures, against two simulated drives paced at 115200 baud:

- live status: the WebSocket's update rate at the rates a page may ask for, and the
  status reads per drive per second that the simulator saw meanwhile (at most one
  round per period per drive);
- the live view's share: the update rate of a page asking for 20 per second while two
  scripts read status in tight loops and one WebSocket client does not read at all;
- stop latency: from the click on Stop in the page (headless Chromium, the live
  status running) to the stop frame in the simulator's request log.

    dashboard_bench.py BUILD_DIR [--smoke]
"""

from __future__ import annotations

import asyncio
import contextlib
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))
sys.path.insert(0, str(ROOT / "python" / "tests" / "server"))
from served import Served  # noqa: E402  (the serve command and its API, as the tests run it)
BAUD = 115200
STOP_FRAME = "01 06 07 F0 00 01"          # drive 1: 1 to register 2032
STATUS_READ = " 03 03 E8 00 10"           # a read of the status block 1000-1015


class LoggedSimulator:
    """The simulator program with its request trace read as it comes, with arrival times."""

    def __init__(self, build: Path) -> None:
        self.process = subprocess.Popen(
            [str(build / "sim" / "zetmotion-sim"), "--slaves", "1,2", "--baud", str(BAUD)],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, bufsize=1)
        self.device = self.process.stdout.readline().strip()
        self.requests: list[tuple[float, str]] = []
        self._lock = threading.Lock()   # guards requests
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self) -> None:
        for line in self.process.stderr:
            if line.startswith("<- "):
                with self._lock:
                    self.requests.append((time.time(), line[3:].strip()))

    def since(self, t: float) -> list[tuple[float, str]]:
        with self._lock:
            return [r for r in self.requests if r[0] >= t]

    def first_after(self, t: float, prefix: str, timeout: float = 2.0) -> float | None:
        """When the first request starting with prefix arrived at t or after (None: none came)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = next((at for at, r in self.since(t) if r.startswith(prefix)), None)
            if found is not None:
                return found
            time.sleep(0.005)
        return None

    def stop(self) -> None:
        self.process.terminate()
        self.process.wait(timeout=10)


async def live_rate(server, sim: LoggedSimulator, rate: float, seconds: float):
    import aiohttp
    async with aiohttp.ClientSession() as session:
        url = f"{server.base.replace('http', 'ws')}/api/v1/live?rate={rate}"
        async with session.ws_connect(url, headers={"Authorization": f"Bearer {server.token}"}) as ws:
            await ws.receive_json()                        # the first round
            start_wall, start = time.time(), time.monotonic()
            messages = complete = 0
            while time.monotonic() - start < seconds:
                message = await ws.receive_json()
                if message["type"] == "status":
                    messages += 1
                    complete += len(message["drives"]) == 2
            elapsed = time.monotonic() - start
    reads = sum(1 for _, r in sim.since(start_wall) if STATUS_READ in r)
    return messages / elapsed, complete / max(1, messages), reads / elapsed / 2


def busy_neighbours(server, seconds: float):
    """Starts two tight status loops (4 requests in flight each) and a WebSocket client that
    never reads; returns a function that ends them and gives each loop's reads per second."""
    import socket
    import urllib.request
    stop_at = [time.monotonic() + seconds + 5]
    counts = [0, 0]

    def loop(n: int) -> None:
        request = urllib.request.Request(
            f"{server.base}/api/v1/drives/1/2", headers={
                "Authorization": f"Bearer {server.token}", "X-Zetmotion-Client": f"bench-loop-{n}"})
        while time.monotonic() < stop_at[0]:
            with urllib.request.urlopen(request, timeout=10) as reply:
                reply.read()
            counts[n] += 1

    threads = [threading.Thread(target=loop, args=(n % 2,), daemon=True) for n in range(8)]
    host = server.base.split("//")[1]
    silent = socket.create_connection((host.rsplit(":", 1)[0], int(host.rsplit(":", 1)[1])))
    silent.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    silent.sendall((f"GET /api/v1/live?rate=100 HTTP/1.1\r\nHost: {host}\r\n"
                    f"Authorization: Bearer {server.token}\r\nUpgrade: websocket\r\n"
                    f"Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                    f"Sec-WebSocket-Version: 13\r\n\r\n").encode())
    started = time.monotonic()
    for t in threads:
        t.start()

    def end() -> list[float]:
        stop_at[0] = 0
        for t in threads:
            t.join(15)
        silent.close()
        return [c / (time.monotonic() - started) for c in counts]
    return end


def stop_latency(server, sim: LoggedSimulator, clicks: int) -> list[float] | None:
    try:
        from served import chromium
        from selenium.webdriver.common.by import By
    except ImportError:
        return None
    with tempfile.TemporaryDirectory() as profile:
        browser = chromium(Path(profile))
        try:
            browser.get(server.link)
            browser.get(server.base + "/#/drive/1/1")
            time.sleep(1.0)
            browser.execute_script(
                "document.getElementById('stop').addEventListener('click', () => {"
                " window.clickedAt = performance.timeOrigin + performance.now(); });")
            server.api("POST", "/drives/1/1/servo", {"on": True})
            stop = browser.find_element(By.ID, "stop")
            latencies = []
            for i in range(clicks):
                server.api("POST", "/drives/1/1/move",
                           {"kind": "abs", "position": 10**7 * (1 if i % 2 else -1), "velocity": 50000})
                time.sleep(0.25)
                stop.click()
                clicked = browser.execute_script("return window.clickedAt") / 1000.0
                frame = sim.first_after(clicked - 0.001, STOP_FRAME)
                if frame is not None:
                    latencies.append((frame - clicked) * 1000)
            return latencies
        finally:
            browser.quit()


@contextlib.contextmanager
def serving(build: Path):
    """The serve command on a simulator of drives 1 and 2 paced at BAUD: (server, simulator)."""
    os.environ.setdefault("ZETMOTION_LIBRARY", str(build / "libzetmotion.so"))
    sim = LoggedSimulator(build)
    try:
        with tempfile.TemporaryDirectory() as log_dir:
            server = Served(("--port", "1", "--device", sim.device, "--slaves", "1,2"), cwd=log_dir)
            try:
                yield server, sim
            finally:
                server.stop()
    finally:
        sim.stop()


def latency_summary(latencies: list[float]) -> str:
    q = statistics.quantiles(latencies, n=10, method="inclusive") if len(latencies) >= 2 else latencies * 9
    return "p50 %.1f ms, p90 %.1f ms, max %.1f ms" % (statistics.median(latencies), q[-1], max(latencies))


def main() -> int:
    build = Path(sys.argv[1]).resolve()
    smoke = "--smoke" in sys.argv
    with serving(build) as (server, sim):
        print(f"dashboard server, two simulated drives paced at {BAUD} baud")
        print("%-14s %12s %16s %20s" % ("asked rate/s", "updates/s", "with both drives",
                                        "status reads/drive/s"))
        for rate in (20, 50, 100):
            got, both, reads = asyncio.run(live_rate(server, sim, rate, 1.0 if smoke else 3.0))
            print("%-14g %12.1f %15.0f%% %20.1f" % (rate, got, 100 * both, reads))
        seconds = 1.0 if smoke else 5.0
        end = busy_neighbours(server, seconds)
        time.sleep(0.5)
        got, both, reads = asyncio.run(live_rate(server, sim, 20, seconds))
        loops = end()
        print("a page at 20/s beside two tight status loops (%.0f and %.0f reads/s) and a "
              "client that does not read: %.1f updates/s" % (loops[0], loops[1], got))
        latencies = stop_latency(server, sim, 3 if smoke else 30)
        if latencies:
            print("stop latency, click in the page to the stop frame on the line, over %d clicks: %s"
                  % (len(latencies), latency_summary(latencies)))
        else:
            print("stop latency: not measured (no browser)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
