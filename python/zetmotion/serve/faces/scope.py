"""The scope's capture: channels, triggers, the pre-trigger buffer and the figures of a move.

Nothing here touches a line. A Recorder is fed samples (one ZET_GetAllStatus each,
so every signal of a sample comes from the same moment) and hands back a finished
capture: the samples before the trigger, the triggering one and those after it,
with times counted from the trigger. scope_api.py feeds it from the port's worker.

A trigger fires on an edge between two samples: a move starting (a busy bit set
that was clear), an alarm raised, a signal crossing a level (rising: from below
to at or above; falling: from above to at or below), or on request (manual).
An edge fires even before the pre-trigger part has filled; the capture then holds
the shorter part it has (pre_samples says how many).
"""

from __future__ import annotations

import collections
import dataclasses
import math
import re
from typing import Any, Optional, Sequence

from ... import step_response
from ...status import BUSY, AxisStatus
from ..support.inputs import INT32, number
from ..support.replies import ApiError

MAX_CHANNELS = 6
MAX_SAMPLES = 20000
MAX_PARAMETERS = 12
PARAMETER_NAME = re.compile(r"[A-Za-z][A-Za-z0-9_ ]{0,31}")
# One ZET_GetAllStatus: an 8-byte request, a 37-byte reply (16 registers), and the
# 3.5 characters of silence ahead of each frame; 10 bits a character (8N1).
STATUS_CHARACTERS = 8 + 37 + 2 * 3.5

# name: (label, unit)
SIGNALS = {
    "command_pos": ("command position", "counts"),
    "actual_pos": ("actual position", "counts"),
    "following_error": ("following error", "counts"),
    "command_vel": ("command velocity", "counts/s"),
    "actual_vel": ("actual velocity", "counts/s"),
}
BIT_KINDS = ("input", "output")   # "input:3", "output:0": one bit of the I/O status
SOURCES = ("move", "level", "alarm", "manual")
EDGES = ("rising", "falling")
MODES = ("single", "normal")


@dataclasses.dataclass(frozen=True)
class Sample:
    t: float                 # seconds, the server's monotonic clock
    status: int
    command_pos: int
    actual_pos: int
    following_error: int
    actual_vel: int
    inputs: int
    outputs: int
    command_vel: float = 0.0  # derived: the drive has no register for it


def sample_of(t: float, snap: Any, before: Optional[Sample]) -> Sample:
    """A Sample from a drive snapshot; command velocity from the command position's
    change since the sample before (0 for the first), to 0.1 counts/s."""
    command_vel = 0.0
    if before is not None and t > before.t:
        command_vel = round((snap.command_pos - before.command_pos) / (t - before.t), 1)
    return Sample(t, int(snap.status), snap.command_pos, snap.actual_pos, snap.position_error,
                  snap.velocity, snap.inputs, snap.outputs, command_vel)


def value(sample: Sample, channel: str) -> float:
    kind, _, bit = channel.partition(":")
    if kind in BIT_KINDS:
        return (getattr(sample, kind + "s") >> int(bit)) & 1
    return getattr(sample, channel)


def describe(channel: str) -> dict:
    kind, _, bit = channel.partition(":")
    if kind in BIT_KINDS:
        return {"name": channel, "label": f"{kind} {bit}", "unit": "bit"}
    label, unit = SIGNALS[channel]
    return {"name": channel, "label": label, "unit": unit}


BIT_TEXT = re.compile(r"[0-9]{1,2}")   # ASCII digits: "2.5", "²" and "٣" are no bit


def check_channel(channel: Any, what: str) -> str:
    if isinstance(channel, str):
        kind, colon, bit = channel.partition(":")
        if channel in SIGNALS:
            return channel
        if kind in BIT_KINDS and colon and BIT_TEXT.fullmatch(bit) and int(bit) < 32:
            return f"{kind}:{int(bit)}"
    raise ApiError(400, f"{what}: {channel!r} is not a signal (one of {', '.join(SIGNALS)}, "
                        f"input:N or output:N with N from 0 to 31)")


def min_period_ms(baud: int, sharing: int = 1) -> int:
    """The shortest sampling period the line allows, in whole ms, when sharing
    captures run on the port at once."""
    return max(1, math.ceil(STATUS_CHARACTERS * 10 / baud * 1000 * sharing - 1e-9))


@dataclasses.dataclass(frozen=True)
class Settings:
    channels: tuple[str, ...] = ("command_pos", "actual_pos", "following_error", "actual_vel")
    period_ms: int = 5
    samples: int = 200
    pre_trigger: float = 0.25          # the fraction of the samples before the trigger
    source: str = "move"
    signal: str = "actual_pos"         # for a level trigger
    level: float = 0.0
    edge: str = "rising"
    mode: str = "single"
    window: int = 10                   # in-position window, counts, for the settle time
    window_parameter: Optional[int] = None   # read the window from this parameter instead
    # Parameters read after each capture and kept with it: (name, parameter number).
    parameters: tuple[tuple[str, int], ...] = ()

    @property
    def pre_samples(self) -> int:
        return min(self.samples - 1, round(self.samples * self.pre_trigger))

    def to_json(self) -> dict:
        d = dataclasses.asdict(self)
        d["channels"] = list(self.channels)
        d["parameters"] = dict(self.parameters)
        return d


def settings_of(body: dict, min_period: int) -> Settings:
    """The capture a request asks for, checked; defaults for what it leaves out."""
    base = Settings()
    channels = body.get("channels", list(base.channels))
    if not isinstance(channels, list) or not 1 <= len(channels) <= MAX_CHANNELS:
        raise ApiError(400, f"channels: a list of 1 to {MAX_CHANNELS} signals")
    channels = [check_channel(c, f"channels[{i}]") for i, c in enumerate(channels)]
    if len(set(channels)) != len(channels):
        raise ApiError(400, "channels: each signal at most once")
    period = number(body.get("period_ms", base.period_ms), "period_ms", (1, 1000))
    if period < min_period:
        raise ApiError(400, f"period_ms: {period} is shorter than the line allows "
                            f"({min_period} ms at this baud rate)")
    duration = body.get("duration_s")
    if duration is not None:
        if isinstance(duration, bool) or not isinstance(duration, (int, float)) or duration <= 0:
            raise ApiError(400, "duration_s: a number of seconds above 0")
        samples = max(2, round(duration * 1000 / period))
    else:
        samples = number(body.get("samples", base.samples), "samples", (2, MAX_SAMPLES))
    if samples > MAX_SAMPLES:
        raise ApiError(400, f"duration_s: {samples} samples at {period} ms; at most {MAX_SAMPLES}")
    pre = body.get("pre_trigger", base.pre_trigger)
    if isinstance(pre, bool) or not isinstance(pre, (int, float)) or not 0 <= pre < 1:
        raise ApiError(400, "pre_trigger: a fraction from 0 up to (not including) 1")
    trigger = body.get("trigger", {})
    if not isinstance(trigger, dict):
        raise ApiError(400, "trigger: an object with source, signal, level, edge")
    source = choice(trigger.get("source", base.source), "trigger.source", SOURCES)
    signal = check_channel(trigger.get("signal", base.signal), "trigger.signal")
    level = trigger.get("level", base.level)
    if isinstance(level, bool) or not isinstance(level, (int, float)) or not math.isfinite(level):
        raise ApiError(400, "trigger.level: a number")
    edge = choice(trigger.get("edge", base.edge), "trigger.edge", EDGES)
    mode = choice(body.get("mode", base.mode), "mode", MODES)
    window = number(body.get("window", base.window), "window", (0, INT32[1]))
    window_parameter = body.get("window_parameter")
    if window_parameter is not None:
        window_parameter = number(window_parameter, "window_parameter", (0, 255))
    return Settings(tuple(channels), period, samples, float(pre), source, signal, float(level),
                    edge, mode, window, window_parameter, parameters_of(body.get("parameters", {})))


def parameters_of(given: Any) -> tuple[tuple[str, int], ...]:
    """{"position_gain": 23, ...}: the parameters to keep with each capture, by name."""
    if not isinstance(given, dict) or len(given) > MAX_PARAMETERS:
        raise ApiError(400, f"parameters: an object of at most {MAX_PARAMETERS} names and "
                            "parameter numbers, as {\"position_gain\": 23}")
    out = []
    for name, n in given.items():
        if not PARAMETER_NAME.fullmatch(name):
            raise ApiError(400, f"parameters: {name[:40]!r} is not a name (a letter, then letters, "
                                "digits, _ or blanks, at most 32)")
        out.append((name, number(n, f"parameters.{name}", (0, 255))))
    return tuple(out)


def choice(v: Any, name: str, allowed: Sequence[str]) -> str:
    if v not in allowed:
        raise ApiError(400, f"{name}: one of {', '.join(allowed)}")
    return v


def fires(settings: Settings, before: Sample, now: Sample) -> bool:
    """Whether the edge from before to now is the trigger's."""
    if settings.source == "move":
        return not before.status & BUSY and bool(now.status & BUSY)
    if settings.source == "alarm":
        return not before.status & AxisStatus.ALARM and bool(now.status & AxisStatus.ALARM)
    if settings.source == "level":
        a, b, level = value(before, settings.signal), value(now, settings.signal), settings.level
        return a < level <= b if settings.edge == "rising" else a > level >= b
    return False   # manual: only on request


class Recorder:
    """One capture: keeps the last pre-trigger samples until the trigger, then
    collects the rest; feed() returns the capture when it is complete."""

    def __init__(self, settings: Settings, previous: Optional[Sample] = None) -> None:
        """previous: the last sample of the capture before (normal mode), so an edge
        right after re-arming is not lost."""
        self.settings = settings
        self.before: collections.deque[Sample] = collections.deque(maxlen=max(1, settings.pre_samples))
        self.after: list[Sample] = []
        self.previous = previous
        self.forced = False      # a manual trigger: the next sample fires
        self.how: Optional[str] = None

    @property
    def state(self) -> str:
        return "triggered" if self.how else "armed"

    @property
    def filled(self) -> float:
        """How much of the pre-trigger part is there (1.0 when full)."""
        want = self.settings.pre_samples
        return 1.0 if want == 0 else min(len(self.before), want) / want

    def force(self) -> None:
        self.forced = True

    def feed(self, sample: Sample) -> Optional[dict]:
        previous, self.previous = self.previous, sample
        if self.how is None:
            if self.forced:
                self.how = "manual"
            elif previous is not None and fires(self.settings, previous, sample):
                self.how = self.settings.source
            else:
                if self.settings.pre_samples:
                    self.before.append(sample)
                return None
        self.after.append(sample)
        if len(self.after) < self.settings.samples - self.settings.pre_samples:
            return None
        return self.capture()

    def capture(self) -> dict:
        s = self.settings
        pre = list(self.before) if s.pre_samples else []
        samples = pre + self.after
        zero = self.after[0].t
        times = [round(x.t - zero, 6) for x in samples]
        return {
            "channels": [{**describe(c), "values": [value(x, c) for x in samples]} for c in s.channels],
            "times": times,
            "pre_samples": len(pre),
            "trigger": {"source": s.source, "how": self.how,
                        **({"signal": s.signal, "level": s.level, "edge": s.edge}
                           if s.source == "level" else {})},
            "measurements": measure(times, samples, s.window),
            "period": period_of(times, s.period_ms),
        }


def period_of(times: Sequence[float], requested_ms: int) -> dict:
    gaps = [(b - a) * 1000 for a, b in zip(times, times[1:])]
    if not gaps:
        return {"requested_ms": requested_ms}
    return {"requested_ms": requested_ms, "mean_ms": round(sum(gaps) / len(gaps), 3),
            "min_ms": round(min(gaps), 3), "max_ms": round(max(gaps), 3)}


def measure(times: Sequence[float], samples: Sequence[Sample], window: int) -> dict:
    """The figures of the move in a capture (zetmotion.step_response), with the
    following error the drive reported."""
    return step_response.figures(times, [x.command_pos for x in samples],
                                 [x.actual_pos for x in samples],
                                 [x.following_error for x in samples], window).to_json()
