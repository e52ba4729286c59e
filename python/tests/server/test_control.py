"""The stop confirmation against model drives, on a fake clock: one that stops dead, one
that decelerates (still moving, slower at each read), one that misses stops, one that
never stops and one that no longer answers; a failed stop kept pending and sent again;
the back-off of a lost line's reopening."""

from __future__ import annotations

import asyncio

import pytest

from clocks import FakeClock
from zetmotion.errors import DisconnectedError, NoResponseError
from zetmotion.serve.line import control as control_module
from zetmotion.serve.line.bus import LOST, Bus, Line
from zetmotion.serve.line.control import SERVER, Control
from zetmotion.serve.line.worker import PortWorker
from zetmotion.status import AxisStatus, Snapshot

MOVING = AxisStatus.SERVO_ON | AxisStatus.MOVING | AxisStatus.VELOCITY_MOVE


class ModelDrive:
    """A drive at 3000 counts/s: how it answers stops is set by the case."""

    def __init__(self, clock, lost_stops=0, decelerate_s=0.0, deaf=False, stubborn=False):
        self.clock = clock
        self.port = None
        self.slave = 1
        self.lost_stops, self.decelerate_s = lost_stops, decelerate_s
        self.deaf, self.stubborn = deaf, stubborn
        self.stops = 0
        self.stopped_at = None

    def stop(self):
        self.stops += 1
        if self.deaf:
            raise NoResponseError("no reply")
        if self.stops > self.lost_stops and not self.stubborn and self.stopped_at is None:
            self.stopped_at = self.clock.now()

    emergency_stop = stop

    def snapshot(self):
        if self.deaf:
            raise NoResponseError("no reply")
        speed = 3000
        if self.stopped_at is not None:
            left = 1 - (self.clock.now() - self.stopped_at) / self.decelerate_s \
                if self.decelerate_s else 0
            speed = max(0, int(3000 * left))
        status = MOVING if speed else AxisStatus.SERVO_ON
        if speed and self.stopped_at is not None:
            status = AxisStatus.SERVO_ON | AxisStatus.MOVING   # decelerating, no longer its move
        return Snapshot(status, 0, 0, 0, speed, 0, 0, 0)


@pytest.fixture
def rules():
    """(control on a fake clock, its clock, a function that puts a model drive on its line)."""
    clock = FakeClock()
    line = Line(1, None, 0, worker=PortWorker("model port"))
    control = Control(Bus([line]), clock)

    def with_drive(**model):
        drive = line.drives[1] = ModelDrive(clock, **model)
        return drive
    try:
        yield control, clock, with_drive
    finally:
        line.worker.close()


CASES = [   # (model, outcome, stops sent (least, most), fake seconds it took (least, most))
    ("stops dead", dict(), "standing", (1, 1), (0.0, 0.0)),
    ("decelerates over 0.3 s", dict(decelerate_s=0.3), "standing", (1, 2), (0.3, 0.35)),
    ("misses two stops", dict(lost_stops=2), "standing", (3, 3), (0.01, 0.05)),
    ("never stops", dict(stubborn=True), "failed", (5, 10**6), (3.0, 3.1)),
    ("no longer answers", dict(deaf=True), "failed", (2, 10**6), (3.0, 3.1)),
]


@pytest.mark.parametrize("what, model, outcome, sent, seconds", CASES, ids=[c[0] for c in CASES])
def test_a_stop_is_sent_until_the_drive_is_seen_taking_it(rules, what, model, outcome, sent,
                                                         seconds):
    control, clock, with_drive = rules
    drive = with_drive(**model)
    began = clock.now()
    result = asyncio.run(control.stop(1, 1, SERVER, "test"))
    took = clock.now() - began
    assert result["outcome"] == outcome, result
    assert sent[0] <= result["sent"] <= sent[1] and result["sent"] == drive.stops
    assert seconds[0] - 1e-6 <= took <= seconds[1] + 1e-6, took
    if outcome == "failed":
        assert ("keeps moving" if model.get("stubborn") else "lost") in result["message"]
    # A failed stop stays pending (sent again when the drive answers) and is an alarm.
    failed = outcome == "failed"
    assert [e["event"] for e in control.events] == ["stop"] + ["stop-alarm"] * failed
    assert (1, 1) in control.pending if failed else not control.pending
    assert len(control.alarms) == failed


def test_a_pending_stop_is_tried_again_until_the_drive_answers_and_stands(rules):
    control, clock, with_drive = rules
    drive = with_drive(deaf=True)
    line = control.bus.lines[1]

    async def go():
        assert not (await control.stop(1, 1, SERVER, "test", emergency=True))["ok"]
        entry = control.pending[(1, 1)]
        tries = []
        while len(tries) < 3:   # silent: each try is one stop, the next PENDING_RETRY_S later
            await clock.sleep(entry["next"] - clock.now())
            tries.append(clock.now())
            await control._try_again(line, 1, entry)
            assert (1, 1) in control.pending and entry["next"] > clock.now()
        drive.deaf = False
        answered = clock.now()
        await clock.sleep(entry["next"] - clock.now())
        await control._try_again(line, 1, entry)
        return tries, clock.now() - answered

    tries, took = asyncio.run(go())
    gaps = [round(b - a, 6) for a, b in zip(tries, tries[1:])]
    assert gaps == [control_module.PENDING_RETRY_S] * 2
    assert not control.pending and took <= control_module.PENDING_RETRY_S + 0.05
    again = [e for e in control.events if e["event"] == "stop" and e.get("again")]
    assert again[-1]["ok"] and again[-1]["kind"] == "emergency stop"
    alarm = next(iter(control.alarms.values()))
    assert alarm["pending"] is False and alarm["standing_since"]   # stays until acknowledged
    control.acknowledge(alarm["id"], SERVER)
    assert not control.alarms and control.events[-1]["event"] == "stop-alarm-acknowledged"


def test_a_lost_line_is_tried_with_a_back_off(rules, monkeypatch):
    control, clock, with_drive = rules
    with_drive()
    line = control.bus.lines[1]
    line.state = LOST
    tried = []

    def reopen(spaced=True):   # the device stays missing
        line.reopens += 1
        tried.append(clock.now())
        return False
    monkeypatch.setattr(line, "reopen", reopen)

    async def go():
        for _ in range(8):
            await control._reopen(line)
            await clock.sleep(control._reopen_due[1] - clock.now())
        with pytest.raises(DisconnectedError):   # a poll does not try the line
            await line.run(lambda: None, control_module.Urgency.POLL)
        with pytest.raises(DisconnectedError):   # a command does, and says it is lost
            await line.run(lambda: None, control_module.Urgency.COMMAND)

    asyncio.run(go())
    gaps = [round(b - a, 6) for a, b in zip(tried, tried[1:])]
    assert gaps[:7] == [0.05, 0.1, 0.2, 0.4, 0.8, 1.0, 1.0]
    assert len(tried) == 9


# ---------------------------------------------------------------- claims of motions that run on
STEP = 0.05
SCRIPT = control_module.Who("script-a", "script a")
HOLD_CASES = [   # (case, runs until stopped (or "jog"), kept by ("keep", "seen" or None), seconds,
                 #  stopped, claim left)
    ("velocity move not kept alive", True, None, control_module.HOLD_S + STEP, True, False),
    ("velocity move just inside its hold", True, None, control_module.HOLD_S - STEP, False, True),
    ("jog whose release was lost", "jog", None, control_module.HOLD_S + STEP, True, False),
    ("velocity move kept alive", True, "keep", 10 * control_module.HOLD_S, False, True),
    ("velocity move its status shows busy", True, "seen", control_module.HOLD_S + STEP, True,
     False),
    ("positional move past the hold", False, None, control_module.HOLD_S + STEP, False, True),
    ("positional move busy past the idle time", False, "seen", control_module.CLAIM_IDLE_S + 1,
     False, True),
    ("positional move idle past the idle time", False, None, control_module.CLAIM_IDLE_S + STEP,
     False, False),
]


@pytest.mark.parametrize("case, runs, kept_by, seconds, stopped, left", HOLD_CASES,
                         ids=[c[0] for c in HOLD_CASES])
def test_a_claim_not_kept_alive_stops_what_runs_under_it(rules, case, runs, kept_by, seconds,
                                                         stopped, left):
    control, clock, with_drive = rules
    drive = with_drive()
    who = SCRIPT

    async def go():
        control.take((1, 1), who, jog=runs == "jog", runs=runs is True)
        end = clock.now() + seconds
        while clock.now() < end - 1e-9:
            clock.t = min(end, clock.t + STEP)
            if kept_by == "keep":
                assert control.keep_all(who) == [[1, 1]]
            elif kept_by == "seen":
                control.seen((1, 1), busy=True)
            control.expire_all()
        await asyncio.gather(*control._tasks)

    asyncio.run(go())
    assert (drive.stops > 0) == stopped and ((1, 1) in control.claims) == left
    if stopped:
        ended = next(e for e in control.events if e["event"] == "claim-ended")
        stop = next(e for e in control.events if e["event"] == "stop")
        assert ended["why"] == f"not kept alive for {control_module.HOLD_S:g} s"
        assert stop["ok"] and stop["by"] == "the server" and "script a" in stop["reason"]


def test_a_velocity_move_whose_claim_ended_is_stopped_again_until_it_stands(rules):
    control, clock, with_drive = rules
    drive = with_drive(deaf=True)
    who = SCRIPT

    async def go():
        control.take((1, 1), who, runs=True)
        clock.t += control.hold_s + STEP
        control.expire_all()
        with pytest.raises(control_module.ApiError, match="being stopped"):
            control.check_motion((1, 1), who)   # no new motion while its stop runs
        await asyncio.gather(*control._tasks)

    asyncio.run(go())
    assert (1, 1) in control.pending and control.pending[(1, 1)]["by"] == "the server"
    assert not control._ending and drive.stops >= 2


def test_a_confirmed_stop_ends_what_a_claim_keeps_alive(rules):
    control, clock, with_drive = rules
    with_drive()
    who = SCRIPT

    async def go():
        control.take((1, 1), who, runs=True)
        assert control.keep_all(who) == [[1, 1]]
        assert (await control.stop(1, 1, SERVER, "test"))["ok"]
        return control.keep_all(who)

    assert asyncio.run(go()) == [] and (1, 1) in control.claims   # held, nothing runs under it


def test_a_claim_that_ends_beside_a_pending_stop_leaves_the_drive_to_it(rules):
    control, clock, with_drive = rules
    drive = with_drive(deaf=True)
    who = SCRIPT

    async def go():
        control.take((1, 1), who, runs=True)
        assert not (await control.stop(1, 1, SERVER, "test"))["ok"]   # pending now
        sent = drive.stops
        clock.t += control.hold_s + STEP
        control.expire_all()
        return sent, list(control._tasks)

    sent, started = asyncio.run(go())
    assert (1, 1) not in control.claims and not started and drive.stops == sent
