"""What a drive offers, local (``Drive``) or held by a server (``RemoteDrive``),
written once: the waits, the traces of a move, and the stops that follow a wait
the program stopped making.

A subclass gives the drive's calls (``snapshot``, ``stop``, ``alarm``, the
moves ...); this class builds on them. Both check every argument with
``zetmotion.checks`` before anything is sent.

Stops. A wait (``wait_idle``, ``wait_in_position``) or ``trace_move`` that ends
by an exception (its time ran out, Ctrl-C, an exception from anywhere) tells the
drive it was about to stop (``ZET_MoveStop``), repeats that until the drive is
seen standing, the port fails or ``STOP_TIMEOUT`` seconds pass, then lets the
exception go on; a stop that failed is said in a note on it.

Time. On a port of a ``SimulatedBus(sim_time=True)`` the waits and the stops
run on the bus's simulated time: where they would sleep they advance it, so a
wait of 10 s of motion is over in a moment and ends the same every run; their
timeouts are simulated seconds. Anywhere else they run on the monotonic clock.
"""
from __future__ import annotations

import contextlib
from typing import TYPE_CHECKING, Any, Iterable, Iterator

from . import checks
from . import clock as _clock
from .errors import (DisconnectedError, DriveAlarmError, PortError, ServerUnreachableError,
                     WaitTimeout, ZetError, where)
from .status import AxisStatus, Snapshot, alarm_text

if TYPE_CHECKING:
    from .trace import Trace

POSITIVE = checks.DIRECTION_POSITIVE
NEGATIVE = checks.DIRECTION_NEGATIVE

STOP_TIMEOUT = 5.0      # longest time spent stopping a drive after an interrupted wait
STOP_REPEAT = 0.25      # the stop is sent again this often while the drive still moves
STOP_POLL = 0.02
STOP_FAILURES = 3       # transport failures in a row that end the attempt


class DriveBase:
    """The interface every drive offers. ``port.number``, ``port.device`` and
    ``slave`` name it."""

    slave: int
    port: Any

    # ------------------------------------------------------------ given by a subclass
    def snapshot(self) -> Snapshot:
        raise NotImplementedError

    def stop(self) -> None:
        raise NotImplementedError

    @property
    def alarm(self) -> int:
        raise NotImplementedError

    def servo(self, on: bool) -> None:
        raise NotImplementedError

    def _note_moved(self) -> None:
        """Remembers that this drive was told to move (for the end of a with-block)."""

    def _trace_move(self, kind: str, args: tuple, period_ms: float, signals, timeout: float,
                    after: float) -> "Trace":
        raise NotImplementedError

    # ------------------------------------------------------------ shared
    def _where(self) -> str:
        return where(self.port.number, self.slave, self.port.device)

    @property
    def alarm_text(self) -> str:
        """The alarm as text: 'none', 'servo off (motion refused)', 'alarm N'."""
        return alarm_text(self.alarm)

    def servo_on(self) -> None:
        """Servo on (``ZET_ServoEnable``). A drive in alarm refuses: the error
        names the alarm and says to call ``reset_alarm()`` first."""
        self.servo(True)

    def servo_off(self) -> None:
        """Servo off (``ZET_ServoEnable``)."""
        self.servo(False)

    def alarm_error(self, function: str) -> DriveAlarmError:
        """The exception for a drive found in alarm during ``function`` (reads the alarm type)."""
        alarm = self.alarm
        return DriveAlarmError(f"{self._where()}: the drive is in alarm: {alarm_text(alarm)}",
                               alarm=alarm, function=function, port=self.port.number,
                               slave=self.slave, device=self.port.device)

    # ------------------------------------------------------------ stops
    def stop_until_standing(self, timeout: float = STOP_TIMEOUT) -> bool:
        """Sends ``ZET_MoveStop`` and repeats it until the drive is seen standing
        (no motion bit set); True then. False when ``timeout`` seconds passed or
        the port failed first. Raises nothing, so it can run while an exception
        is on its way (a second Ctrl-C meanwhile is held back until it ends)."""
        timeout = checks.seconds(timeout, "timeout", checks.WAIT_MAX)
        clock = _clock.of(self)
        deadline = clock.now() + timeout
        last_stop = None
        failures = 0
        while True:
            try:
                now = clock.now()
                if last_stop is None or now - last_stop >= STOP_REPEAT:
                    last_stop = now
                    self.stop()
                if not self.snapshot().busy:
                    return True
                failures = 0
            except KeyboardInterrupt:
                pass  # the first one is being handled already
            except (PortError, DisconnectedError, ServerUnreachableError):
                return False  # the port is gone: nothing more reaches the drive
            except ZetError:
                failures += 1
                if failures >= STOP_FAILURES:
                    return False
            if clock.now() >= deadline:
                return False
            try:
                clock.sleep(STOP_POLL)  # on simulated time: the stop's motion runs on
            except KeyboardInterrupt:
                pass
            except Exception:
                return False  # a simulated bus that cannot run its time on: nothing will stand

    @contextlib.contextmanager
    def _stopped_on_error(self) -> Iterator[None]:
        """Runs the block; if it ends by an exception, stops the drive first."""
        try:
            yield
        except BaseException as e:
            standing = self.stop_until_standing()
            if standing:
                note = f"{self._where()}: the drive was stopped"
            elif isinstance(e, PortError):
                note = f"{self._where()}: no stop could be sent: the port is not open"
            else:
                note = (f"{self._where()}: THE STOP FAILED: the drive was not seen standing "
                        f"after ZET_MoveStop (tried for up to {STOP_TIMEOUT:g} s)")
            if isinstance(e, ZetError):
                e.stopped = standing  # type: ignore[attr-defined]
            if hasattr(e, "add_note"):
                e.add_note(note)
            elif not standing:
                e.args = tuple(e.args) + (note,)
            raise

    # ------------------------------------------------------------ waits
    def wait_idle(self, timeout: float, poll: float = 0.01, settle: float = 0.2) -> Snapshot:
        """Polls until no motion is under way and returns the last snapshot. A
        drive never seen busy counts as idle once it stayed so for ``settle``
        seconds (a motion that ended before the first poll). When ``timeout``
        seconds run out the drive is stopped and ``WaitTimeout`` is raised; an
        alarm raises ``DriveAlarmError``. Whatever ends the wait early (Ctrl-C,
        an exception) stops the drive first."""
        return self._wait(timeout, poll, settle, need_in_position=False, what="idle")

    def wait_in_position(self, timeout: float, poll: float = 0.01, settle: float = 0.2) -> Snapshot:
        """Like ``wait_idle``, and also waits for the in-position flag."""
        return self._wait(timeout, poll, settle, need_in_position=True, what="in position")

    def _wait(self, timeout: float, poll: float, settle: float, need_in_position: bool,
              what: str) -> Snapshot:
        timeout = checks.seconds(timeout, "timeout", checks.WAIT_MAX, zero=True)
        poll = checks.seconds(poll, "poll", 60.0)
        settle = checks.seconds(settle, "settle", 60.0, zero=True)
        clock = _clock.of(self)
        with self._stopped_on_error():
            start = clock.now()
            deadline = start + timeout
            seen_busy = False
            while True:
                snap = self.snapshot()
                now = clock.now()
                if snap.status & AxisStatus.ALARM:
                    raise self.alarm_error("wait " + what)
                if snap.busy:
                    seen_busy = True
                elif (not need_in_position or snap.in_position) and (seen_busy or now - start >= settle):
                    return snap
                if now >= deadline:
                    raise WaitTimeout(f"{self._where()}: not {what} after {timeout:g} s (at "
                                      f"{snap.actual_pos}, status {snap.status.names()}); "
                                      "the drive was told to stop",
                                      function="wait " + what, port=self.port.number,
                                      slave=self.slave, device=self.port.device)
                # On simulated time this runs the motion on by as much.
                clock.sleep(min(poll, max(0.0, deadline - now)))

    # ------------------------------------------------------------ traces
    def trace_move(self, kind: str, *args: Any, period_ms: float = 5, signals=None,
                   timeout: float = 60.0, after: float = 0.1) -> "Trace":
        """Starts a move and samples it until it ends plus ``after`` seconds,
        marking its start and end: ``kind`` 'abs' (position, velocity), 'inc'
        (distance, velocity), 'limit' (velocity, direction), 'home', or 'table'
        (item). A move still running after ``timeout`` is stopped and
        ``WaitTimeout`` raised; an alarm raises ``DriveAlarmError``; both carry
        the trace so far as ``.trace``. Any exception (Ctrl-C too) stops the
        drive first."""
        kind, checked = checks.move(kind, args)
        period_ms = checks.period_ms(period_ms)
        timeout = checks.seconds(timeout, "timeout", checks.TRACE_MAX)
        after = checks.seconds(after, "after", checks.TRACE_MAX, zero=True)
        with self._stopped_on_error():
            return self._trace_move(kind, checked, period_ms, signals, timeout, after)


def stop_moving(drives: Iterable[DriveBase]) -> None:
    """Stops each of ``drives`` that is still moving (the end of a with-block
    left by an exception); never raises."""
    for d in drives:
        try:
            if not d.snapshot().busy:
                continue
        except BaseException:
            pass  # unknown: stop it anyway
        d.stop_until_standing()

