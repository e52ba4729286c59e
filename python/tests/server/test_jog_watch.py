"""The jogs' keep-alive watch on a fake clock: a page silent for longer than the
time-out has its jog stopped, also when the server's own loop was held up; a
keep-alive the loop had not handled yet when it looked late is not missing."""

from __future__ import annotations

import asyncio
from types import SimpleNamespace

from clocks import FakeClock
from zetmotion.serve.faces import pages
from zetmotion.serve.faces.pages import Jog, Pages


class Control:
    def __init__(self, clock) -> None:
        self.clock = clock

    def listen(self, _) -> None:
        pass

    def expire_all(self) -> None:
        pass


class Page:
    def __init__(self, now: float) -> None:
        self.jog = Jog(None, 1, None, now)


class Watched(Pages):
    """The watch alone: the stops it orders are recorded with their clock time."""

    def __init__(self, clock) -> None:
        super().__init__(SimpleNamespace(bus=None, control=Control(clock), clock=clock))
        self.stops: list[tuple[float, str]] = []

    def _error(self, client, text) -> None:
        pass

    async def _end_jog(self, client, reason) -> None:
        if client.jog:
            self.stops.append((self.clock.now(), reason))
        client.jog = None
        self.clients.discard(client)


def run(stall: float, beat_after_stall: bool):
    """The watch looks once, the loop is then held up for stall seconds, and
    (beat_after_stall) a keep-alive that came meanwhile is handled after the
    watch's late look; then the page is silent. Returns the last keep-alive's
    time and the stops."""
    async def go():
        clock = FakeClock()
        watch = Watched(clock)
        page = Page(clock.now())
        watch.clients.add(page)
        task = asyncio.ensure_future(watch._watch_jogs())
        await asyncio.sleep(0)       # the first look; the watch sleeps
        clock.t += stall             # the loop held up
        await asyncio.sleep(0)       # the watch looks late
        beat = page.jog.last_beat
        if beat_after_stall:
            beat = page.jog.last_beat = clock.now()   # the keep-alive is handled
        for _ in range(100):
            if not watch.clients:
                break
            await asyncio.sleep(0)
        task.cancel()
        return beat, watch.stops
    return asyncio.run(go())


def test_a_keep_alive_pending_while_the_loop_was_held_up_keeps_the_jog():
    beat, stops = run(stall=0.5, beat_after_stall=True)
    # then the page is silent: stopped within the time-out and a look or two
    assert len(stops) == 1 and stops[0][1] == "keep-alives stopped"
    assert pages.JOG_TIMEOUT_S < stops[0][0] - beat <= \
        pages.JOG_TIMEOUT_S + 3 * pages.WATCH_PERIOD_S


def test_a_page_silent_through_a_held_up_loop_is_stopped_at_the_next_look():
    beat, stops = run(stall=0.5, beat_after_stall=False)
    assert len(stops) == 1 and stops[0][1] == "keep-alives stopped"
    assert stops[0][0] - beat <= 0.5 + 3 * pages.WATCH_PERIOD_S


def test_a_page_silent_on_a_loop_on_time_is_stopped_within_the_time_out():
    beat, stops = run(stall=0.0, beat_after_stall=False)
    assert len(stops) == 1 and stops[0][1] == "keep-alives stopped"
    assert pages.JOG_TIMEOUT_S < stops[0][0] - beat <= \
        pages.JOG_TIMEOUT_S + 2 * pages.WATCH_PERIOD_S
