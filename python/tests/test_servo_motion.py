"""The simulated drive's servo motion through the library: traces of moves
tuned by writing its parameters, its switches, and the plots and measures of
those traces."""
import math
import os
import re
import subprocess
import sys
import time
from pathlib import Path

import pytest

import zetmotion
from zetmotion import AxisStatus, sim
from zetmotion.trace import Trace

PACKAGE_ROOT = Path(__file__).resolve().parents[1]
SIM_HEADER = PACKAGE_ROOT.parent / "sim" / "include" / "zetsim" / "simulator.h"

ACCEL, SPEED, GAIN, DISTANCE = 200000, 20000, 50, 8000


@pytest.fixture
def soft_drive(drive):
    """Drive 1 with slow ramps and a soft P loop, written through the library."""
    drive.params[sim.PARAM_ACCELERATION] = ACCEL
    drive.params[sim.PARAM_DECELERATION] = ACCEL
    drive.params[sim.PARAM_POSITION_GAIN] = GAIN
    return drive


def test_a_traced_move_ramps_lags_and_settles_as_the_loop_predicts(soft_drive):
    t = soft_drive.trace_move("abs", DISTANCE, SPEED, period_ms=5)
    vel, err, times = t.samples["velocity"], t.samples["position_error"], t.times
    # Acceleration: the velocity ramps at about the parameter, not in a step. Its slope is
    # taken across the ramp (10 % to 90 % of the speed), not sample to sample: a read
    # that a busy machine holds back moves its time by some ms, much of a 5 ms step.
    up = next(i for i, v in enumerate(vel) if v >= 0.9 * SPEED)
    low = max(i for i in range(up) if vel[i] <= 0.1 * SPEED)
    assert 0.4 * ACCEL < (vel[up] - vel[low]) / (times[up] - times[low]) < 1.5 * ACCEL
    assert max(vel) == pytest.approx(SPEED, abs=1)
    # Following error: rises to speed / gain while cruising, falls back to 0.
    peak = max(err)
    assert peak == pytest.approx(SPEED / GAIN, rel=0.05)
    k = err.index(peak)
    assert abs(err[0]) <= 1 and err[-1] == 0 and 0 < k < len(err) - 1
    assert t.samples["actual_pos"][-1] == DISTANCE and t.overshoot == 0
    # Settling: after the command stands the error decays as exp(-gain t) from
    # decel / gain^2 counts; within half a count (tolerance 0: on the target) after
    # ln(2 decel / gain^2) / gain, within the in-position window w after
    # ln(decel / (gain^2 w)) / gain (the default, as the scope counts it).
    assert t.settle_time(0) == pytest.approx(math.log(2 * ACCEL / GAIN ** 2) / GAIN, abs=0.02)
    assert t.window == 10
    assert t.settle_time() == pytest.approx(math.log(ACCEL / (GAIN ** 2 * t.window)) / GAIN, abs=0.02)
    assert f"overshoot 0 counts, settle time {t.settle_time() * 1000:.1f} ms (window 10 counts)" in t.summary()


def test_a_stop_decelerates_with_the_deceleration_parameter(drive):
    decel = 100000
    drive.params[sim.PARAM_DECELERATION] = decel
    drive.move_velocity(20000, "+")
    time.sleep(0.05)  # at speed
    drive.stop()
    taken = drive.snapshot()
    # Taken: the velocity move's bit is gone while the drive still decelerates.
    assert taken.busy and not taken.status & AxisStatus.VELOCITY_MOVE and 0 < taken.velocity <= 20000
    standing = drive.wait_idle(timeout=2)
    # From where the read found it, the rest of the stop is v^2 / (2 d): 2000 counts from
    # full speed (less when the read came late, the drive then slower).
    assert standing.command_pos - taken.command_pos == pytest.approx(taken.velocity ** 2 / (2 * decel), abs=50)
    assert standing.velocity == 0 and standing.status & AxisStatus.IN_POSITION
    # A stop repeated while decelerating is a quick stop (the stiff axis's stands at
    # once): the drive stands a few counts after it, where the deceleration alone
    # would take ~2000.
    drive.move_velocity(20000, "+")
    time.sleep(0.05)
    drive.stop()
    drive.emergency_stop()
    quick = drive.snapshot()
    assert drive.stop_until_standing() is True
    assert drive.snapshot().command_pos - quick.command_pos < 50


@pytest.mark.sim_bus(limits=(-50000, 50000), home=1200)
def test_switches_set_by_the_test(drive):
    drive.home()  # passes the switch at the origin velocity, comes back onto it
    snap = drive.wait_in_position(timeout=2.0)
    assert snap.actual_pos == 1200 and snap.status & AxisStatus.ORIGIN_FOUND
    drive.move_to_limit(400000, "+")
    snap = drive.wait_idle(timeout=1.0)  # a move to a limit ends at the switch within a second
    assert snap.actual_pos == 50000 and snap.status & AxisStatus.PLUS_LIMIT and drive.alarm == 0
    drive.move_abs(-90000, 400000)  # a position move that meets the switch: alarm 3
    with pytest.raises(zetmotion.DriveAlarmError) as e:
        drive.wait_in_position(timeout=1.0)
    assert e.value.alarm == 3 and drive.actual_pos == -50000
    assert drive.status & AxisStatus.MINUS_LIMIT and not drive.status & AxisStatus.SERVO_ON


@pytest.mark.parametrize("kind", ["limit", "abs"])
def test_a_switch_is_met_at_speed_and_overrun_by_the_quick_stop(kind):
    """On the servo profile, in simulated time: the axis reaches the switch at full
    speed and stands past it by v^2 / 2d of the quick stop, plus half the jerk
    time at v (the S-curve's stop), which is the clearance an end stop needs."""
    speed, switch = 100000, 60000  # at full speed after 25000 counts of ramp
    with sim.SimulatedBus(sim_time=True, profile="servo", limits=(-switch, switch)) as bus, \
            bus.connect() as port:
        drive = port[1]
        drive.servo_on()
        quick, jerk_ms = drive.params[sim.PARAM_QUICK_STOP], drive.params[sim.PARAM_S_CURVE_MS]
        if kind == "limit":
            drive.move_to_limit(speed, "+")
        else:
            drive.move_abs(10 ** 6, speed)
        t = drive.trace(1.2, period_ms=1)
        before = [v for p, v in zip(t.samples["actual_pos"], t.samples["velocity"]) if p < switch]
        assert before[-1] == pytest.approx(speed, rel=0.02)  # no braking before the switch
        bus.run_until(1, "standing", timeout=5)
        snap = drive.snapshot()
        overtravel = snap.actual_pos - switch
        expected = speed ** 2 / (2 * quick) + speed * jerk_ms / 1000 / 2
        assert overtravel == pytest.approx(expected, rel=0.05)
        assert snap.status & AxisStatus.PLUS_LIMIT
        if kind == "limit":  # the velocity block ends there as meant
            assert drive.alarm == 0 and snap.status & AxisStatus.SERVO_ON
        else:  # a position move that meets a switch: alarm 3, servo off once standing
            assert drive.alarm == 3 and not snap.status & AxisStatus.SERVO_ON


def test_an_alarm_at_speed_coasts_or_brakes_as_parameter_30_says():
    with sim.SimulatedBus(sim_time=True, profile="servo") as bus, bus.connect() as port:
        drive = port[1]
        runs = {}
        for brake in (0, 180):
            drive.params[sim.PARAM_SERVO_OFF_BRAKE] = brake
            drive.reset_alarm()
            drive.servo_on()
            drive.move_velocity(50000, "+")
            bus.advance(0.5)
            start = drive.actual_pos
            bus.raise_alarm(1, 7)
            bus.run_until(1, "standing", timeout=10)
            runs[brake] = drive.actual_pos - start
        # Friction of 20/s alone: v / 20 = 2500 counts; with the brake v / 200 = 250.
        assert runs[0] == pytest.approx(2500, rel=0.03)
        assert runs[180] == pytest.approx(250, rel=0.05)


def test_switches_and_profile_changed_while_running(sim_bus, drive):
    sim_bus.set_limits(1, -2000, 3000)
    sim_bus.set_profile(1, "ideal")
    drive.move_to_limit(100000, "-")
    assert drive.wait_idle(timeout=1.0).actual_pos == -2000
    with pytest.raises(sim.SimulatorError, match="limits are"):
        sim_bus.set_limits(1, 5, 1)
    with pytest.raises(ValueError, match="profile is one of"):
        sim.SimulatedBus(profile="fast")


def test_the_parameter_numbers_mirror_the_simulators_header():
    found = dict(re.findall(r"kParam(\w+) = (\d+),", SIM_HEADER.read_text()))
    assert found, SIM_HEADER
    mirror = {n[len("PARAM_"):]: v for n, v in vars(sim).items() if n.startswith("PARAM_")}
    assert {re.sub(r"(?<!^)(?=[A-Z])", "_", n).upper(): int(v) for n, v in found.items()} == mirror


def made_up_trace(act, cmd=None):
    cmd = cmd or [0] + [100] * (len(act) - 1)
    return Trace(signals=("command_pos", "actual_pos"), times=[0.01 * k for k in range(len(act))],
                 samples={"command_pos": cmd, "actual_pos": act}, marks={"move_start": 0.0, "move_end": 0.03},
                 drive="drive 1 on port 3", move="abs 100 at 1000 counts/s")


@pytest.mark.parametrize("act, cmd, overshoot", [
    ([0, 60, 104, 101, 100, 100], None, 4),
    ([0, 60, 90, 99, 100, 100], None, 0),
    ([0, -60, -103, -100], [0, -100, -100, -100], 3),
    ([5, 5, 5], [5, 5, 5], None),  # no move
])
def test_overshoot_is_measured_in_the_moves_direction(act, cmd, overshoot):
    assert made_up_trace(act, cmd).overshoot == overshoot


def test_plot_returns_its_figure_names_the_marks_and_titles_itself(tmp_path):
    pytest.importorskip("matplotlib")
    t = made_up_trace([0, 60, 104, 101, 100, 100])
    fig = t.plot()
    labels = [x.get_text() for x in fig.axes[0].get_legend().get_texts()]
    assert labels == ["command", "actual", "move start", "move end"]
    assert fig._suptitle.get_text().startswith("drive 1 on port 3: abs 100 at 1000 counts/s\n6 samples")
    fig = t.plot(tmp_path / "run.svg", title="tuning run 3")
    assert fig._suptitle.get_text() == "tuning run 3"
    svg = (tmp_path / "run.svg").read_text()
    assert ">tuning run 3<" in svg and ">move start<" in svg  # text stays text


def test_trace_command_takes_a_title(sim_bus, tmp_path):
    pytest.importorskip("matplotlib")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(PACKAGE_ROOT)] + sys.path))
    run = subprocess.run([sys.executable, "-m", "zetmotion", "trace", "--device", sim_bus.device, "--servo-on",
                          "--move", "inc", "3000", "30000", "--plot", str(tmp_path / "run.svg"),
                          "--title", "first axis, after tuning"],
                         capture_output=True, text=True, cwd=tmp_path, env=env, timeout=60)
    assert run.returncode == 0, run.stderr
    assert "overshoot" in run.stdout and ">first axis, after tuning<" in (tmp_path / "run.svg").read_text()
