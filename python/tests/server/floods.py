"""Floods of connections from one address, as a process of their own (a test or the bench
starts one, and ends it by closing its input or terminating it).

Every connection the server closes is opened again at once, so the flood keeps its
size whatever the server's bounds close:

- reads:   each connection loops one GET (with the token or without) and reads the reply;
- slow:    each connection sends a request's first lines, then one header line every
           few seconds, and never ends its headers;
- gateway: each connection loops a Modbus TCP read of two registers.

    floods.py KIND HOST PORT CONNECTIONS [--token T] [--source ADDRESS] [--cpus 2,3]

It prints "counts OPENED CLOSED ANSWERED REFUSED" twice a second (connections opened,
connections that ended, 200s or Modbus replies, other replies) and the same line once
more when its input closes or it is terminated.
"""

from __future__ import annotations

import argparse
import asyncio
import os
import signal
import struct
import subprocess
import sys
import threading
import time
from pathlib import Path

SLOW_LINE_EVERY_S = 5.0
GATEWAY_READ = struct.pack(">HHHBBHH", 1, 0, 6, 1, 0x03, 1000, 2)


class Counts:
    def __init__(self) -> None:
        self.opened = self.closed = self.answered = self.refused = 0

    def line(self) -> str:
        return f"counts {self.opened} {self.closed} {self.answered} {self.refused}"


async def _reads(reader, writer, request: bytes, counts: Counts) -> None:
    while True:
        writer.write(request)
        head = await reader.readuntil(b"\r\n\r\n")
        length = int(head.split(b"Content-Length: ")[1].split(b"\r\n")[0])
        await reader.readexactly(length)
        if head.startswith(b"HTTP/1.1 200"):
            counts.answered += 1
        else:
            counts.refused += 1


async def _slow(reader, writer, request: bytes, counts: Counts) -> None:
    writer.write(request)
    while True:
        try:
            if await asyncio.wait_for(reader.read(1024), SLOW_LINE_EVERY_S) == b"":
                return
            counts.refused += 1   # an answer (408, 503): the server closes it next
        except asyncio.TimeoutError:
            writer.write(b"X-Slow: 1\r\n")


async def _gateway(reader, writer, request: bytes, counts: Counts) -> None:
    while True:
        writer.write(request)
        header = await reader.readexactly(7)
        await reader.readexactly(struct.unpack(">H", header[4:6])[0] - 1)
        counts.answered += 1


KINDS = {"reads": _reads, "slow": _slow, "gateway": _gateway}


async def _connection(kind, host: str, port: int, source: str | None, request: bytes,
                      counts: Counts) -> None:
    local = (source, 0) if source else None
    while True:
        try:
            reader, writer = await asyncio.open_connection(host, port, local_addr=local)
        except OSError:
            counts.closed += 1
            await asyncio.sleep(0.01)   # refused at the listen queue: no busy loop here
            continue
        counts.opened += 1
        try:
            await kind(reader, writer, request, counts)
        except (OSError, asyncio.IncompleteReadError, asyncio.LimitOverrunError, IndexError,
                ValueError):
            pass
        finally:
            counts.closed += 1
            writer.close()


def request_of(kind: str, host: str, port: int, token: str | None) -> bytes:
    if kind == "gateway":
        return GATEWAY_READ
    auth = f"Authorization: Bearer {token}\r\n" if token else ""
    if kind == "slow":
        return f"GET / HTTP/1.1\r\nHost: {host}:{port}\r\n".encode()
    return f"GET /api/v1/drives/1/1 HTTP/1.1\r\nHost: {host}:{port}\r\n{auth}\r\n".encode()


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("kind", choices=sorted(KINDS))
    p.add_argument("host")
    p.add_argument("port", type=int)
    p.add_argument("connections", type=int)
    p.add_argument("--token")
    p.add_argument("--source")
    p.add_argument("--cpus")
    args = p.parse_args()
    if args.cpus:
        os.sched_setaffinity(0, {int(c) for c in args.cpus.split(",")})
    try:
        import resource
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    except (ImportError, ValueError, OSError):
        pass
    counts = Counts()
    request = request_of(args.kind, args.host, args.port, args.token)

    async def run() -> None:
        loop = asyncio.get_running_loop()
        done = asyncio.Event()
        loop.add_signal_handler(signal.SIGTERM, done.set)
        # The input closing (the test that started it went away) ends the flood too.
        threading.Thread(target=lambda: (sys.stdin.read(), loop.call_soon_threadsafe(done.set)),
                         daemon=True).start()
        tasks = [asyncio.create_task(_connection(KINDS[args.kind], args.host, args.port,
                                                 args.source, request, counts))
                 for _ in range(args.connections)]
        while not done.is_set():
            print(counts.line(), flush=True)
            try:
                await asyncio.wait_for(done.wait(), 0.5)
            except asyncio.TimeoutError:
                pass
        for task in tasks:
            task.cancel()
        await asyncio.gather(*tasks, return_exceptions=True)

    asyncio.run(run())
    print(counts.line(), flush=True)
    return 0


class Flood:
    """A flood process of this module; counts() is its last line, until() waits for one."""

    def __init__(self, kind: str, host: str, port: int, connections: int,
                 token: str | None = None, source: str | None = None,
                 cpus: set[int] | None = None) -> None:
        command = [sys.executable, str(Path(__file__)), kind, host, str(port), str(connections)]
        if token:
            command += ["--token", token]
        if source:
            command += ["--source", source]
        if cpus:
            command += ["--cpus", ",".join(map(str, sorted(cpus)))]
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True)
        self.last = Counts()
        self._seen = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self) -> None:
        for line in self.process.stdout:
            if line.startswith("counts "):
                counts = Counts()
                counts.opened, counts.closed, counts.answered, counts.refused = \
                    map(int, line.split()[1:])
                with self._seen:
                    self.last = counts
                    self._seen.notify_all()

    def until(self, condition, timeout: float, what: str) -> Counts:
        """Waits until condition(counts) holds (a line twice a second)."""
        deadline = time.monotonic() + timeout
        with self._seen:
            while not condition(self.last):
                left = deadline - time.monotonic()
                if left <= 0 or self.process.poll() is not None:
                    raise AssertionError(f"the flood never reached {what}: {self.last.line()}")
                self._seen.wait(min(left, 1.0))
            return self.last

    def stop(self) -> Counts:
        if self.process.poll() is None:
            self.process.terminate()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self._reader.join(10)
        return self.last

    def __enter__(self) -> "Flood":
        return self

    def __exit__(self, *exc) -> None:
        self.stop()


if __name__ == "__main__":
    sys.exit(main())
