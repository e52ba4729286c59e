"""A tuning aid: from one captured move, a model of the axis, and the position
gain and velocity feed-forward it predicts for a target.

    s = suggest(times, command, actual, gain=80, feed_forward=0, window=10)
    s.gain, s.feed_forward, s.predicted, s.figures      # the suggestion and its prediction

The model is the loop the simulated drive documents and most servo drives
have: a position loop (gain K in 1/s, integral gain Ki in 1/s^2) whose velocity
command, plus the feed-forward share f of the command's velocity, drives a
velocity loop that follows it as a first-order lag of bandwidth wv (rad/s):

    u = K (c - x) + Ki * integral(c - x) + f * dc/dt,   dv/dt = wv (u - v),   dx/dt = v

The capture gives the command c (its samples, joined by straight lines) and the
actual position x. With the gain, integral gain and feed-forward the capture was
taken with, wv is the one unknown: it is fitted to the actual position (least
squares over a log-spaced search, then golden section). A capture taken every
few milliseconds cannot tell a velocity loop of 2000 rad/s from one of 20000:
the fit then says so (``bandwidth_resolved`` False, ``velocity_bandwidth`` the
slowest loop that explains the capture as well as the best one), and the
suggestion keeps the gain at or below wv / 4 for that slowest loop (where the
model becomes critically damped), so it never counts on a loop faster than the
capture showed.

Candidates (whole gains from half to eight times the present one, and wv / 4;
feed-forward 0 to 100 %) are run through the model on the same command; the target picks one:
``no_overshoot`` the shortest settle time (to the in-position window) among
those predicted to overshoot less than one count, ``fastest`` the shortest
settle time. Figures are zetmotion.step_response's. The prediction is only as
good as the model: ``fit_rms`` is how far the model with the present settings
lay from the capture (counts, RMS).
"""
from __future__ import annotations

import dataclasses
import math
from typing import List, Sequence

from . import step_response

TARGETS = ("no_overshoot", "fastest")
FEED_FORWARDS = (0, 25, 50, 75, 90, 100)
BANDWIDTH_RANGE = (5.0, 100000.0)  # rad/s searched; the upper end also bounded by the period
SAME_FIT = 1.05  # a residual within 5 % of the best (and half a count) explains the capture as well
QUANTUM = 0.5  # counts: positions are whole counts, sampled with jitter


def simulate(times: Sequence[float], command: Sequence[float], start: float, gain: float,
             feed_forward: float, velocity_bandwidth: float, integral_gain: float = 0.0) -> List[float]:
    """The model's actual position at each sample time, driven by the command
    joined by straight lines; feed_forward in percent; at rest at ``start``."""
    wv, k, ki, f = velocity_bandwidth, gain, integral_gain, feed_forward / 100.0
    x, v, integral = float(start), 0.0, 0.0
    out = [x]
    # Substeps short against both loops keep the explicit steps stable and close.
    h_max = min(0.2 / wv, 0.1 / max(k, 1e-9), 0.1 / math.sqrt(max(ki, 1e-9)))
    for i in range(len(times) - 1):
        dt = times[i + 1] - times[i]
        if dt <= 0:
            out.append(x)
            continue
        vc = (command[i + 1] - command[i]) / dt
        m = max(1, math.ceil(dt / h_max))
        h = dt / m
        alpha = 1.0 - math.exp(-wv * h)
        for j in range(1, m + 1):
            e = command[i] + vc * j * h - x
            integral += e * h
            v += alpha * (k * e + ki * integral + f * vc - v)
            x += v * h
        out.append(x)
    return out


def _rms(a: Sequence[float], b: Sequence[float]) -> float:
    return math.sqrt(sum((x - y) ** 2 for x, y in zip(a, b)) / max(1, len(a)))


@dataclasses.dataclass(frozen=True)
class Fit:
    velocity_bandwidth: float   # rad/s
    resolved: bool              # False: only a lower bound (a faster loop fits as well)
    rms: float                  # counts, model with the present settings against the capture


def identify(times: Sequence[float], command: Sequence[float], actual: Sequence[float],
             gain: float, feed_forward: float, integral_gain: float = 0.0) -> Fit:
    """The velocity loop's bandwidth that makes the model follow the capture best."""
    period = (times[-1] - times[0]) / max(1, len(times) - 1)
    low, high = BANDWIDTH_RANGE[0], min(BANDWIDTH_RANGE[1], 200.0 / period)

    def residual(log_wv: float) -> float:
        return _rms(simulate(times, command, actual[0], gain, feed_forward, math.exp(log_wv),
                             integral_gain), actual)

    grid = [math.log(low) + (math.log(high) - math.log(low)) * i / 24 for i in range(25)]
    scores = [residual(g) for g in grid]
    best = min(range(len(grid)), key=lambda i: scores[i])
    a, b = grid[max(0, best - 1)], grid[min(len(grid) - 1, best + 1)]
    ratio = (math.sqrt(5) - 1) / 2
    c, d = b - ratio * (b - a), a + ratio * (b - a)
    fc, fd = residual(c), residual(d)
    for _ in range(14):
        if fc < fd:
            b, d, fd = d, c, fc
            c = b - ratio * (b - a)
            fc = residual(c)
        else:
            a, c, fc = c, d, fd
            d = a + ratio * (b - a)
            fd = residual(d)
    log_best, best_rms = (c, fc) if fc < fd else (d, fd)
    if scores[best] < best_rms:
        log_best, best_rms = grid[best], scores[best]
    # Does a faster loop explain the capture as well? Then only a lower bound is known.
    as_well = [g for g, s in zip(grid, scores) if s <= SAME_FIT * best_rms + QUANTUM and g >= log_best]
    resolved = not as_well or as_well[-1] < grid[-1]
    slowest = min([g for g, s in zip(grid, scores) if s <= SAME_FIT * best_rms + QUANTUM] + [log_best])
    return Fit(math.exp(log_best if resolved else slowest), resolved, best_rms)


@dataclasses.dataclass(frozen=True)
class Suggestion:
    target: str
    gain: float
    feed_forward: float
    present_gain: float
    present_feed_forward: float
    fit: Fit
    predicted_now: List[float]        # the model with the present settings, at the capture's times
    predicted: List[float]            # the model with the suggestion
    figures_measured: step_response.StepFigures
    figures_now: step_response.StepFigures
    figures: step_response.StepFigures
    note: str

    def to_json(self) -> dict:
        d = dataclasses.asdict(self)
        d["predicted_now"] = [round(x, 2) for x in self.predicted_now]
        d["predicted"] = [round(x, 2) for x in self.predicted]
        return d


def _score(target: str, f: step_response.StepFigures):
    settle = math.inf if f.settle_time is None else f.settle_time
    over = math.inf if f.overshoot is None else f.overshoot
    rms = math.inf if f.rms_following_error is None else f.rms_following_error
    if target == "no_overshoot":
        return (0 if over < 1 else 1, settle, rms)
    return (settle, over, rms)


def suggest(times: Sequence[float], command: Sequence[float], actual: Sequence[float], gain: float,
            feed_forward: float, window: int = 10, target: str = "no_overshoot",
            integral_gain: float = 0.0) -> Suggestion:
    """The gain and feed-forward the model predicts best for the target (see the module)."""
    if target not in TARGETS:
        raise ValueError(f"target is one of {', '.join(TARGETS)}, not {target!r}")
    if gain <= 0:
        raise ValueError(f"the present gain must be above 0, not {gain}")
    measured = step_response.figures(times, command, actual, window=window)
    if measured.move_time is None:
        raise ValueError("the capture holds no finished move (the command must change and then "
                         "stand for two samples at least)")
    fit = identify(times, command, actual, gain, feed_forward, integral_gain)
    cap = max(1, math.floor(fit.velocity_bandwidth / 4))
    # Whole numbers, as drives keep their gains.
    gains = sorted({max(1, round(gain * 2 ** (e / 2))) for e in range(-2, 7)} | {cap})
    gains = [g for g in gains if g <= cap]
    start = actual[0]

    def predicted(g: float, ff: float):
        x = simulate(times, command, start, g, ff, fit.velocity_bandwidth, integral_gain)
        return x, step_response.figures(times, command, x, window=window)

    now, figures_now = predicted(gain, feed_forward)
    best = (gain, feed_forward, now, figures_now)
    for g in gains:
        for ff in FEED_FORWARDS:
            x, f = predicted(g, ff)
            if _score(target, f) < _score(target, best[3]):
                best = (g, ff, x, f)
    notes = []
    if not fit.resolved:
        notes.append(f"the capture shows the velocity loop only as faster than "
                     f"{fit.velocity_bandwidth:.0f} rad/s; gains are kept at or below {cap:.0f}/s")
    if best[0] == gain and best[1] == feed_forward:
        notes.append("the present settings are the best the model found")
    return Suggestion(target, best[0], best[1], gain, feed_forward, fit, now, best[2], measured,
                      figures_now, best[3], "; ".join(notes))
