"""A drive's claim, on a fake clock: it ends on release, after the idle time and when
kept alive it lasts, whatever took it (a move or a jog whose release was lost)."""

from __future__ import annotations

import pytest

from zetmotion.serve import control as control_module
from zetmotion.serve.control import CLAIM_IDLE_S, Control, Who
from zetmotion.serve.replies import ApiError

KEY = (1, 1)
PAGE = Who("page-aaaaaa", "dashboard page")
OTHER = Who("script-bbbbbb", "a script")


class FakeClock:
    def __init__(self) -> None:
        self.now = 1000.0

    def __call__(self) -> float:
        return self.now


@pytest.fixture
def clock(monkeypatch):
    fake = FakeClock()
    monkeypatch.setattr(control_module.time, "monotonic", fake)
    return fake


def held(control: Control) -> bool:
    try:
        control.check_motion(KEY, OTHER)
    except ApiError as e:
        assert e.status == 409 and "held by dashboard page" in str(e)
        return True
    return False


@pytest.mark.parametrize("jog", [False, True], ids=["move", "jog"])
def test_a_claim_ends_after_the_idle_time_whatever_took_it(clock, jog):
    control = Control(bus=None)
    control.take(KEY, PAGE, jog=jog)
    clock.now += CLAIM_IDLE_S - 0.5
    assert held(control)
    clock.now += 1.0
    assert not held(control)
    ended = [e for e in control.events if e["event"] == "claim-ended"]
    assert len(ended) == 1 and "idle" in ended[0]["why"]


@pytest.mark.parametrize("jog", [False, True], ids=["move", "jog"])
def test_keep_alives_and_a_busy_drive_keep_a_claim(clock, jog):
    control = Control(bus=None)
    control.take(KEY, PAGE, jog=jog)
    for _ in range(3):       # keep-alives from the page that holds it
        clock.now += CLAIM_IDLE_S - 1
        control.keep(KEY, PAGE)
    for _ in range(3):       # the drive is seen moving
        clock.now += CLAIM_IDLE_S - 1
        control.seen(KEY, busy=True)
    clock.now += CLAIM_IDLE_S - 1
    control.keep(KEY, OTHER)  # another client's keep-alive keeps nothing
    control.seen(KEY, busy=False)
    assert held(control)
    clock.now += 2
    assert not held(control)


def test_a_released_jog_claim_ends_at_once(clock):
    control = Control(bus=None)
    control.take(KEY, PAGE, jog=True)
    assert not control.release(KEY, OTHER)
    assert held(control)
    assert control.release(KEY, PAGE, "jog released")
    assert not held(control)
