"""The time the server runs on: the monotonic clock and the event loop's waits,
given to the rules of motion (control.Control), the live poller (live.Live), the
MQTT face's rate and the ports' workers, so that their tests run on a fake clock
instead of sleeps."""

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

    async def wait_all(self, futures: list, timeout: float) -> None:
        """Until every future is done or timeout seconds passed."""
        await asyncio.wait(futures, timeout=timeout)
