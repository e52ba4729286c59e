"""One worker thread per port: every drive call of the server runs there.

The library's calls block, so they never run on the event loop. A port's calls
run one after another on its own thread, in the order they were submitted within
their class, and the classes are served strictly by urgency:

  URGENT   stop and emergency stop: ahead of everything queued on the port
  COMMAND  what a person or a script asked for, in arrival order
  POLL     the live status reads, only when nothing else waits

A stop cancels the commands still queued for its drive, an emergency stop those
queued on its port, so a move queued behind a stop cannot start the drive again
once it has stopped.
"""

from __future__ import annotations

import concurrent.futures
import enum
import heapq
import itertools
import threading
import time
from typing import Any, Callable


class Urgency(enum.IntEnum):
    URGENT = 0
    COMMAND = 1
    POLL = 2


class Cancelled(Exception):
    """A queued call that was dropped before it ran (emergency stop, shutdown)."""


def _fail(future: concurrent.futures.Future, why: str) -> None:
    if not future.done():  # a caller may have cancelled it already
        future.set_exception(Cancelled(why))


class PortWorker:
    """Runs the calls for one port on one thread, by urgency then arrival."""

    def __init__(self, name: str) -> None:
        # _ready guards _queue and _closed; no other lock is taken while holding it.
        self._ready = threading.Condition()
        # (urgency, arrival, key, call, future); key names the drive a call is for.
        self._queue: list[tuple[int, int, Any, Callable[[], Any], concurrent.futures.Future]] = []
        self._order = itertools.count()
        self._closed = False
        # Told of every call that ran: observer(urgency, seconds, error or None) (the metrics).
        self.observer: Callable[[int, float, BaseException | None], None] | None = None
        self._thread = threading.Thread(target=self._run, name=name, daemon=True)
        self._thread.start()

    def submit(self, call: Callable[[], Any], urgency: Urgency = Urgency.COMMAND, key: Any = None,
               cancel: Callable[[Any], bool] | None = None) -> concurrent.futures.Future:
        """Queues call for the drive named by key; the future gets its result or exception.

        cancel, when given, first drops the queued commands whose key it accepts
        (they fail with Cancelled); the live polls stay, they change nothing.
        """
        future: concurrent.futures.Future = concurrent.futures.Future()
        with self._ready:
            if self._closed:
                future.set_exception(Cancelled("the server is shutting down"))
                return future
            if cancel is not None:
                kept = []
                for entry in self._queue:
                    if entry[0] == Urgency.COMMAND and cancel(entry[2]):
                        _fail(entry[4], "cancelled by a stop sent after it")
                    else:
                        kept.append(entry)
                heapq.heapify(kept)
                self._queue = kept
            heapq.heappush(self._queue, (int(urgency), next(self._order), key, call, future))
            self._ready.notify()
        return future

    def pending(self, urgency: Urgency) -> int:
        """How many calls of that urgency wait (the poller uses it to skip a round)."""
        with self._ready:
            return sum(1 for entry in self._queue if entry[0] == urgency)

    def close(self, timeout: float = 5.0) -> None:
        """Drops what is queued, lets the running call finish, ends the thread."""
        with self._ready:
            self._closed = True
            for entry in self._queue:
                _fail(entry[4], "the server is shutting down")
            self._queue.clear()
            self._ready.notify()
        self._thread.join(timeout)

    def _run(self) -> None:
        while True:
            with self._ready:
                while not self._queue and not self._closed:
                    self._ready.wait()
                if self._closed:
                    return
                urgency, _, _, call, future = heapq.heappop(self._queue)
            if not future.set_running_or_notify_cancel():
                continue
            began = time.monotonic()
            failure: BaseException | None = None
            try:
                result = call()
            except BaseException as error:  # handed to the caller, never lost
                failure = error
                future.set_exception(error)
            else:
                future.set_result(result)
            if self.observer is not None:
                try:
                    self.observer(urgency, time.monotonic() - began, failure)
                except Exception:  # counting must never end the thread that serves the stops
                    pass
