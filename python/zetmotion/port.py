"""A serial port of the library, as an object and a context manager.

    with Port(device="/dev/ttyUSB0", slaves=[1]) as port:
        port[1].servo_on()

Thread safety: one Port may be used from several threads; the library runs the
commands of one port one after another (its command lock), and the Port's own
bookkeeping has a lock of its own.
"""
from __future__ import annotations

import os
import threading
from typing import TYPE_CHECKING, ContextManager, Dict, Iterable, List, Optional

from . import address, checks, lib, log, server_probe
from .axis import NONE, Axis
from .errors import NotAttachedError, PortError, where
from .gate import Opening, PortGate

if TYPE_CHECKING:
    from .drive import Drive

# Port numbers in use in this process. A number has at most one Port (an open or
# not yet closed Port object) and at most one simulated bus mapping a device to
# it; bus.connect() opens the Port on its bus's number.
_numbers_lock = threading.Lock()  # guards _ports and _buses
_ports: Dict[int, object] = {}
_buses: Dict[int, object] = {}


def take_number(wanted: Optional[int] = None, holder: object = None, bus: bool = False) -> int:
    """Reserves a port number for ``holder`` (a Port, or with ``bus`` a simulated
    bus): ``wanted``, or the lowest one nothing in this process holds. Each take
    is given back with ``release_number``. A number another Port holds is
    refused (two Port objects would share, and close, one port of the library)."""
    if wanted is not None:
        wanted = checks.port_number(wanted, "number")
    with _numbers_lock:
        if wanted is None:
            free = [n for n in range(1, 256) if n not in _ports and n not in _buses]
            if not free:
                raise PortError("every port number 1 to 255 is in use in this process")
            wanted = free[0]
        table = _buses if bus else _ports
        other = table.get(wanted)
        if other is not None and other is not holder:
            raise PortError(f"port {wanted} is held already in this process by {other!r}; close "
                            "that first, or use it (one Port per port number)", port=wanted)
        if bus and wanted in _ports:
            raise PortError(f"port {wanted} is held already in this process by {_ports[wanted]!r}",
                            port=wanted)
        table[wanted] = holder if holder is not None else object()
        return wanted


def release_number(n: int, holder: object = None, bus: bool = False) -> None:
    with _numbers_lock:
        table = _buses if bus else _ports
        if holder is None or table.get(n) is holder:
            table.pop(n, None)


class Port:
    """Port ``number`` 1 to 255 (COMn on Windows; on POSIX the ``device``, else
    /dev/ttyS<n-1>), opened at ``baud``.

    ``device`` is a path or a network address (``tcp://HOST:PORT``,
    ``rfc2217://HOST:PORT``, options after ``?``; docs/network.md). One the
    library cannot take (a NUL, not encodable, 4096 bytes or more) is a
    ``ValueError`` here, before anything opens. On Windows a port's address
    comes from the DLL's port map (else COMn): a device that differs from what
    port ``number`` opens is a ``ValueError``. An opening that fails raises
    ``PortError`` with the library's cause from the port log (a bad address,
    a host not resolved, a refused connection) when the log is kept, and what
    a device server says of itself (held by another client; Telnet on a
    ``tcp://`` line).

    ``number`` None takes the lowest number no other Port of this process uses
    (useful with ``device``). A number another Port of this process holds (not
    closed yet) is refused with ``PortError``: one Port per number. ``slaves``
    None scans slave numbers 0 to 30 when opening (``ZET_Connect``, more than
    1.5 s on a bus with few drives); a list opens the port and attaches just
    those (``ZET_AttachSlave``), raising ``NotAttachedError`` for one that does
    not answer; an empty list only opens.

    ``axes`` gives drives a name and a scale, by slave number
    (``{2: Axis("X", 1000, "mm")}``): traces and plots of the drive show them
    (``drive.axis``); the drive's calls stay in counts.

    Leaving a with-block by an exception (Ctrl-C included) first stops every
    drive the block told to move that is still moving, then closes. A block
    left normally closes without stopping anything.
    """

    def __init__(self, number: Optional[int] = None, device: Optional[str] = None,
                 baud: int = 115200, slaves: Optional[Iterable[int]] = None,
                 axes: Optional[Dict[int, Axis]] = None):
        # Everything about the device is checked before a number is taken.
        self._device_bytes = None if device is None else address.encode(device)
        if lib.WINDOWS and device is not None:
            if number is None:
                number = address.com_number(device)
                if number is None:
                    raise ValueError(f"on Windows the device is COMn, not {device!r}: a network "
                                     "address goes in the port map (docs/network.md), with the "
                                     "port's number")
            number = checks.port_number(number, "number")
            self._check_windows_device(number, device)
        self.baud = checks.baud(baud)
        self._wanted = None if slaves is None else [checks.slave(s, "slaves") for s in
                                                    _iterable(slaves, "slaves")]
        self.device: Optional[str] = device
        self.axes: Dict[int, Axis] = _axes(axes)
        self._lock = threading.Lock()  # guards _drives, _open and _moved; taken before the gate's
        self._drives: Dict[int, "Drive"] = {}
        self._moved: Dict[int, "Drive"] = {}  # drives told to move since the last open
        self._open = False
        # The calls of this port's drives go through it (zetmotion.gate).
        self._gate = PortGate(self._release_number)
        self.number: int = take_number(number, self)
        self._holds_number = True

    # ------------------------------------------------------------ life cycle
    def open(self) -> "Port":
        """Maps the device (POSIX), opens the port, then scans or attaches."""
        with self._lock:
            if self._open:
                return self
            self._hold_number()
            self._map_device()
            since = log.mark(self.number)
            log.note_opening()
            if self._wanted is None:
                if lib.ZET_Connect(self.number, self.baud) != 1:
                    self._give_number_back()
                    raise self._open_error(
                        "ZET_Connect", log.open_failure(self.number, since),
                        f"no drive answered at {self.baud} baud, or the device did not open")
                self._begin_opening()
                for s in range(checks.SLAVE_MAX + 1):
                    if lib.ZET_IsSlaveExist(self.number, s) == 1:
                        self._drives[s] = self._make_drive(s)
                return self
            if lib.ZET_OpenPort(self.number, self.baud) != 1:
                self._give_number_back()
                raise self._open_error(
                    "ZET_OpenPort", log.open_failure(self.number, since),
                    f"the device did not open at {self.baud} baud (missing, busy or not a "
                    "serial device)")
            self._begin_opening()
        try:
            for s in self._wanted:
                self.attach(s)
        except NotAttachedError as e:
            self.close()
            said = self._server_words()
            if said is None:
                raise
            raise PortError(f"{where(self.number, e.slave, self.device)}: {said}",
                            function="ZET_AttachSlave", port=self.number, slave=e.slave,
                            device=self.device) from e
        except BaseException:
            self.close()
            raise
        return self

    def _map_device(self) -> None:
        """Gives the port its device: on POSIX through ZET_SetPortDevice, whose
        refusal stops the opening (the library would keep the earlier mapping
        or open /dev/ttyS<n-1>); on Windows the port map must name it."""
        if self.device is None:
            return
        try:
            if lib.WINDOWS:
                self._check_windows_device(self.number, self.device)
            elif lib.ZET_SetPortDevice(self.number, self._device_bytes) != 1:
                raise ValueError(f"the library refused the device of {len(self._device_bytes)} "
                                 "bytes (ZET_SetPortDevice): nothing was opened")
        except ValueError:
            self._give_number_back()
            raise

    @staticmethod
    def _check_windows_device(number: int, device: str) -> None:
        dll_folder = os.path.dirname(lib.path) if lib.WINDOWS else None
        address.check_windows_device(number, device, address.windows_address(number, dll_folder))

    def _server_words(self) -> Optional[str]:
        """What a device server says unasked, for a network address; the port
        is closed (the library's connection gone) when this is asked."""
        if self.device is None or "://" not in self.device:
            return None
        return server_probe.probe(self.device)

    def _open_error(self, function: str, cause: Optional[str], otherwise: str) -> PortError:
        """The error of an opening that failed: what the device server says of
        itself, else the cause the library logged (for a serial device after
        ``otherwise``, the words for the usual causes), else ``otherwise``."""
        said = self._server_words()
        device = self.device or ""
        if said:
            why = said
        elif cause and ("://" in device or "?" in device):
            why = cause
        else:
            why = f"{otherwise}: {cause}" if cause else otherwise
        return PortError(f"{self._where()}: {why} ({function})", function=function,
                         port=self.number, device=self.device)

    def close(self) -> None:
        """Closes the port (its drives go with it: their calls raise PortError
        from now on). Closing twice does nothing."""
        with self._lock:
            if self._open:
                self._end_opening()
                lib.ZET_Close(self.number)
            self._drives.clear()
            self._moved.clear()
            self._give_number_back()

    def _give_number_back(self) -> None:
        """Releases the port number (a Port that did not open, or closed). A call
        still running on the old opening keeps it reserved until it returns, so
        that call cannot reach a new Port of the same number."""
        if self._holds_number:
            self._holds_number = False
            self._gate.release_after_calls()

    def _release_number(self) -> None:
        release_number(self.number, self)

    def __enter__(self) -> "Port":
        return self.open()

    def __exit__(self, exc_type, exc, tb) -> None:
        try:
            if exc_type is not None:
                from .drive_base import stop_moving
                with self._lock:
                    moved = list(self._moved.values()) if self._open else []
                stop_moving(moved)
        finally:
            self.close()

    def __del__(self):
        try:
            if hasattr(self, "_holds_number"):
                self.close()
        except Exception:
            pass

    @property
    def is_open(self) -> bool:
        """True between open() and close() (or the detach of the last drive)."""
        return self._open

    # ------------------------------------------------------------ drives
    def attach(self, slave: int) -> "Drive":
        """Attaches the drive with this slave number 0 to 30 (identification
        request) and returns it; an attached drive is returned at once."""
        slave = checks.slave(slave)
        with self._lock:
            self._require_open("ZET_AttachSlave", slave)
            d = self._drives.get(slave)
            if d is not None:
                return d
            if lib.ZET_AttachSlave(self.number, slave) != 1:
                raise NotAttachedError(
                    f"{where(self.number, slave, self.device)}: the drive did not answer the "
                    "identification request, so it is not attached (check the slave number, the "
                    "baud rate and the wiring)", code=lib.Result.INVALID_SLAVE,
                    function="ZET_AttachSlave", port=self.number, slave=slave, device=self.device)
            d = self._drives[slave] = self._make_drive(slave)
            return d

    def detach(self, slave: int) -> None:
        """Detaches the drive; the library closes the port with its last drive
        (the Port is then closed too, as by ``close()``)."""
        slave = checks.slave(slave)
        with self._lock:
            if self._open and self._drives.pop(slave, None) is not None:
                self._moved.pop(slave, None)
                lib.ZET_DetachSlave(self.number, slave)
                if not self._drives:
                    self._end_opening()
                    self._give_number_back()

    def renumber(self, old: int, new: int) -> "Drive":
        """Gives drive ``old`` the slave number ``new`` and returns the drive
        under its new number: the number is changed, the drive attached under
        ``new`` and then detached under ``old`` (in that order, so the port stays
        open when it is the only drive)."""
        old, new = checks.slave(old, "old"), checks.slave(new, "new")
        drive = self.attach(old)
        if new == old:
            return drive
        drive.set_slave_number(new)
        renumbered = self.attach(new)
        self.detach(old)
        return renumbered

    def ping(self, slave: int) -> bool:
        """True when the drive is attached and answers identification now
        (False on a closed port, where nothing is sent)."""
        slave = checks.slave(slave)
        with self._lock:
            if not self._open:
                return False
            return lib.ZET_IsSlaveExist(self.number, slave) == 1

    def scan(self) -> List[int]:
        """Probes the slave numbers not yet attached (``ZET_Connect``) and
        attaches those that answer; returns every attached slave number. A
        closed port raises ``PortError`` (it is not opened again)."""
        with self._lock:
            self._require_open("ZET_Connect", None)
            log.note_opening()
            lib.ZET_Connect(self.number, self.baud)
            for s in range(checks.SLAVE_MAX + 1):
                if s not in self._drives and lib.ZET_IsSlaveExist(self.number, s) == 1:
                    self._drives[s] = self._make_drive(s)
            return sorted(self._drives)

    def axis(self, slave: int) -> Axis:
        """The name and scale given to drive ``slave`` (``Axis()`` when none)."""
        return self.axes.get(slave, NONE)

    def drive(self, slave: int) -> "Drive":
        """The drive with this slave number, attached first if needed."""
        return self.attach(slave)

    __getitem__ = drive

    @property
    def drives(self) -> List["Drive"]:
        """The attached drives, by slave number."""
        with self._lock:
            return [self._drives[s] for s in sorted(self._drives)]

    def __repr__(self) -> str:
        state = "open" if getattr(self, "_open", False) else "closed"
        return (f"<Port {getattr(self, 'number', '-')} {getattr(self, 'device', None) or ''} "
                f"{getattr(self, 'baud', '-')} baud, {state}>")

    # ------------------------------------------------------------ helpers
    def _where(self) -> str:
        return where(self.number, None, self.device)

    def _make_drive(self, slave: int) -> "Drive":
        from .drive import Drive
        return Drive(self, slave)

    def _require_open(self, function: str, slave: Optional[int]) -> None:
        if not self._open:
            raise PortError(f"{self._where()}: the port is not open", code=lib.Result.INVALID_PORT,
                            function=function, port=self.number, slave=slave, device=self.device)

    def _hold_number(self) -> None:
        if self._gate.keep_number():  # closed while a call ran: still ours
            self._holds_number = True
        if not self._holds_number:
            take_number(self.number, self)
            self._holds_number = True

    def _begin_opening(self) -> None:
        self._gate.begin()
        self._open = True
        self._moved.clear()

    def _end_opening(self) -> None:
        self._gate.end()
        self._open = False

    def _in_call(self, opening: Optional[Opening], function: str,
                 slave: int) -> ContextManager[None]:
        """The block as one call of a drive of ``opening`` (``PortGate.held``)."""
        return self._gate.held(opening, function, self.number, slave, self.device)

    def _note_moved(self, drive: "Drive") -> None:
        with self._lock:
            self._moved[drive.slave] = drive

    def _attached_numbers(self) -> List[int]:
        with self._lock:
            return list(self._drives)


def _axes(axes) -> Dict[int, Axis]:
    if axes is None:
        return {}
    if not isinstance(axes, dict):
        raise TypeError(f"axes is a dict of slave number to Axis, not {axes!r}")
    out = {}
    for slave, axis in axes.items():
        if not isinstance(axis, Axis):
            raise TypeError(f"axes[{slave!r}] is an Axis (zetmotion.Axis), not {axis!r}")
        out[checks.slave(slave, "axes")] = axis
    return out


def _iterable(value, name: str) -> Iterable:
    if isinstance(value, (str, bytes)) or not hasattr(value, "__iter__"):
        raise TypeError(f"{name} is a list of slave numbers, not {value!r}")
    return value
