"""A serial port of the library, as an object and a context manager.

    with Port(device="/dev/ttyUSB0", slaves=[1]) as port:
        port[1].servo_on()

Thread safety: one Port may be used from several threads; the library runs the
commands of one port one after another (its command lock), and the Port's own
bookkeeping has a lock of its own.
"""
from __future__ import annotations

import re
import threading
from typing import Dict, Iterable, List, Optional

from . import lib
from .errors import NotAttachedError, PortError, where

_numbers_lock = threading.Lock()  # guards _numbers_in_use
_numbers_in_use: Dict[int, int] = {}  # port number -> holders (Ports, simulated buses)


def take_number(wanted: Optional[int] = None) -> int:
    """Reserves a port number: ``wanted``, or the lowest one nothing in this
    process holds. Each take is given back with ``release_number``."""
    with _numbers_lock:
        if wanted is None:
            free = [n for n in range(1, 256) if n not in _numbers_in_use]
            if not free:
                raise PortError("every port number 1 to 255 is in use in this process")
            wanted = free[0]
        elif not 0 <= wanted <= 255:
            raise ValueError(f"port numbers are 0 to 255, not {wanted}")
        _numbers_in_use[wanted] = _numbers_in_use.get(wanted, 0) + 1
        return wanted


def release_number(n: int) -> None:
    with _numbers_lock:
        left = _numbers_in_use.get(n, 0) - 1
        if left > 0:
            _numbers_in_use[n] = left
        else:
            _numbers_in_use.pop(n, None)


class Port:
    """Port ``number`` (COMn on Windows; on POSIX the ``device``, else
    /dev/ttyS<n-1>), opened at ``baud``.

    ``number`` None takes the lowest number no other Port of this process uses
    (useful with ``device``). ``slaves`` None scans slave numbers 0 to 30 when
    opening (``ZET_Connect``, more than 1.5 s on a bus with few drives); a list
    opens the port and attaches just those (``ZET_AttachSlave``), raising
    ``NotAttachedError`` for one that does not answer; an empty list only opens.
    """

    def __init__(self, number: Optional[int] = None, device: Optional[str] = None,
                 baud: int = 115200, slaves: Optional[Iterable[int]] = None):
        if lib.WINDOWS and device is not None and number is None:
            m = re.fullmatch(r"(?i)(?:\\\\\.\\)?COM(\d+)", device)
            if not m:
                raise ValueError(f"on Windows the device is COMn, not {device!r}")
            number = int(m.group(1))
        self.number: int = take_number(number)
        self._holds_number = True
        self.device: Optional[str] = device
        self.baud = baud
        self._wanted = None if slaves is None else list(slaves)
        self._lock = threading.Lock()  # guards _drives and _open
        self._drives: Dict[int, "Drive"] = {}
        self._open = False

    # ------------------------------------------------------------ life cycle
    def open(self) -> "Port":
        """Maps the device (POSIX), opens the port, then scans or attaches."""
        with self._lock:
            if self._open:
                return self
            if not self._holds_number:
                take_number(self.number)
                self._holds_number = True
            if not lib.WINDOWS and self.device is not None:
                lib.ZET_SetPortDevice(self.number, self.device.encode())
            if self._wanted is None:
                if lib.ZET_Connect(self.number, self.baud) != 1:
                    raise PortError(f"{self._where()}: no drive answered at {self.baud} baud, or the "
                                    "device did not open (ZET_Connect)", function="ZET_Connect",
                                    port=self.number, device=self.device)
                self._open = True
                for s in range(31):
                    if lib.ZET_IsSlaveExist(self.number, s) == 1:
                        self._drives[s] = self._make_drive(s)
                return self
            if lib.ZET_OpenPort(self.number, self.baud) != 1:
                raise PortError(f"{self._where()}: the device did not open at {self.baud} baud "
                                "(missing, busy or not a serial device)", function="ZET_OpenPort",
                                port=self.number, device=self.device)
            self._open = True
        try:
            for s in self._wanted:
                self.attach(s)
        except BaseException:
            self.close()
            raise
        return self

    def close(self) -> None:
        """Closes the port (its drives go with it). Closing twice does nothing."""
        with self._lock:
            if self._open:
                lib.ZET_Close(self.number)
                self._open = False
                self._drives.clear()
            if self._holds_number:
                release_number(self.number)
                self._holds_number = False

    def __enter__(self) -> "Port":
        return self.open()

    def __exit__(self, *exc) -> None:
        self.close()

    def __del__(self):
        try:
            if hasattr(self, "_lock"):
                self.close()
        except Exception:
            pass

    @property
    def is_open(self) -> bool:
        return self._open

    # ------------------------------------------------------------ drives
    def attach(self, slave: int) -> "Drive":
        """Attaches the drive with this slave number (identification request) and
        returns it; an attached drive is returned at once."""
        with self._lock:
            d = self._drives.get(slave)
            if d is not None:
                return d
            if not self._open:
                raise PortError(f"{self._where()}: the port is not open", port=self.number,
                                function="ZET_AttachSlave", device=self.device)
            if not 0 <= slave <= 30 or lib.ZET_AttachSlave(self.number, slave) != 1:
                raise NotAttachedError(
                    f"{where(self.number, slave, self.device)}: the drive did not answer the "
                    "identification request, so it is not attached (check the slave number, the "
                    "baud rate and the wiring)", code=lib.Result.INVALID_SLAVE,
                    function="ZET_AttachSlave", port=self.number, slave=slave, device=self.device)
            d = self._drives[slave] = self._make_drive(slave)
            return d

    def detach(self, slave: int) -> None:
        """Detaches the drive; the library closes the port with its last drive."""
        with self._lock:
            if self._drives.pop(slave, None) is not None:
                lib.ZET_DetachSlave(self.number, slave)
                if not self._drives:
                    self._open = False

    def ping(self, slave: int) -> bool:
        """True when the drive is attached and answers identification now."""
        return lib.ZET_IsSlaveExist(self.number, slave) == 1

    def scan(self) -> List[int]:
        """Probes the slave numbers not yet attached (``ZET_Connect``) and
        attaches those that answer; returns every attached slave number."""
        lib.ZET_Connect(self.number, self.baud)
        with self._lock:
            for s in range(31):
                if s not in self._drives and lib.ZET_IsSlaveExist(self.number, s) == 1:
                    self._drives[s] = self._make_drive(s)
            return sorted(self._drives)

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
        state = "open" if self._open else "closed"
        return f"<Port {self.number} {self.device or ''} {self.baud} baud, {state}>"

    # ------------------------------------------------------------ helpers
    def _where(self) -> str:
        return where(self.number, None, self.device)

    def _make_drive(self, slave: int) -> "Drive":
        from .drive import Drive
        return Drive(self, slave)


from .drive import Drive  # noqa: E402  (for type hints and users of port.Drive)
