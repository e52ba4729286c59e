"""The stop confirmation against model drives: one that stops dead, one that decelerates
(still moving, slower at each read), one that misses stops, one that never stops and one
that no longer answers."""

from __future__ import annotations

import asyncio
import time

import pytest

from zetmotion.errors import NoResponseError
from zetmotion.serve import control as control_module
from zetmotion.serve.bus import Bus, Line
from zetmotion.serve.control import SERVER, Control
from zetmotion.serve.worker import PortWorker
from zetmotion.status import AxisStatus, Snapshot

MOVING = AxisStatus.SERVO_ON | AxisStatus.MOVING | AxisStatus.VELOCITY_MOVE


class ModelDrive:
    """A drive at 3000 counts/s: how it answers stops is set by the case."""

    def __init__(self, lost_stops=0, decelerate_s=0.0, deaf=False, stubborn=False):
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
            self.stopped_at = time.monotonic()

    emergency_stop = stop

    def snapshot(self):
        if self.deaf:
            raise NoResponseError("no reply")
        speed = 3000
        if self.stopped_at is not None:
            left = 1 - (time.monotonic() - self.stopped_at) / self.decelerate_s \
                if self.decelerate_s else 0
            speed = max(0, int(3000 * left))
        status = MOVING if speed else AxisStatus.SERVO_ON
        if speed and self.stopped_at is not None:
            status = AxisStatus.SERVO_ON | AxisStatus.MOVING   # decelerating, no longer its move
        return Snapshot(status, 0, 0, 0, speed, 0, 0, 0)


CASES = [
    ("stops dead", dict(), "standing", (1, 1)),
    ("decelerates over 0.3 s", dict(decelerate_s=0.3), "standing", (1, 2)),
    ("misses two stops", dict(lost_stops=2), "standing", (3, 3)),
    ("never stops", dict(stubborn=True), "failed", (5, 10**6)),
    ("no longer answers", dict(deaf=True), "failed", (2, 10**6)),
]


@pytest.mark.parametrize("what, model, outcome, sent", CASES, ids=[c[0] for c in CASES])
def test_a_stop_is_sent_until_the_drive_is_seen_taking_it(monkeypatch, what, model, outcome,
                                                         sent):
    monkeypatch.setattr(control_module, "KEEPS_MOVING_S", 0.3)
    monkeypatch.setattr(control_module, "LOST_AFTER_S", 0.3)
    drive = ModelDrive(**model)
    line = Line(1, None, 0, drives={1: drive}, worker=PortWorker("model port"))
    control = Control(Bus([line]))
    try:
        result = asyncio.run(control.stop(1, 1, SERVER, "test"))
    finally:
        line.worker.close()
    assert result["outcome"] == outcome, result
    assert sent[0] <= result["sent"] <= sent[1] and result["sent"] == drive.stops
    if outcome == "failed":
        assert ("keeps moving" if model.get("stubborn") else "lost") in result["message"]
    # A failed stop stays pending (sent again when the drive answers) and is an alarm.
    failed = outcome == "failed"
    assert [e["event"] for e in control.events] == ["stop"] + ["stop-alarm"] * failed
    assert (1, 1) in control.pending if failed else not control.pending
    assert len(control.alarms) == failed
