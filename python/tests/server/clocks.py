"""Clocks for the server's tests, in place of serve/line/clock.py's real one.

FakeClock: time that passes only when the code under test waits (each sleep or
wait moves it on at once), or when the test moves it; for the rules and the
faces without a line.

SteppedClock: real time that a test can move on at once (advance): the rules,
the live poller and the ports' workers of a server on a simulator see that much
time pass without the test waiting it out, and what waits wakes up to look.
"""

from __future__ import annotations

import asyncio
import time

from zetmotion.serve.line.clock import Clock


class FakeClock:
    """Time that passes only when the code waits (each wait moves it on at once) or the
    test adds to t."""

    def __init__(self) -> None:
        self.t = 1000.0

    def now(self) -> float:
        return self.t

    async def sleep(self, seconds: float) -> None:
        self.t += seconds
        await asyncio.sleep(0)

    async def wait(self, event: asyncio.Event, timeout: float) -> None:
        if not event.is_set():
            self.t += timeout
        await asyncio.sleep(0)

    async def wait_all(self, futures: list, timeout: float) -> None:
        if not all(f.done() for f in futures):
            self.t += timeout
        await asyncio.sleep(0)


class SteppedClock(Clock):
    """The monotonic clock plus what the test added with advance()."""

    def __init__(self) -> None:
        self.offset = 0.0
        self._waits: set[asyncio.Event] = set()   # told when the clock is moved on

    def now(self) -> float:
        return time.monotonic() + self.offset

    def advance(self, seconds: float) -> None:
        """seconds pass at once (call it on the server's event loop's thread)."""
        self.offset += seconds
        for moved in list(self._waits):
            moved.set()

    async def _until(self, ready, seconds: float, *also: asyncio.Future) -> None:
        """Until ready(), one of also is done, or seconds passed on this clock."""
        end = self.now() + seconds
        while not ready() and not any(f.done() for f in also) and (left := end - self.now()) > 0:
            moved = asyncio.Event()
            self._waits.add(moved)
            woken = asyncio.ensure_future(moved.wait())
            try:
                await asyncio.wait([woken, *also], timeout=left,
                                   return_when=asyncio.FIRST_COMPLETED)
            finally:
                self._waits.discard(moved)
                woken.cancel()

    async def sleep(self, seconds: float) -> None:
        await self._until(lambda: False, seconds)
        await asyncio.sleep(0)

    async def wait(self, event: asyncio.Event, timeout: float) -> None:
        waiter = asyncio.ensure_future(event.wait())
        try:
            await self._until(event.is_set, timeout, waiter)
        finally:
            waiter.cancel()

    async def wait_all(self, futures: list, timeout: float) -> None:
        # asyncio.wait, cancelled at the end, leaves the futures themselves alone.
        waiter = asyncio.ensure_future(asyncio.wait(futures))
        try:
            await self._until(lambda: all(f.done() for f in futures), timeout, waiter)
        finally:
            waiter.cancel()
