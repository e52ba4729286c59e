"""The tuning aid: its model against closed-form responses, the fit, and a
suggestion written to the simulated drive that then moves as predicted."""
import math

import pytest

from zetmotion import sim, tuning
from zetmotion.step_response import figures

DT = 0.002


def trapezoid(distance=4000.0, speed=20000.0, accel=200000.0, before=0.05, seconds=0.8):
    ta = speed / accel
    da = 0.5 * accel * ta ** 2
    tc = (distance - 2 * da) / speed
    total = 2 * ta + tc

    def at(t):
        t -= before
        if t <= 0:
            return 0.0
        if t < ta:
            return 0.5 * accel * t * t
        if t < ta + tc:
            return da + speed * (t - ta)
        if t < total:
            return distance - 0.5 * accel * (total - t) ** 2
        return distance
    times = [i * DT for i in range(round(seconds / DT))]
    return times, [at(t) for t in times]


def test_the_model_follows_a_ramp_by_speed_over_gain():
    """A P loop behind a fast velocity loop lags a ramp by v / K."""
    times = [i * 0.001 for i in range(400)]
    v, k = 10000.0, 50.0
    cmd = [v * t for t in times]
    x = tuning.simulate(times, cmd, 0, k, 0, 50000)
    assert cmd[-1] - x[-1] == pytest.approx(v / k, rel=0.005)
    with_ff = tuning.simulate(times, cmd, 0, k, 100, 50000)
    assert abs(cmd[-1] - with_ff[-1]) < 0.01 * v / k      # full feed-forward: no lag


@pytest.mark.parametrize("k, wv", [(100.0, 100.0), (50.0, 120.0)])
def test_a_step_rings_as_the_second_order_loop_it_is(k, wv):
    """K / (s (s / wv + 1)): wn^2 = K wv, zeta = wv / (2 wn); a step overshoots by e^(-zeta pi / sqrt(1 - zeta^2))."""
    times = [i * 0.0002 for i in range(5000)]
    cmd = [0.0] + [1000.0] * (len(times) - 1)
    x = tuning.simulate(times, cmd, 0, k, 0, wv)
    zeta = wv / (2 * math.sqrt(k * wv))
    expected = 100 * math.exp(-zeta * math.pi / math.sqrt(1 - zeta ** 2))
    f = figures(times, cmd, x)
    assert f.overshoot_percent == pytest.approx(expected, abs=0.3)
    assert f.damping == pytest.approx(zeta, abs=0.02)


@pytest.mark.parametrize("wv", [150.0, 600.0])
def test_the_fit_finds_the_velocity_loop_in_whole_counts(wv):
    times, cmd = trapezoid()
    actual = [round(x) for x in tuning.simulate(times, [round(c) for c in cmd], 0, 40, 0, wv)]
    fit = tuning.identify(times, [round(c) for c in cmd], actual, 40, 0)
    assert fit.resolved and fit.velocity_bandwidth == pytest.approx(wv, rel=0.05) and fit.rms < 0.6


def test_a_loop_too_fast_for_the_capture_is_a_lower_bound_and_caps_the_gain():
    times, cmd = trapezoid()
    actual = [round(x) for x in tuning.simulate(times, cmd, 0, 40, 0, 40000)]
    s = tuning.suggest(times, cmd, actual, 40, 0)
    assert not s.fit.resolved and s.fit.velocity_bandwidth < 40000
    assert s.gain <= s.fit.velocity_bandwidth / 4 and "only as faster than" in s.note


@pytest.mark.parametrize("target", tuning.TARGETS)
def test_the_suggestion_settles_sooner(target):
    times, cmd = trapezoid()
    actual = tuning.simulate(times, cmd, 0, 40, 0, 300)
    s = tuning.suggest(times, cmd, actual, 40, 0, target=target)
    assert s.figures.settle_time < s.figures_now.settle_time and s.gain <= 300 / 4
    assert s.figures_now.settle_time == pytest.approx(s.figures_measured.settle_time, abs=DT)
    if target == "no_overshoot":
        assert s.figures.overshoot < 1


def test_what_the_aid_refuses():
    times, cmd = trapezoid()
    with pytest.raises(ValueError, match="target is one of"):
        tuning.suggest(times, cmd, cmd, 40, 0, target="best")
    with pytest.raises(ValueError, match="no finished move"):
        tuning.suggest(times, [0.0] * len(times), [0.0] * len(times), 40, 0)


def test_a_suggestion_written_to_the_simulated_drive_moves_as_predicted(drive):
    for p, v in ((sim.PARAM_ACCELERATION, 250000), (sim.PARAM_DECELERATION, 250000),
                 (sim.PARAM_POSITION_GAIN, 80), (sim.PARAM_FEED_FORWARD, 0)):
        drive.params[p] = v
    drive.move_abs(0, 40000)
    drive.wait_in_position(timeout=5)
    before = drive.trace_move("abs", 8000, 25000, period_ms=5)
    s = tuning.suggest(before.times, before.samples["command_pos"], before.samples["actual_pos"], 80, 0)
    drive.params[sim.PARAM_POSITION_GAIN] = round(s.gain)
    drive.params[sim.PARAM_FEED_FORWARD] = round(s.feed_forward)
    drive.move_abs(0, 40000)
    drive.wait_in_position(timeout=5)
    after = drive.trace_move("abs", 8000, 25000, period_ms=5).figures()
    # Settling counts to the sample that finds the axis in the window: 5 ms apart, read over a
    # line with jitter, so the measured figure lies within two samples of the prediction.
    assert after.settle_time == pytest.approx(s.figures.settle_time, abs=0.011)
    assert after.settle_time < before.figures().settle_time and after.overshoot <= 1
    assert after.peak_following_error == pytest.approx(s.figures.peak_following_error, abs=5)
