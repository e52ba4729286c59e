"""The ports the server owns, their drives, and the one way to run a call on them.

Each port has its own worker thread (worker.PortWorker); every drive call goes
through Line.run, so the calls on one port keep their order and a stop goes ahead
of what is queued.
"""

from __future__ import annotations

import asyncio
from dataclasses import dataclass, field
from typing import Any, Callable

from . import adapter as ops
from .inputs import whole
from .replies import ApiError
from .worker import Busy, PortWorker, Urgency

SLAVES = range(0, 31)


@dataclass
class Line:
    number: int
    device: str | None
    baud: int
    port: Any = None                      # the package's open Port
    drives: dict[int, Any] = field(default_factory=dict)
    worker: PortWorker | None = None
    scanning: bool = False

    async def run(self, call: Callable[[], Any], urgency: Urgency = Urgency.COMMAND,
                  key: Any = None, cancel: Callable[[Any], bool] | None = None,
                  **options: Any) -> Any:
        """call on the port's worker (options as PortWorker.submit takes them)."""
        future = self.worker.submit(call, urgency, key, cancel, **options)
        try:
            return await asyncio.wrap_future(future)
        except Busy as error:
            raise ApiError(429, str(error)) from None

    def describe(self) -> dict:
        return {"port": self.number, "device": self.device, "baud": self.baud,
                "drives": sorted(self.drives), "scanning": self.scanning}


class Bus:
    def __init__(self, lines: list[Line]) -> None:
        self.lines = {line.number: line for line in lines}

    def open(self, slaves: list[int] | None = None) -> None:
        """Opens every port and attaches the given slaves (all that answer when None)."""
        for line in self.lines.values():
            line.worker = PortWorker(f"zetmotion port {line.number}")
            line.port = ops.open_port(line.number, line.device, line.baud)
            for slave in (SLAVES if slaves is None else slaves):
                if ops.attach(line.port, slave):
                    line.drives[slave] = line.port.drive(slave)

    def close(self) -> None:
        for line in self.lines.values():
            if line.worker:
                line.worker.close()
            if line.port is not None:
                line.port.close()

    def line(self, port: str | int) -> Line:
        try:
            return self.lines[whole(port)]
        except (KeyError, ValueError, TypeError):
            raise ApiError(404, f"port {port} is not served here (ports: "
                                f"{', '.join(map(str, self.lines)) or 'none'})") from None

    def drive(self, port: str | int, slave: str | int) -> tuple[Line, Any]:
        line = self.line(port)
        try:
            return line, line.drives[whole(slave)]
        except (KeyError, ValueError, TypeError):
            raise ApiError(404, f"drive {slave} is not attached on port {line.number} "
                                f"(drives: {', '.join(map(str, sorted(line.drives))) or 'none'}; "
                                f"scan the port to find more)") from None

    def each_drive(self):
        for line in self.lines.values():
            for slave, drive in sorted(line.drives.items()):
                yield line, slave, drive

    async def scan(self, line: Line, progress: Callable[[int, int, list[int]], None]) -> list[int]:
        """Probes slaves 0 to 30 one by one on the port's worker, reporting each step."""
        if line.scanning:
            raise ApiError(409, f"port {line.number} is being scanned already")
        line.scanning = True
        found: list[int] = []
        try:
            for done, slave in enumerate(SLAVES, 1):
                if await line.run(lambda s=slave: ops.attach(line.port, s)):
                    found.append(slave)
                    line.drives.setdefault(slave, line.port.drive(slave))
                progress(done, len(SLAVES), found)
        finally:
            line.scanning = False
        return found
