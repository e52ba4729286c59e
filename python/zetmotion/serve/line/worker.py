"""One worker thread per port: every drive call of the server runs there.

The library's calls block, so they never run on the event loop. A port's calls
run one after another on its own thread, in the order they were submitted within
their class, and the classes are served by urgency:

  URGENT   stops, emergency stops and the status reads that confirm them:
           ahead of everything queued on the port
  COMMAND  what a person or a script asked for, in arrival order
  POLL     the live status reads: after the commands, except that a poll that
           has waited past its due time goes ahead of them, so scripts reading
           in a tight loop cannot starve the live view

A stop cancels the motion commands still queued for its drive, an emergency stop
those queued on its port, so a move queued behind a stop cannot start the drive
again once it has stopped; reads and settings queued beside them still run.
One client may have at most MAX_QUEUED_PER_OWNER commands waiting on a port.
"""

from __future__ import annotations

import concurrent.futures
import enum
import itertools
import threading
from dataclasses import dataclass
from typing import Any, Callable

from .clock import Clock

MAX_QUEUED_PER_OWNER = 16


class Urgency(enum.IntEnum):
    URGENT = 0
    COMMAND = 1
    POLL = 2


class Cancelled(Exception):
    """A queued call that was dropped before it ran (stop, emergency stop, shutdown)."""


class Busy(Exception):
    """A client has too many commands waiting on the port already."""


def _fail(future: concurrent.futures.Future, why: str) -> None:
    if not future.done():  # a caller may have cancelled it already
        future.set_exception(Cancelled(why))


@dataclass
class _Entry:
    urgency: int
    arrival: int
    key: Any                        # names the drive the call is for
    call: Callable[[], Any]
    future: concurrent.futures.Future
    motion: bool = False            # cancelled by a stop while queued
    owner: Any = None               # who asked (bounded per port)
    due: float = float("inf")       # a poll past this time (the worker's clock) goes before commands
    queued: float = 0.0


class PortWorker:
    """Runs the calls for one port on one thread, by urgency then arrival."""

    def __init__(self, name: str, clock: Clock | None = None) -> None:
        self.clock = clock or Clock()   # the polls' due times and the calls' durations
        # _ready guards _queue and _closed; no other lock is taken while holding it.
        self._ready = threading.Condition()
        self._queue: list[_Entry] = []
        self._order = itertools.count()
        self._closed = False
        # Told of every call that ran: observer(urgency, seconds, error or None) (the metrics).
        self.observer: Callable[[int, float, BaseException | None], None] | None = None
        self._thread = threading.Thread(target=self._run, name=name, daemon=True)
        self._thread.start()

    def submit(self, call: Callable[[], Any], urgency: Urgency = Urgency.COMMAND, key: Any = None,
               cancel: Callable[[Any], bool] | None = None, *, motion: bool = False,
               owner: Any = None, due_in: float | None = None) -> concurrent.futures.Future:
        """Queues call for the drive named by key; the future gets its result or exception.

        cancel, when given, first drops the queued motion commands whose key it
        accepts (they fail with Cancelled). motion marks this call as one that a
        later stop cancels. owner bounds what one client may queue (Busy past
        it). due_in, for a poll: seconds after which it goes ahead of commands.
        """
        future: concurrent.futures.Future = concurrent.futures.Future()
        with self._ready:
            if self._closed:
                future.set_exception(Cancelled("the server is shutting down"))
                return future
            if cancel is not None:
                kept = []
                for entry in self._queue:
                    if entry.motion and cancel(entry.key):
                        _fail(entry.future, "cancelled by a stop sent after it")
                    else:
                        kept.append(entry)
                self._queue = kept
            if owner is not None and urgency == Urgency.COMMAND and \
                    sum(1 for e in self._queue if e.owner == owner) >= MAX_QUEUED_PER_OWNER:
                future.set_exception(Busy(f"{MAX_QUEUED_PER_OWNER} requests of this client wait "
                                          f"on the port already; wait for their answers"))
                return future
            entry = _Entry(int(urgency), next(self._order), key, call, future, motion, owner,
                           queued=self.clock.now())
            if due_in is not None:
                entry.due = entry.queued + due_in
            self._queue.append(entry)
            self._ready.notify()
        return future

    def pending(self, urgency: Urgency) -> int:
        """How many calls of that urgency wait."""
        with self._ready:
            return sum(1 for entry in self._queue if entry.urgency == urgency)

    def close(self, timeout: float = 5.0) -> None:
        """Drops what is queued, lets the running call finish, ends the thread."""
        with self._ready:
            self._closed = True
            for entry in self._queue:
                _fail(entry.future, "the server is shutting down")
            self._queue.clear()
            self._ready.notify()
        self._thread.join(timeout)

    def _next(self) -> _Entry:
        """The entry to run: urgent first, then an overdue poll, then by class and arrival."""
        now = self.clock.now()

        def rank(e: _Entry) -> tuple:
            urgency = e.urgency
            if urgency == Urgency.POLL and e.due <= now:
                urgency = Urgency.URGENT + 0.5   # owed: after stops, before commands
            return (urgency, e.arrival)

        best = min(self._queue, key=rank)
        self._queue.remove(best)
        return best

    def _run(self) -> None:
        while True:
            with self._ready:
                while not self._queue and not self._closed:
                    self._ready.wait()
                if self._closed:
                    return
                entry = self._next()
            if not entry.future.set_running_or_notify_cancel():
                continue
            began = self.clock.now()
            failure: BaseException | None = None
            try:
                result = entry.call()
            except BaseException as error:  # handed to the caller, never lost
                failure = error
                entry.future.set_exception(error)
            else:
                entry.future.set_result(result)
            if self.observer is not None:
                try:
                    self.observer(entry.urgency, self.clock.now() - began, failure)
                except Exception:  # counting must never end the thread that serves the stops
                    pass
