"""The ports the server owns, their drives, and the one way to run a call on them.

Each port has its own worker thread (worker.PortWorker); every drive call goes
through Line.run (or Line.submit), so the calls on one port keep their order and
a stop goes ahead of what is queued.

A line knows whether it is still the line it opened. A call that finds the
channel broken (the library closed it) leaves the line lost; the next call that
is not a status poll opens it again first, so the first request after the line
is back succeeds (control.Control also reopens it on its own, with a back-off).
A reopened line may lead elsewhere (a renumbered /dev/ttyUSBn, a device server
that now bridges another bus): every drive's identity (ZET_GetSlaveInfoEx) is
recorded when it is attached and read again after a reopen before anything but
a stop reaches it. A drive that shows another identity makes the line foreign:
every call is refused (nothing confirms a stop there) until a reopen finds the
drives it had.
"""

from __future__ import annotations

import asyncio
import time
from dataclasses import dataclass, field
from typing import Any, Callable

from . import adapter as ops
from . import axes as axis_faces
from .clock import Clock
from ..support.inputs import whole
from ..support.replies import ApiError
from .worker import Busy, PortWorker, Urgency
from ...errors import DisconnectedError, ZetError

SLAVES = range(0, 31)

OK, LOST, FOREIGN = "ok", "lost", "foreign"
REOPEN_SPACING_S = 0.02   # the least time between two tries at a lost line


class ForeignLine(ApiError):
    """The line was reopened onto drives other than those it had: nothing is sent there."""

    def __init__(self, message: str) -> None:
        super().__init__(503, message)


def _identity_text(info: dict | None) -> str:
    if info is None:
        return "no identity"
    return f"serial {info['serial']!r}, {info['name']!r}"


@dataclass
class Line:
    number: int
    device: str | None
    baud: int
    port: Any = None                      # the package's open Port
    drives: dict[int, Any] = field(default_factory=dict)
    worker: PortWorker | None = None
    scanning: bool = False
    # What each drive showed when it was attached (adapter.info), to know it again.
    identities: dict[int, dict | None] = field(default_factory=dict)
    state: str = OK                 # OK, LOST (the channel broke) or FOREIGN
    problem: str = ""               # why the line is lost or foreign
    unverified: set = field(default_factory=set)   # drives not yet known again after a reopen
    lost_since: float = 0.0         # monotonic
    reopens: int = 0                # reopen attempts since the line was lost
    # Told (on the worker thread) when the state changes: on_change(line).
    on_change: Callable[["Line"], None] | None = None
    axes: dict[int, Any] = field(default_factory=dict)   # slave -> zetmotion.Axis (serve/line/axes.py)
    _port_closed: bool = False      # closed by a reopen whose opening failed
    _last_reopen: float = float("-inf")   # monotonic, the last try at the lost line
    _detached: set = field(default_factory=set)   # not attached since the port was opened anew

    async def run(self, call: Callable[[], Any], urgency: Urgency = Urgency.COMMAND,
                  key: Any = None, cancel: Callable[[Any], bool] | None = None,
                  **options: Any) -> Any:
        """call on the port's worker (options as submit takes them)."""
        future = self.submit(call, urgency, key, cancel, **options)
        try:
            return await asyncio.wrap_future(future)
        except Busy as error:
            raise ApiError(429, str(error)) from None

    def submit(self, call: Callable[[], Any], urgency: Urgency = Urgency.COMMAND,
               key: Any = None, cancel: Callable[[Any], bool] | None = None, *,
               unchecked: bool = False, **options: Any):
        """call on the port's worker through the line's gate (see the module's note);
        unchecked: a stop, sent to a drive not yet known again (it is read before a
        stop counts as standing). The worker's future."""
        slave = key[1] if isinstance(key, tuple) else None
        return self.worker.submit(lambda: self._through(call, urgency, slave, unchecked),
                                  urgency, key, cancel, **options)

    async def try_reopen(self) -> bool:
        """One try at the lost line on its worker, ahead of the commands (the reopener's)."""
        return await asyncio.wrap_future(
            self.worker.submit(lambda: self.reopen(spaced=False), Urgency.URGENT))

    # ------------------------------------------------------------ the gate (worker thread)
    def _through(self, call: Callable[[], Any], urgency: int, slave: int | None,
                 unchecked: bool) -> Any:
        if self.state != OK:
            # Polls do not retry the line (the reopener does); other calls try it first.
            if urgency == Urgency.POLL or not self.reopen():
                if self.state == FOREIGN:
                    raise ForeignLine(self.problem)
                raise DisconnectedError(f"port {self.number} lost ({self.problem}); reopening",
                                        code=5, port=self.number, slave=slave,
                                        device=self.device)
        if slave is not None and slave in self.unverified and not unchecked:
            self.verify(slave)
        try:
            return call()
        except DisconnectedError as error:
            self._lose(str(error))
            raise

    def _lose(self, why: str) -> None:
        if self.state == OK:
            self.state, self.problem = LOST, why
            self.lost_since, self.reopens = time.monotonic(), 0
            self._changed()

    def _changed(self) -> None:
        if self.on_change is not None:
            self.on_change(self)

    def reopen(self, spaced: bool = True) -> bool:
        """Opens the lost (or foreign) line again and checks its drives: True when it
        is back (a drive that is silent now is checked when it answers). Runs on the
        worker thread. spaced: no try within REOPEN_SPACING_S of the last one, so a
        burst of calls on a lost line does not wait for one opening each (the
        reopener's own tries are not spaced)."""
        if self.state == OK:
            return True
        from ... import lib
        now = time.monotonic()
        if spaced and now - self._last_reopen < REOPEN_SPACING_S:
            return False
        self._last_reopen = now
        self.reopens += 1
        slaves = sorted(self.drives)
        attach = slaves[:1]   # attaching a drive still in the library's table reopens the channel
        if self.state == FOREIGN or self._port_closed:
            # The channel is open on the other device: close and open the port, so
            # that its device path is looked up again (its drives attached anew).
            lib.ZET_Close(self.number)
            self._port_closed = lib.ZET_OpenPort(self.number, self.baud) != 1
            if self._port_closed:
                self.state, self.problem = LOST, f"{self.device or 'the device'} did not open"
                return False
            attach, self._detached = slaves, set()
        self.state = LOST
        for slave in attach:
            if lib.ZET_AttachSlave(self.number, slave) != 1 and attach is slaves:
                self._detached.add(slave)
        self.unverified = set(slaves)
        for slave in slaves:
            try:
                self.verify(slave)
            except (ForeignLine, DisconnectedError):
                return False
            except ZetError:
                pass   # silent now (or not attached): checked before its next call
        if slaves and len(self.unverified) == len(slaves):
            self.problem = "no drive answers on the reopened line"
            return False
        self.state, self.problem = OK, ""
        self._changed()
        return True

    def verify(self, slave: int) -> None:
        """Reads the drive's identity and compares it with the one seen at attach;
        raises ForeignLine (and the line is foreign) when it differs."""
        if slave in self._detached:   # silent when its port was opened anew
            from ... import lib
            if lib.ZET_AttachSlave(self.number, slave) == 1:
                self._detached.discard(slave)
        try:
            seen = ops.info(self.drives[slave])
        except DisconnectedError as error:
            if self.state == OK:
                self._lose(str(error))
            self.problem = str(error)
            raise
        known = self.identities.get(slave)
        if known is None:   # not read at attach: what it shows now is its identity
            self.identities[slave] = known = seen
        if seen != known:
            self.state = FOREIGN
            self.problem = (f"port {self.number} was reopened onto other drives: drive {slave} "
                            f"shows {_identity_text(seen)} where {_identity_text(known)} was "
                            f"attached; nothing is sent there (stops are not confirmed) until "
                            f"{self.device or 'its device'} leads to the drives it had")
            self._changed()
            raise ForeignLine(self.problem)
        self.unverified.discard(slave)

    def remember(self, slave: int) -> None:
        """Records an attached drive's identity (on the thread that attached it)."""
        try:
            self.identities[slave] = ops.info(self.drives[slave])
        except Exception:   # read again, and recorded, at its first check
            self.identities[slave] = None

    def describe(self) -> dict:
        return {"port": self.number, "device": self.device, "baud": self.baud,
                "drives": sorted(self.drives), "scanning": self.scanning,
                "state": self.state, "problem": self.problem or None,
                "axes": axis_faces.describe(self.axes)}


class Bus:
    def __init__(self, lines: list[Line], clock: Clock | None = None) -> None:
        self.lines = {line.number: line for line in lines}
        self.clock = clock or Clock()   # the server's time: its workers', its rules', its faces'

    def open(self, slaves: list[int] | None = None) -> None:
        """Opens every port and attaches the given slaves (all that answer when None)."""
        for line in self.lines.values():
            line.worker = PortWorker(f"zetmotion port {line.number}", self.clock)
            line.port = ops.open_port(line.number, line.device, line.baud)
            for slave in (SLAVES if slaves is None else slaves):
                if ops.attach(line.port, slave):
                    line.drives[slave] = line.port.drive(slave)
                    line.remember(slave)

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
                    if slave not in line.drives:
                        line.drives[slave] = line.port.drive(slave)
                        await line.run(lambda s=slave: line.remember(s))
                progress(done, len(SLAVES), found)
        finally:
            line.scanning = False
        return found
