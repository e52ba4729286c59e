"""A drive's claim, on a fake clock: a move's claim ends on release and after the idle
time, and lasts while kept alive; a jog's claim ends at once on its release. (A jog
whose release was lost ends after its hold and is stopped: test_control.py.)"""

from __future__ import annotations

import pytest

from clocks import FakeClock
from zetmotion.serve.line.bus import Bus
from zetmotion.serve.line.control import CLAIM_IDLE_S, Control, Who
from zetmotion.serve.support.replies import ApiError

KEY = (1, 1)
PAGE = Who("page-aaaaaa", "dashboard page")
OTHER = Who("script-bbbbbb", "a script")


@pytest.fixture
def clock():
    return FakeClock()


def held(control: Control) -> bool:
    try:
        control.check_motion(KEY, OTHER)
    except ApiError as e:
        assert e.status == 409 and "held by dashboard page" in str(e)
        return True
    return False


def test_a_moves_claim_ends_after_the_idle_time(clock):
    control = Control(Bus([]), clock)
    control.take(KEY, PAGE)
    clock.t += CLAIM_IDLE_S - 0.5
    assert held(control)
    clock.t += 1.0
    assert not held(control)
    ended = [e for e in control.events if e["event"] == "claim-ended"]
    assert len(ended) == 1 and "idle" in ended[0]["why"]


def test_keep_alives_and_a_busy_drive_keep_a_moves_claim(clock):
    control = Control(Bus([]), clock)
    control.take(KEY, PAGE)
    for _ in range(3):       # keep-alives from the page that holds it
        clock.t += CLAIM_IDLE_S - 1
        control.keep(KEY, PAGE)
    for _ in range(3):       # the drive is seen moving
        clock.t += CLAIM_IDLE_S - 1
        control.seen(KEY, busy=True)
    clock.t += CLAIM_IDLE_S - 1
    control.keep(KEY, OTHER)  # another client's keep-alive keeps nothing
    control.seen(KEY, busy=False)
    assert held(control)
    clock.t += 2
    assert not held(control)


def test_a_released_jog_claim_ends_at_once(clock):
    control = Control(Bus([]), clock)
    control.take(KEY, PAGE, jog=True)
    assert not control.release(KEY, OTHER)
    assert held(control)
    assert control.release(KEY, PAGE, "jog released")
    assert not held(control)
