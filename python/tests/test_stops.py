"""A stop happens when the program stops waiting: Ctrl-C or an exception during
a wait or a traced move, a with-block left by an exception, a program ended by
SIGINT. Afterwards the simulated drive is seen standing, short of its target."""
import os
import signal
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import pytest

import zetmotion
from zetmotion import clock, drive_base

PACKAGE_ROOT = Path(__file__).resolve().parents[1]
FAR = 10**6  # at 20000 counts/s: 50 s away


def standing_short_of_target(drive) -> int:
    """The drive stands (twice the same position, no motion bit) before FAR."""
    first = drive.snapshot()
    time.sleep(0.05)
    second = drive.snapshot()
    assert not first.busy and not second.busy
    assert second.actual_pos == first.actual_pos and 0 < second.actual_pos < FAR
    return second.actual_pos


class Interrupt:
    """time.sleep of the waits that raises ``error`` at its ``at``-th call, as
    Ctrl-C or an exception from another part of the program would."""

    def __init__(self, error, at=3):
        self.error, self.at, self.calls = error, at, 0
        self.sleep = time.sleep

    def __call__(self, seconds):
        self.calls += 1
        if self.calls == self.at:
            raise self.error
        self.sleep(seconds)


WAITS = [
    ("wait_in_position", lambda d: d.wait_in_position(timeout=60)),
    ("wait_idle", lambda d: d.wait_idle(timeout=60)),
]
ERRORS = [("Ctrl-C", KeyboardInterrupt()), ("exception", RuntimeError("elsewhere"))]


@pytest.mark.parametrize("error", [e[1] for e in ERRORS], ids=[e[0] for e in ERRORS])
@pytest.mark.parametrize("wait", [w[1] for w in WAITS], ids=[w[0] for w in WAITS])
def test_an_interrupted_wait_stops_the_drive(drive, monkeypatch, wait, error):
    drive.move_abs(FAR, 20000)
    monkeypatch.setattr(clock.time, "sleep", Interrupt(error))
    with pytest.raises(type(error)) as e:
        wait(drive)
    monkeypatch.undo()
    assert any("the drive was stopped" in n for n in getattr(e.value, "__notes__", []))
    standing_short_of_target(drive)


def test_an_interrupted_trace_move_stops_the_drive(drive, monkeypatch):
    monkeypatch.setattr(clock.time, "sleep", Interrupt(KeyboardInterrupt(), at=20))
    with pytest.raises(KeyboardInterrupt):
        drive.trace_move("abs", FAR, 20000)
    monkeypatch.undo()
    standing_short_of_target(drive)


def test_a_stop_that_fails_is_said(sim_bus, drive):
    drive.move_velocity(20000, "+")
    sim_bus.set_fault(1, "silent")
    with pytest.raises(zetmotion.NoResponseError) as e:
        drive.wait_idle(timeout=5)
    assert e.value.stopped is False
    assert any("THE STOP FAILED" in n for n in e.value.__notes__)
    sim_bus.clear_faults(1)
    sim_bus.wait_idle()
    assert drive.stop_until_standing() is True
    standing_short_of_target(drive)


def test_a_with_block_left_by_an_exception_stops_what_it_moved(sim_bus):
    with pytest.raises(RuntimeError):
        with sim_bus.connect() as port:
            port[1].servo_on()
            port[1].move_abs(FAR, 20000)
            time.sleep(0.05)
            raise RuntimeError("the script failed")
    with sim_bus.connect() as port:
        standing_short_of_target(port[1])


def test_a_with_block_left_normally_leaves_a_move_running(sim_bus):
    with sim_bus.connect() as port:
        port[1].servo_on()
        port[1].move_velocity(20000, "+")
    with sim_bus.connect() as port:
        assert port[1].snapshot().busy
        port[1].stop_until_standing()


# The script starts with Ctrl-C as a terminal gives it: a suite started in the
# background (by CI, or `./run test &`) passes SIGINT on ignored, and Python
# then never turns it into KeyboardInterrupt.
SCRIPT = textwrap.dedent("""
    import signal, sys, zetmotion
    signal.signal(signal.SIGINT, signal.default_int_handler)
    with zetmotion.Port(device=sys.argv[1], slaves=[1]) as port:
        drive = port[1]
        drive.servo_on()
        print("moving", flush=True)
        if sys.argv[2] == "wait":
            drive.move_abs({far}, 20000)
            drive.wait_in_position(timeout=60)
        elif sys.argv[2] == "trace":
            drive.trace_move("abs", {far}, 20000)
        else:
            drive.move_velocity(20000, "+")
            import time; time.sleep(60)
""").format(far=FAR)


@pytest.mark.parametrize("how", ["wait", "trace", "sleep in the with-block"])
def test_ctrl_c_in_a_script_stops_the_drive(sim_bus, tmp_path, how):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(PACKAGE_ROOT)] + sys.path))
    child = subprocess.Popen([sys.executable, "-c", SCRIPT, sim_bus.device, how.split()[0]],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=tmp_path,
                             env=env)
    try:
        assert child.stdout.readline().strip() == "moving"
        time.sleep(0.3)
        child.send_signal(signal.SIGINT)
        _, err = child.communicate(timeout=30)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode != 0 and "KeyboardInterrupt" in err
    with sim_bus.connect() as port:
        standing_short_of_target(port[1])


def test_a_stop_is_never_confirmed_by_the_drives_of_another_bus(tmp_path):
    """Bus A gone and its device path leading to bus B: stop_until_standing does not
    reopen the line, so bus B's standing drive cannot confirm the stop of bus A's."""
    from zetmotion.sim import SimulatedBus
    with SimulatedBus(slaves=(1,)) as a, SimulatedBus(slaves=(1,)) as b:
        link = tmp_path / "ttyBUS"
        os.symlink(a.device, link)
        with zetmotion.Port(device=str(link), slaves=[1]) as port:
            port[1].servo_on()
            port[1].move_velocity(5000, drive_base.POSITIVE)
            a.stop()
            os.symlink(b.device, tmp_path / "next")
            os.replace(tmp_path / "next", link)
            assert port[1].stop_until_standing(timeout=2.0) is False
        with b.connect([1]) as other:   # bus B was never opened by it
            assert not other[1].snapshot().busy
