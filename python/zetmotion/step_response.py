"""The figures of one move: how the actual position followed the command.

One definition for every face: ``Trace.figures()`` and the scope's captures
both call ``figures`` here.

    f = figures(times, command, actual, window=10)
    f.settle_time, f.rise_time, f.damping, f.rms_following_error

Times are seconds; positions counts. The move is the stretch of samples in
which the command position changes: it *begins* half way between the last
sample at the start value and the first one past it, and it *ends* half way
between the last sample before the final value and the first sample at it for
good (the final value must hold for two samples at least, else the capture
ended while moving and the move's figures are None).

- ``peak_following_error`` (and ``peak_at``): the largest |command - actual|.
- ``move_time``: from the move's beginning to its end (the command's profile).
- ``overshoot``: how far the actual position went past the final command
  position, in the direction of travel, after the move's end; with
  ``overshoot_percent`` of the distance.
- ``settle_time``: from the move's end to the first sample after which the
  actual position stays within ``window`` counts (the drive's in-position
  window) of the final command position to the end of the capture; None when
  it does not settle within the capture.
- ``rise_time``: from the actual position's crossing of 10 % of the distance to
  its crossing of 90 % (each interpolated between samples).
- ``damping``: the damping ratio of the settling oscillation, from the
  logarithmic decrement of the error's successive peaks after the move's end
  (each half period: ratio r gives zeta = -ln r / sqrt(pi^2 + ln^2 r)); None
  when the actual position does not swing past the target and back at least
  once (no overshoot: zeta 1 or more; or too little in the capture to tell).
- ``rms_following_error``: the root mean square of command - actual over the
  samples from the move's beginning to its end.
- ``steady_state_error``: final command minus the mean actual position over
  the last tenth of the samples after the move's end (at least one sample).
"""
from __future__ import annotations

import dataclasses
import math
from typing import Optional, Sequence


@dataclasses.dataclass(frozen=True)
class StepFigures:
    window: int
    peak_following_error: Optional[int] = None
    peak_at: Optional[float] = None
    move_time: Optional[float] = None
    overshoot: Optional[int] = None
    overshoot_percent: Optional[float] = None
    settle_time: Optional[float] = None
    rise_time: Optional[float] = None
    damping: Optional[float] = None
    rms_following_error: Optional[float] = None
    steady_state_error: Optional[float] = None

    def to_json(self) -> dict:
        return dataclasses.asdict(self)


def _crossing(times: Sequence[float], values: Sequence[float], level: float, travel: int,
              start: int) -> Optional[float]:
    """The first time from sample ``start`` on that values reach level in the
    direction of travel, interpolated between the samples around it."""
    for i in range(max(1, start), len(values)):
        a, b = (values[i - 1] - level) * travel, (values[i] - level) * travel
        if a < 0 <= b:
            return times[i - 1] + (times[i] - times[i - 1]) * (-a / (b - a))
    return None


def _damping(tail: Sequence[float]) -> Optional[float]:
    """Zeta from the successive opposite-sign peaks of an error that swings about 0."""
    peaks: list[float] = []
    sign = 0
    for e in tail:
        s = (e > 0) - (e < 0)
        if s == 0:
            continue
        if s != sign:
            peaks.append(abs(e))
            sign = s
        elif abs(e) > peaks[-1]:
            peaks[-1] = abs(e)
    # The first lobe is the approach (the lag at the move's end), not a swing.
    swings = peaks[1:]
    ratios = [b / a for a, b in zip(swings, swings[1:]) if a > 0 and b > 0]
    if not ratios:
        return None
    log_r = sum(math.log(r) for r in ratios) / len(ratios)
    if log_r >= 0:
        return 0.0
    return -log_r / math.sqrt(math.pi ** 2 + log_r ** 2)


def figures(times: Sequence[float], command: Sequence[int], actual: Sequence[int],
            following_error: Optional[Sequence[int]] = None, window: int = 10) -> StepFigures:
    """The figures of the move in these samples (see the module's text).
    ``following_error`` as the drive reported it; command - actual without it."""
    n = min(len(times), len(command), len(actual))
    if n == 0:
        return StepFigures(window)
    fe = list(following_error[:n]) if following_error is not None else \
        [c - a for c, a in zip(command[:n], actual[:n])]
    peak = max(range(n), key=lambda i: abs(fe[i]))
    base = dict(window=window, peak_following_error=abs(fe[peak]), peak_at=times[peak])
    cmd, act = command[:n], actual[:n]
    start = next((i for i in range(1, n) if cmd[i] != cmd[i - 1]), None)
    if start is None:
        return StepFigures(**base)
    final = cmd[-1]
    end = n
    while end > start and cmd[end - 1] == final:
        end -= 1
    if end >= n - 1:
        return StepFigures(**base)  # still moving (or one sample at rest) when it ended
    # cmd[end] is the first sample at the final value for good.
    half = lambda i: (times[i - 1] + times[i]) / 2  # noqa: E731
    began, ended = half(start), half(end)
    distance = final - cmd[start - 1]
    travel = 1 if distance > 0 else -1
    beyond = max(0, max((a - final) * travel for a in act[end:]))
    j = n
    while j > end and abs(act[j - 1] - final) <= window:
        j -= 1
    settle = round(max(0.0, times[j] - ended), 6) if j < n else None
    origin = cmd[start - 1]
    t10 = _crossing(times, act, origin + 0.1 * distance, travel, start - 1)
    t90 = _crossing(times, act, origin + 0.9 * distance, travel, start - 1)
    rise = round(t90 - t10, 6) if t10 is not None and t90 is not None else None
    tail = [(a - final) * travel for a in act[end - 1:]]
    zeta = _damping(tail)
    during = fe[start:end] or fe[start:start + 1]
    rms = math.sqrt(sum(e * e for e in during) / len(during))
    last = act[max(end, n - max(1, (n - end) // 10)):]
    steady = final - sum(last) / len(last)
    return StepFigures(
        **base, move_time=round(ended - began, 6), overshoot=beyond,
        overshoot_percent=round(100 * beyond / abs(distance), 3) if distance else None,
        settle_time=settle, rise_time=rise,
        damping=None if zeta is None else round(zeta, 4),
        rms_following_error=round(rms, 3), steady_state_error=round(steady, 3))
