"""The scope's capture on synthetic samples, no line: which edge fires the trigger, what
the capture holds around it, the figures of a move, and the settings a request may ask."""

from __future__ import annotations

import asyncio
import threading
import time
from types import SimpleNamespace

import pytest

from zetmotion.serve.line.bus import Line
from zetmotion.serve.support.replies import ApiError
from zetmotion.serve.faces.scope import Recorder, Settings, measure, min_period_ms, sample_of, settings_of
from zetmotion.serve.faces.scope_api import DriveScope
from zetmotion.serve.line.worker import PortWorker, Urgency
from zetmotion.status import AxisStatus

PERIOD = 0.005


def snap(cmd=0, act=None, status=0, inputs=0, outputs=0):
    act = cmd if act is None else act
    return SimpleNamespace(status=status, command_pos=cmd, actual_pos=act, position_error=cmd - act,
                           velocity=0, inputs=inputs, outputs=outputs)


def samples(snaps, period=PERIOD):
    out, before = [], None
    for i, s in enumerate(snaps):
        before = sample_of(i * period, s, before)
        out.append(before)
    return out


def run(settings, snaps, force_at=None):
    """(index of the triggering sample or None, the capture or None)."""
    r = Recorder(settings)
    for i, s in enumerate(samples(snaps)):
        if i == force_at:
            r.force()
        capture = r.feed(s)
        if r.how and not r.after[1:]:
            fired = i
        if capture:
            return fired, capture
    return (fired if r.how else None), None


MOVING, ALARM = int(AxisStatus.MOVING), int(AxisStatus.ALARM)
HOMING = int(AxisStatus.ORIGIN_SEARCH)
ramp = [snap(cmd=v) for v in (0, 0, 0, 100, 300, 600, 1000, 1400, 1700, 1900, 2000, 2000)]

# (what, settings, snapshots, the sample that fires, or None)
TRIGGERS = [
    ("a move starting", Settings(source="move"),
     [snap()] * 3 + [snap(status=MOVING)] * 9, 3),
    ("homing counts as a move", Settings(source="move"),
     [snap()] * 5 + [snap(status=HOMING)] * 7, 5),
    ("a move under way when armed is no start", Settings(source="move"),
     [snap(status=MOVING)] * 6 + [snap()] * 6, None),
    ("the second move after a stop", Settings(source="move"),
     [snap(status=MOVING)] * 3 + [snap()] * 2 + [snap(status=MOVING)] * 7, 5),
    ("an alarm raised", Settings(source="alarm"),
     [snap(status=MOVING)] * 4 + [snap(status=MOVING | ALARM)] * 8, 4),
    ("an alarm standing when armed", Settings(source="alarm"),
     [snap(status=ALARM)] * 12, None),
    ("command crossing a level upwards", Settings(source="level", signal="command_pos", level=500),
     ramp, 5),
    ("reaching the level counts as crossing", Settings(source="level", signal="command_pos", level=600),
     ramp, 5),
    ("leaving the level upwards does not", Settings(source="level", signal="command_pos", level=0),
     ramp, None),
    ("a falling edge on a rising ramp", Settings(source="level", signal="command_pos", level=500,
                                                  edge="falling"), ramp, None),
    ("falling through a level", Settings(source="level", signal="command_pos", level=1500,
                                         edge="falling"), ramp[::-1], 4),
    ("following error past a level", Settings(source="level", signal="following_error", level=30),
     [snap(0, 0), snap(10, 0), snap(40, 5), snap(90, 50)] + [snap(100, 100)] * 8, 2),
    ("command velocity from the command's change", Settings(source="level", signal="command_vel",
                                                            level=50000), ramp, 5),
    ("an input bit set", Settings(source="level", signal="input:2", level=0.5),
     [snap(inputs=0b0011)] * 3 + [snap(inputs=0b0111)] * 9, 3),
    ("an output bit cleared", Settings(source="level", signal="output:0", level=0.5, edge="falling"),
     [snap(outputs=1)] * 6 + [snap(outputs=0)] * 6, 6),
    ("another bit changing", Settings(source="level", signal="input:1", level=0.5),
     [snap(inputs=0b0000)] * 3 + [snap(inputs=0b0100)] * 9, None),
    ("manual only: no edge fires", Settings(source="manual"),
     [snap()] * 3 + [snap(status=MOVING | ALARM)] * 9, None),
]


@pytest.mark.parametrize("what, settings, snaps, fires_at", TRIGGERS, ids=[c[0] for c in TRIGGERS])
def test_trigger(what, settings, snaps, fires_at):
    settings = Settings(**{**settings.__dict__, "samples": 4, "pre_trigger": 0.5})
    fired, capture = run(settings, snaps)
    assert fired == fires_at
    if fires_at is not None:   # the capture starts pre_samples before the trigger sample
        assert capture["times"] == pytest.approx([-2 * PERIOD, -PERIOD, 0.0, PERIOD])


def test_manual_trigger_fires_on_the_next_sample_whatever_the_source():
    fired, capture = run(Settings(source="alarm", samples=4, pre_trigger=0.25), [snap()] * 12, force_at=7)
    assert fired == 7 and capture["trigger"]["how"] == "manual"


@pytest.mark.parametrize("pre_trigger, fires_at, pre_samples", [
    (0.25, 20, 10),    # the part before the trigger had filled: all of it
    (0.25, 4, 4),      # an early trigger keeps the shorter part it has
    (0.0, 20, 0),      # no part before: the capture starts at the trigger
    (0.9, 50, 36),
])
def test_pre_trigger_part(pre_trigger, fires_at, pre_samples):
    settings = Settings(channels=("command_pos", "input:0"), samples=40, pre_trigger=pre_trigger)
    snaps = [snap(cmd=i, inputs=int(i >= fires_at)) for i in range(200)]
    settings = Settings(**{**settings.__dict__, "source": "level", "signal": "input:0", "level": 0.5})
    fired, capture = run(settings, snaps)
    assert fired == fires_at
    assert capture["pre_samples"] == pre_samples
    assert len(capture["times"]) == pre_samples + 40 - settings.pre_samples
    position, bit = capture["channels"]
    assert position["values"][pre_samples] == fires_at       # the trigger sample, at t = 0
    assert position["values"][0] == fires_at - pre_samples
    assert capture["times"][pre_samples] == 0 and all(t < 0 for t in capture["times"][:pre_samples])
    assert bit["values"][:pre_samples] == [0] * pre_samples and set(bit["values"][pre_samples:]) == {1}
    assert (position["label"], position["unit"], bit["label"], bit["unit"]) == \
        ("command position", "counts", "input 0", "bit")


def test_normal_mode_keeps_the_edge_across_captures():
    """The next capture's recorder gets the last sample, so an edge right after it fires."""
    settings = Settings(source="move", samples=3, pre_trigger=0)
    s = samples([snap()] * 2 + [snap(status=MOVING)] * 3 + [snap(status=0), snap(status=MOVING)])
    first = Recorder(settings)
    assert [first.feed(x) is not None for x in s[:5]] == [False, False, False, False, True]
    second = Recorder(settings, previous=s[4])
    assert second.feed(s[5]) is None and second.feed(s[6]) is None and second.how == "move"


# ------------------------------------------------------------ the figures of a move
def move(cmd, act, period=0.01):
    snaps = [snap(c, a) for c, a in zip(cmd, act)]
    return [i * period for i in range(len(snaps))], samples(snaps, period)


FLAT, END = [0, 0], [1000] * 6
# Times: the command leaves its start half way between the samples around it (15 ms
# here) and reaches its end the same way (45 ms); settling is counted from there to
# the first sample of the run within the window that lasts to the end.
# (what, command positions, actual positions, window, expected figures)
MOVES = [
    ("a clean move", FLAT + [200, 500, 800] + END, [0, 0, 100, 400, 700, 960, 995, 1000, 1000, 1000, 1000],
     10, dict(peak_following_error=100, move_time=0.03, overshoot=0, settle_time=0.015)),
    ("an overshoot that settles", FLAT + [200, 500, 800] + END, [0, 0, 100, 400, 700, 1050, 1030, 1008, 1002, 1000, 1000],
     10, dict(overshoot=50, overshoot_percent=5.0, settle_time=0.025)),
    ("a wider window settles sooner", FLAT + [200, 500, 800] + END, [0, 0, 100, 400, 700, 1050, 1030, 1008, 1002, 1000, 1000],
     40, dict(settle_time=0.015)),
    ("a move in the negative direction", [0, 0, -200, -500, -800] + [-1000] * 6,
     [0, 0, -100, -400, -700, -1020, -1005, -1000, -1000, -1000, -1000],
     10, dict(overshoot=20, overshoot_percent=2.0, move_time=0.03, settle_time=0.015)),
    ("an undershoot is no overshoot", FLAT + [200, 500, 800] + END, [0, 0, 100, 400, 700, 900, 950, 980, 993, 997, 1000],
     5, dict(overshoot=0, settle_time=0.045)),
    ("not settled within the capture", FLAT + [200, 500, 800] + END, [0, 0, 100, 400, 700, 900, 950, 980, 990, 1000, 980],
     10, dict(settle_time=None, overshoot=0)),
    ("at a new value in the last sample only", FLAT + [200, 500, 800, 900], [0, 0, 100, 400, 700, 850],
     10, dict(peak_following_error=100, move_time=None, overshoot=None, settle_time=None)),
    ("no move: the peak error only", [5] * 6, [5, 3, 7, 5, 5, 5],
     10, dict(peak_following_error=2, move_time=None, overshoot=None, settle_time=None)),
]


@pytest.mark.parametrize("what, cmd, act, window, expected", MOVES, ids=[c[0] for c in MOVES])
def test_measurements(what, cmd, act, window, expected):
    times, s = move(cmd, act)
    figures = measure(times, s, window)
    for name, value in expected.items():
        assert figures[name] == (pytest.approx(value, abs=1e-9) if value is not None else None), name
    assert figures["window"] == window


# ------------------------------------------------------------ what a request may ask
@pytest.mark.parametrize("body, words", [
    ({"channels": []}, "channels"),
    ({"channels": ["command_pos"] * 2}, "at most once"),
    ({"channels": ["command_pos", "actual_pos", "following_error", "command_vel", "actual_vel",
                   "input:1", "output:2"]}, "1 to 6"),
    ({"channels": ["torque"]}, "channels[0]"),
    ({"channels": ["input:32"]}, "channels[0]"),
    ({"period_ms": 4}, "shorter than the line allows (5 ms"),
    ({"period_ms": 0}, "period_ms"),
    ({"duration_s": 0}, "duration_s"),
    ({"duration_s": 200, "period_ms": 5}, "at most 20000"),
    ({"samples": 1}, "samples"),
    ({"pre_trigger": 1}, "pre_trigger"),
    ({"pre_trigger": -0.1}, "pre_trigger"),
    ({"trigger": {"source": "index pulse"}}, "trigger.source"),
    ({"trigger": {"source": "level", "level": "high"}}, "trigger.level"),
    ({"trigger": {"source": "level", "edge": "both"}}, "trigger.edge"),
    ({"trigger": {"signal": "output:x"}}, "trigger.signal"),
    ({"mode": "auto"}, "mode"),
    ({"window": -1}, "window"),
    ({"window_parameter": 256}, "window_parameter"),
])
def test_settings_refused(body, words):
    with pytest.raises(ApiError) as refused:
        settings_of(body, min_period=5)
    assert refused.value.status == 400 and words in refused.value.message


def test_settings_accepted():
    s = settings_of({"channels": ["actual_pos", "output:3"], "period_ms": 10, "duration_s": 2,
                     "pre_trigger": 0.1, "trigger": {"source": "level", "signal": "following_error",
                                                     "level": -25, "edge": "falling"},
                     "mode": "normal", "window": 4}, min_period=5)
    assert (s.channels, s.samples, s.pre_samples, s.source, s.signal, s.level, s.edge, s.mode) == \
        (("actual_pos", "output:3"), 200, 20, "level", "following_error", -25.0, "falling", "normal")


@pytest.mark.parametrize("baud, sharing, ms", [(115200, 1, 5), (115200, 2, 10), (57600, 1, 10),
                                               (9600, 1, 55), (1000000, 1, 1)])
def test_shortest_period_the_line_allows(baud, sharing, ms):
    assert min_period_ms(baud, sharing) == ms


# ------------------------------------------------------------ on the port's worker
class HeldDrive:
    """A drive whose reads are logged; the worker is held by a call of the test."""

    def __init__(self, ran):
        self.ran = ran

    def snapshot(self):
        self.ran.append("read")
        return snap()


def test_sampling_waits_behind_a_stop_and_queues_one_read_at_a_time():
    loop = asyncio.new_event_loop()
    worker = PortWorker("test port")
    ran = []
    line = Line(1, None, 115200, worker=worker)
    scope = DriveScope(line, 1, HeldDrive(ran), loop)
    started, gate = threading.Event(), threading.Event()
    try:
        held = worker.submit(lambda: (started.set(), gate.wait()))
        started.wait(5)
        scope.arm(Settings(period_ms=1, samples=50, source="manual"))
        time.sleep(0.05)                            # 50 sampling periods go by on a held line
        assert worker.pending(Urgency.POLL) == 1    # one read waits, not fifty
        stop = worker.submit(lambda: ran.append("stop"), Urgency.URGENT, key=(1, 1))
        gate.set()
        held.result(5)
        stop.result(5)
        deadline = time.monotonic() + 5
        while len(ran) < 3 and time.monotonic() < deadline:
            time.sleep(0.001)
        assert ran[:3] == ["stop", "read", "read"]   # the read held back went after the stop
    finally:
        scope.halt()
        worker.close()
        loop.close()
