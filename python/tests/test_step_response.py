"""The figures of a move against responses whose figures are known in closed form."""
import math

import pytest

from zetmotion.serve.faces.scope import Sample, measure
from zetmotion.step_response import figures
from zetmotion.trace import Trace

DT = 1e-4  # 0.1 ms samples: the interpolated figures land within a step of the truth
D = 10000.0


def step(response, before=20, seconds=0.5):
    """A step of the command to D half way between samples `before - 1` and
    `before`, and the actual position response(t) from that moment on."""
    n = before + round(seconds / DT)
    times = [i * DT for i in range(n)]
    t0 = (before - 0.5) * DT
    cmd = [0.0 if i < before else D for i in range(n)]
    act = [0.0 if t < t0 else response(t - t0) for t in times]
    return times, cmd, act


def second_order(zeta, wn):
    wd = wn * math.sqrt(1 - zeta ** 2)
    return lambda t: D * (1 - math.exp(-zeta * wn * t) * (math.cos(wd * t) + zeta / math.sqrt(1 - zeta ** 2) * math.sin(wd * t)))


def solve(f, level, lo, hi):
    """The time in [lo, hi] where the rising f crosses level (bisection)."""
    for _ in range(80):
        mid = (lo + hi) / 2
        lo, hi = (mid, hi) if f(mid) < level else (lo, mid)
    return lo


def test_a_first_order_lag():
    tau, window = 0.01, 10
    f = figures(*step(lambda t: D * (1 - math.exp(-t / tau))), window=window)
    assert f.rise_time == pytest.approx(tau * math.log(9), abs=DT)
    assert f.settle_time == pytest.approx(tau * math.log(D / window), abs=DT)
    assert f.overshoot == 0 and f.damping is None
    assert f.steady_state_error == pytest.approx(0, abs=0.5)
    # The first sample at the new command lies half a step after it.
    assert f.peak_following_error == pytest.approx(D * math.exp(-DT / 2 / tau))
    assert f.move_time == pytest.approx(0, abs=1e-12)


@pytest.mark.parametrize("zeta", [0.1, 0.3, 0.6])
def test_an_underdamped_second_order_step(zeta):
    wn = 2 * math.pi * 20
    y = second_order(zeta, wn)
    window = 20
    f = figures(*step(y), window=window)
    assert f.damping == pytest.approx(zeta, abs=0.01)
    assert f.overshoot_percent == pytest.approx(100 * math.exp(-zeta * math.pi / math.sqrt(1 - zeta ** 2)), abs=0.05)
    first_peak = math.pi / (wn * math.sqrt(1 - zeta ** 2))
    assert f.rise_time == pytest.approx(solve(y, 0.9 * D, 0, first_peak) - solve(y, 0.1 * D, 0, first_peak), abs=2 * DT)
    # The last moment the response is outside the window, found on the function itself.
    last_out = max(i * DT / 4 for i in range(1, 20000) if abs(y(i * DT / 4) - D) > window)
    assert f.settle_time == pytest.approx(last_out, abs=2 * DT)


def test_a_ramp_followed_by_a_first_order_lag():
    """Command at v for T, then held; the lag's error v*tau*(1 - e^(-t/tau)) has a
    known mean square over the move, and an offset at rest is the steady-state error."""
    v, T, tau, offset = 100000.0, 0.1, 0.005, 3
    n = round(0.3 / DT)
    times = [i * DT for i in range(n)]
    cmd = [min(v * t, v * T) for t in times]

    def actual(t):
        if t <= T:
            return v * (t - tau * (1 - math.exp(-t / tau)))
        lag_at_end = v * tau * (1 - math.exp(-T / tau))
        return v * T - lag_at_end * math.exp(-(t - T) / tau) - offset * (1 - math.exp(-(t - T) / tau))
    act = [actual(t) for t in times]
    f = figures(times, cmd, act, window=10)
    mean_square = (v * tau) ** 2 * (1 - 2 * tau / T * (1 - math.exp(-T / tau)) + tau / (2 * T) * (1 - math.exp(-2 * T / tau)))
    assert f.rms_following_error == pytest.approx(math.sqrt(mean_square), rel=0.005)
    assert f.steady_state_error == pytest.approx(offset, abs=0.01)
    assert f.move_time == pytest.approx(T, abs=1.5 * DT)
    assert f.peak_following_error == pytest.approx(v * tau * (1 - math.exp(-T / tau)), rel=1e-3)


def test_the_trace_and_the_scope_give_the_same_figures():
    """One definition: the same samples give Trace.summary() and a capture the same settle time."""
    times, cmd, act = step(second_order(0.3, 2 * math.pi * 20), seconds=0.3)
    cmd, act = [round(c) for c in cmd], [round(a) for a in act]
    trace = Trace(signals=("command_pos", "actual_pos"), times=times,
                  samples={"command_pos": cmd, "actual_pos": act}, window=10)
    scope = measure(times, [Sample(t, 0, c, a, c - a, 0, 0, 0) for t, c, a in zip(times, cmd, act)], 10)
    assert trace.figures().to_json() == scope
    assert trace.settle_time() == scope["settle_time"] is not None
    assert f"settle time {scope['settle_time'] * 1000:.1f} ms (window 10 counts)" in trace.summary()


def test_no_move_or_an_unfinished_one_has_only_the_peak():
    assert figures([0, 1, 2], [5, 5, 5], [5, 3, 5]).to_json() == {
        **figures([], [], []).to_json(), "window": 10, "peak_following_error": 2, "peak_at": 1}
    unfinished = figures([0, 1, 2, 3], [0, 10, 20, 30], [0, 5, 15, 25])
    assert unfinished.move_time is None and unfinished.settle_time is None and unfinished.rise_time is None
