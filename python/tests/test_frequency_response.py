"""The frequency response: the sine fit against closed-form sines, the model's
closed loop, and a stepped sine on the simulated drive against that model."""
import math

import pytest

from zetmotion import frequency_response as fr
from zetmotion import sim

SIM_VELOCITY_LOOP = 5000  # rad/s, the simulated drive's (sim/include/zetsim/simulator.h)


def test_the_fit_reads_amplitude_ratio_and_phase_through_offset_and_drift():
    times = [i * 0.0013 for i in range(700)]
    f, lag = 7.0, math.radians(-38)
    cmd = [1000 + 50 * t + 200 * math.sin(2 * math.pi * f * t) for t in times]
    act = [990 + 48 * t + 120 * math.sin(2 * math.pi * f * t + lag) for t in times]
    p = fr.response(times, cmd, act, f)
    assert p.gain_db == pytest.approx(20 * math.log10(120 / 200), abs=1e-3)
    assert p.phase_deg == pytest.approx(-38, abs=0.05) and p.command_amplitude == pytest.approx(200, rel=1e-3)
    with pytest.raises(ValueError, match="did not move"):
        fr.response(times, [5] * len(times), act, f)


def test_the_models_loop_is_first_order_behind_a_fast_velocity_loop():
    """K / (s + K) at f = K / 2 pi: -3 dB and -45 degrees; full feed-forward follows."""
    k = 40.0
    gain, phase = fr.predicted(k, 0, 1e7, k / (2 * math.pi))
    assert gain == pytest.approx(-3.0103, abs=1e-3) and phase == pytest.approx(-45, abs=0.01)
    assert fr.predicted(k, 100, 1e7, 50.0) == pytest.approx((0, 0), abs=1e-2)


def test_a_stepped_sine_on_the_simulated_drive_answers_as_the_model(drive):
    gain = 40
    drive.params[sim.PARAM_POSITION_GAIN] = gain
    start = drive.snapshot().command_pos
    bode = fr.measure(drive, 200, [2, gain / (2 * math.pi), 10], periods=6)
    assert [round(p.frequency, 2) for p in bode.points] == [2, 6.37, 10] and bode.update_ms > 0
    for p in bode.points:
        want_gain, want_phase = fr.predicted(gain, 0, SIM_VELOCITY_LOOP, p.frequency)
        # Stated tolerance: 1 dB and 5 degrees. The sweep runs in real time: on a busy
        # host an update comes late now and then, the command stands still meanwhile, and
        # what that adds at other frequencies leaks into the fit (unloaded it lands within
        # 0.1 dB and 1 degree).
        assert p.gain_db == pytest.approx(want_gain, abs=1), p
        assert p.phase_deg == pytest.approx(want_phase, abs=5), p
        # Fewer updates a period on a busy host: the drive's command, a polyline through
        # the targets, swings less than asked; the point says by how much.
        assert 100 < p.command_amplitude <= 205
    standing = drive.snapshot()
    assert not standing.busy and abs(standing.command_pos - start) <= 200


def test_what_is_refused_before_anything_moves(drive):
    before = drive.snapshot().command_pos
    with pytest.raises(ValueError, match=r"frequencies\[1\] must be a number of Hz above 0"):
        fr.measure(drive, 100, [1, -2])
    with pytest.raises(ValueError, match="above max_velocity 1000"):
        fr.measure(drive, 100, [5], max_velocity=1000)
    with pytest.raises(ValueError, match=r"frequencies\[0\]: 80 Hz .* above max_acceleration 10000000"):
        fr.measure(drive, 200, [80], max_acceleration=10_000_000)
    with pytest.raises(ValueError, match="amplitude"):
        fr.measure(drive, 0, [5])
    with pytest.raises(ValueError, match="Hz: the line allows about"):
        fr.measure(drive, 1, [1e6], max_velocity=10**8)
    assert drive.snapshot().command_pos == before


class Interrupted:
    """The drive, until the n-th status read: then the program stops waiting."""

    def __init__(self, drive, n):
        self.drive, self.n = drive, n

    def __getattr__(self, name):
        return getattr(self.drive, name)

    def snapshot(self):
        self.n -= 1
        if self.n == 0:
            raise KeyboardInterrupt
        return self.drive.snapshot()


def test_a_sweep_that_stops_waiting_stops_the_drive(drive):
    with pytest.raises(KeyboardInterrupt):
        fr.measure(Interrupted(drive, 300), 2000, [3])
    assert not drive.snapshot().busy


def test_the_bode_plot_draws_gain_and_phase_beside_the_model(tmp_path):
    pytest.importorskip("matplotlib")
    points = [fr.Point(f, *fr.predicted(40, 0, 5000, f), 200.0, 100) for f in (1, 4, 16)]
    fig = fr.plot(fr.Bode(points, 0.2, 200), tmp_path / "bode.svg", model=(40, 0, 5000))
    gain, phase = fig.axes
    assert gain.get_xscale() == "log" and gain.get_ylabel() == "gain (dB)"
    assert phase.get_ylabel() == "phase (degrees)"
    measured, model = phase.get_lines()
    assert list(measured.get_ydata()) == [p.phase_deg for p in points] and len(model.get_xdata()) == 200
    assert "velocity loop 5000 rad/s" in (tmp_path / "bode.svg").read_text()
