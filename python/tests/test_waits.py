"""Waits poll, return at the target, and stop the drive when they run out."""
import pytest

import zetmotion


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
