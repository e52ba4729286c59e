"""The time the server's rules of motion run on (control.Control): the monotonic
clock and the event loop's waits, given to the rules so that their tests run on a
fake clock instead of sleeps."""

from __future__ import annotations

import asyncio
import time


class Clock:
    """The real time: now() in monotonic seconds, and the loop's waits."""

    def now(self) -> float:
        return time.monotonic()

    async def sleep(self, seconds: float) -> None:
        await asyncio.sleep(seconds)

    async def wait(self, event: asyncio.Event, timeout: float) -> None:
        """Until event is set or timeout seconds passed."""
        try:
            await asyncio.wait_for(event.wait(), timeout)
        except asyncio.TimeoutError:
            pass
