"""The call gate between a port's drive handles and the library.

A call of a drive goes through only while its handle is still in the opening
of its port that it was taken from: a handle of a port that was closed since
(even when a new Port took its number) raises ``PortError`` naming it, and
nothing is sent. Calls under way are counted, so that a port closed meanwhile
keeps its number reserved until the last of them returns (a late call cannot
reach a new Port of that number). A result code other than 0 becomes the
``ZetError`` subclass that names the call (``errors.error_for``).

    gate = DriveGate(port, slave)            # taken while the port is open
    gate.do(lib.ZET_MoveStop, "ZET_MoveStop")
    pos = gate.read(lib.ZET_GetActualPos, "ZET_GetActualPos", c_int32)

A Port has one ``PortGate`` for its whole life; each drive handle has a
``DriveGate``, which its facets (the Drive itself, its position table, its
firmware service) go through.

The path of a call is cheap on purpose: no lock is taken on it (list.append
and list.pop are atomic under the GIL); the lock is taken only where an
opening begins or ends and where the port gives its number back.
"""
from __future__ import annotations

import contextlib
import threading
import weakref
from ctypes import byref, c_uint8
from typing import TYPE_CHECKING, Callable, Iterator, List, Optional

from . import lib
from .errors import PortError, error_for, where

if TYPE_CHECKING:
    from .port import Port


class Opening:
    """One opening of a port: the handles taken during it hold it, and their
    calls go through only while the port is in this opening."""


def closed_error(function: str, port: int, slave: int, device: Optional[str]) -> PortError:
    """The error of a call through a handle whose port was closed."""
    return PortError(f"{where(port, slave, device)}: this drive's port was closed (the handle is "
                     "from before; open a Port and take the drive from it)",
                     code=lib.Result.INVALID_PORT, function=function, port=port, slave=slave,
                     device=device)


class PortGate:
    """A port's side of the gate: its current opening, the calls under way,
    and the release of the port's number that waits for them. ``release`` gives
    the number back; it is held weakly (the gate keeps its Port alive in no way)."""

    def __init__(self, release: Callable[[], None]):
        self._release = weakref.WeakMethod(release)  # type: ignore[arg-type]
        self._lock = threading.Lock()  # guards changes of opening and _release_pending
        self.opening: Optional[Opening] = None
        self._running: List[None] = []  # one entry per call under way
        self._release_pending = False

    @property
    def calls(self) -> int:
        """The calls under way now."""
        return len(self._running)

    # ------------------------------------------------------------ the port's side
    def begin(self) -> None:
        """A new opening: handles taken from now on belong to it."""
        with self._lock:
            self.opening = Opening()

    def end(self) -> None:
        """The opening ended: calls of its handles raise from now on."""
        with self._lock:
            self.opening = None

    def release_after_calls(self) -> None:
        """Gives the port's number back: at once when no call is under way,
        else when the last of them returns."""
        with self._lock:
            # Pending first, then the look at the running calls: a call that
            # leaves meanwhile sees the flag and releases the number itself.
            self._release_pending = True
            release = not self._running
            if release:
                self._release_pending = False
        if release:
            self._give_back()

    def keep_number(self) -> bool:
        """Cancels a release still waiting for calls; True when there was one
        (the number is then still the port's)."""
        with self._lock:
            if self._release_pending:
                self._release_pending = False
                return True
        return False

    # ------------------------------------------------------------ a call
    def enter(self, opening: Optional[Opening]) -> bool:
        """Counts one call of a handle of ``opening`` as under way; False (and
        nothing counted) when that opening has ended."""
        self._running.append(None)
        if opening is None or opening is not self.opening:
            self.leave()
            return False
        return True

    def leave(self) -> None:
        """The end of a call that entered."""
        self._running.pop()
        if self._release_pending:
            self._release_if_idle()

    def _release_if_idle(self) -> None:
        """After a call left while a release waits: the number goes back once no
        call is under way."""
        with self._lock:
            release = self._release_pending and not self._running
            if release:
                self._release_pending = False
        if release:
            self._give_back()

    @contextlib.contextmanager
    def held(self, opening: Optional[Opening], function: str, port: int, slave: int,
             device: Optional[str]) -> Iterator[None]:
        """The block as one call of a handle of ``opening``: ``PortError`` when
        that opening ended."""
        if not self.enter(opening):
            raise closed_error(function, port, slave, device)
        try:
            yield
        finally:
            self.leave()

    def _give_back(self) -> None:
        release = self._release()
        if release is not None:
            release()


class DriveGate:
    """One drive handle's way into the library: ``fn(port, slave, *args)``
    through its port's gate, the result code checked."""

    __slots__ = ("_port", "_gate", "opening", "number", "slave")

    def __init__(self, port: "Port", slave: int):
        self._port = port
        self._gate: PortGate = port._gate
        self.opening = self._gate.opening  # the opening this handle belongs to
        self.number: int = port.number
        self.slave = slave

    def call(self, fn, name: str, *args) -> int:
        """``fn(port, slave, *args)``'s result code, if the handle's port is
        still in its opening; else ``PortError``, and nothing is sent."""
        gate = self._gate
        # PortGate.enter and PortGate.leave, written out: this is every call's path.
        running = gate._running
        running.append(None)
        opening = self.opening
        if opening is None or opening is not gate.opening:
            gate.leave()
            raise closed_error(name, self.number, self.slave, self._port.device)
        try:
            return fn(self.number, self.slave, *args)
        finally:
            running.pop()
            if gate._release_pending:
                gate._release_if_idle()

    def do(self, fn, name: str, *args) -> None:
        """``call``, and a result code other than 0 raised as its ZetError
        subclass; the outputs ``args`` point to are filled when it returns."""
        rc = self.call(fn, name, *args)
        if rc != 0:
            raise self._failure(rc, name)

    def read(self, fn, name: str, ctype, *args):
        """The value of ``fn(port, slave, *args, &value)``, ``value`` a ``ctype``."""
        v = ctype()
        rc = self.call(fn, name, *args, byref(v))
        if rc != 0:
            raise self._failure(rc, name)
        return v.value

    def _failure(self, rc: int, name: str):
        """The ZetError of a failed call, with the drive's exception code for a
        refusal where the library keeps it."""
        return error_for(rc, name, self.number, self.slave, self._port.device,
                         self._exception_code(rc))

    def _exception_code(self, rc: int) -> Optional[int]:
        """For RETURN_COMMAND_ERROR on POSIX: the drive's exception code of the
        call that just returned, 0 when the library refused the request unsent;
        None elsewhere, or when the port left this opening meanwhile (a new
        opening starts its codes afresh, so its answer would not be this call's)."""
        if rc != lib.Result.COMMAND_ERROR or not lib.HAS_EXCEPTION_CODE:
            return None
        code = c_uint8()
        gate = self._gate
        if not gate.enter(self.opening):
            return None
        try:
            if lib.ZET_GetLastExceptionCode(self.number, self.slave, byref(code)) != 0:
                return None
        finally:
            gate.leave()
        return code.value
