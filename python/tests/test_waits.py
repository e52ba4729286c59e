"""Waits poll, return at the target, and stop the drive when they run out."""
import pytest

import zetmotion
from zetmotion.sim import SimulatedBus


@pytest.mark.parametrize("wait", ["wait_idle", "wait_in_position"])
def test_a_wait_that_runs_out_stops_the_drive(drive, wait):
    drive.move_abs(10**6, 1000)  # would take 1000 s
    with pytest.raises(zetmotion.WaitTimeout) as e:
        getattr(drive, wait)(timeout=0.1)
    assert e.value.slave == 1 and "told to stop" in str(e.value)
    snap = drive.snapshot()
    assert not snap.busy and 0 < snap.actual_pos < 10**6


def test_a_drive_already_at_rest_is_idle_after_settling(drive):
    snap = drive.wait_in_position(timeout=1, settle=0.05)
    assert snap.in_position and snap.actual_pos == 0


def test_a_stopped_move_is_idle_away_from_its_target(drive):
    drive.move_abs(10**6, 1000)
    drive.stop()
    snap = drive.wait_idle(timeout=1)
    assert not snap.busy and snap.actual_pos < 10**6


def sim_time_run(action):
    """``action(bus, drive)`` on drive 1 of a fresh bus on simulated time (the
    servo profile), servo on; returns what it returns."""
    with SimulatedBus(sim_time=True, profile="servo") as bus, bus.connect() as port:
        drive = port[1]
        drive.servo_on()
        return action(bus, drive)


@pytest.mark.parametrize("wait", ["wait_idle", "wait_in_position"])
def test_waits_on_simulated_time_run_the_time_on_and_end_the_same_every_run(wait):
    def move(bus, drive):
        drive.move_abs(100000, 10000)  # 10 s of motion
        snap = getattr(drive, wait)(timeout=30)
        return bus.time, snap.actual_pos, snap.status

    spent, at, status = sim_time_run(move)
    # The move's 10 s and its ramps, polled every 10 ms of simulated time.
    assert 10.0 < spent < 10.5 and abs(at - 100000) <= 10
    if wait == "wait_in_position":
        assert status & zetmotion.AxisStatus.IN_POSITION
    assert sim_time_run(move) == (spent, at, status)


def test_on_simulated_time_a_wait_that_runs_out_stops_the_drive_in_simulated_seconds():
    def run_out(bus, drive):
        drive.move_abs(10**6, 10000)  # 100 s
        with pytest.raises(zetmotion.WaitTimeout) as e:
            drive.wait_idle(timeout=2)
        snap = drive.snapshot()
        return e.value, bus.time, snap

    e, spent, snap = sim_time_run(run_out)
    assert "told to stop" in str(e) and e.stopped is True
    # 2 s of the wait, then the stop's own time to stand, all simulated.
    assert 2.0 <= spent < 2.0 + 1.0 and not snap.busy and 0 < snap.actual_pos < 40000


def test_on_simulated_time_a_stop_is_repeated_until_the_drive_stands():
    def stop(bus, drive):
        drive.move_abs(10**6, 10000)
        bus.advance(1.0)
        began = bus.time
        standing = drive.stop_until_standing()
        return standing, bus.time - began, drive.snapshot().busy

    standing, took, busy = sim_time_run(stop)
    assert standing and not busy and 0 < took < 1.0
