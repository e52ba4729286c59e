"""The simulated bus: start and stop, faults at start and later, the fixtures."""
import pytest

import zetmotion
from zetmotion import sim
from zetmotion.sim import SimulatedBus, SimulatorError


def test_bus_maps_a_port_and_stops_on_exit():
    with SimulatedBus(slaves=(1, 2)) as bus:
        assert bus.running and bus.device.startswith("/dev/")
        with zetmotion.Port(bus.port_number, slaves=[1, 2]) as port:  # the mapping is made
            assert [d.slave for d in port.drives] == [1, 2]
        proc = bus._proc
    assert not bus.running and proc.poll() is not None


def test_faults_at_start_and_their_end():
    with SimulatedBus(slaves=(1, 2), faults={2: "silent", 1: [("exception", 2033, 2033, 4)]}) as bus:
        with pytest.raises(zetmotion.NotAttachedError):
            bus.connect()
        with bus.connect(slaves=[1]) as port:
            with pytest.raises(zetmotion.CommandError):
                port[1].servo_on()
            bus.clear_faults(1)
            port[1].servo_on()
        bus.clear_faults(2)
        with bus.connect() as port:
            assert len(port.drives) == 2


def test_alarm_and_inputs_from_the_bus(sim_bus, drive):
    sim_bus.raise_alarm(1, 7)
    assert drive.alarm_text == "alarm 7"
    sim_bus.set_inputs(1, 0x81)
    assert drive.inputs == 0x81


def test_a_serial_number_tells_two_buses_drives_apart(sim_bus, drive):
    assert drive.info().serial == "000001"        # the default, SIM0000001
    sim_bus.set_serial(1, "SIM000001B")
    assert drive.info().serial == "00001B"        # the record carries characters 5 to 10
    sim_bus.set_serial(1, "SIM0000001")
    assert drive.info().serial == "000001"


@pytest.mark.parametrize("call", [lambda b: b.set_fault(9, "silent"), lambda b: b.set_fault(1, "spin"),
                                  lambda b: b.command("fault 1 delay x"),
                                  lambda b: b.command("serial 1 SIM00000001X"),
                                  lambda b: b.command("serial 9 A")])
def test_refused_commands(sim_bus, call):
    with pytest.raises(SimulatorError):
        call(sim_bus)


@pytest.mark.sim_bus(slaves=(3,), baud=57600)
def test_the_marker_configures_the_fixture(sim_bus, sim_port):
    assert sim_bus.slaves == (3,) and sim_port.baud == 57600
    assert [d.slave for d in sim_port.drives] == [3]


def test_missing_program_names_the_places(monkeypatch, tmp_path):
    monkeypatch.delenv("ZETMOTION_SIM", raising=False)
    monkeypatch.setenv("PATH", str(tmp_path))
    monkeypatch.setattr(sim._loader, "PACKAGE_DIR", tmp_path / "pkg")
    monkeypatch.setattr(sim._loader, "REPO_DIR", tmp_path / "repo")
    (tmp_path / "repo" / "include").mkdir(parents=True)
    (tmp_path / "repo" / "include" / "zetmotion.h").write_text("")
    with pytest.raises(SimulatorError) as e:
        SimulatedBus().start()
    assert str(tmp_path / "repo" / "build" / "posix" / "sim" / "zetmotion-sim") in str(e.value)


# ------------------------------------------------------------ simulated time
def test_a_ten_second_move_on_simulated_time_is_over_in_a_fraction_of_that():
    import time
    with SimulatedBus(sim_time=True, profile="servo") as bus, bus.connect() as port:
        drive = port[1]
        drive.servo_on()
        drive.move_abs(100000, 10000)  # 10 s at 10000 counts/s
        assert drive.snapshot().command_pos == 0  # no time has passed
        start = time.monotonic()
        ran = bus.run_until(1, "in-position", timeout=30)
        wall = time.monotonic() - start
        snap = drive.snapshot()
        # The cruise, the ramps' extra 0.05 s and the loop's settling into the window.
        assert 10.05 < ran < 10.3 and bus.time == pytest.approx(ran)
        assert snap.actual_pos == pytest.approx(100000, abs=10) and not snap.busy
        assert wall < 5.0, f"{ran:.2f} s of motion took {wall:.2f} s"


def simulated_trace():
    with SimulatedBus(sim_time=True, profile="servo") as bus, bus.connect() as port:
        drive = port[1]
        drive.servo_on()
        return drive.trace_move("abs", 5000, 20000, period_ms=5)


def test_a_trace_on_simulated_time_is_the_same_every_time():
    first, second = simulated_trace(), simulated_trace()
    assert first.times == second.times and first.samples == second.samples
    assert first.marks == second.marks
    # Sampled at exact 5 ms steps of simulated time, not at what the line allowed.
    assert first.period.mean == pytest.approx(5.0) and first.period.stdev < 1e-6
    assert first.samples["actual_pos"][-1] == 5000
    assert max(first.samples["position_error"]) > 100  # a servo that lags: 20000 / 100 per s
    moving = first.marks["move_end"] - first.marks["move_start"]
    assert 0.36 < moving < 0.5  # 0.25 s of cruise, 0.1 s of ramps, 10 ms of jerk, the settling


def test_advancing_and_waiting_for_conditions():
    with SimulatedBus(sim_time=True, profile="servo") as bus, bus.connect() as port:
        drive = port[1]
        drive.servo_on()
        drive.move_velocity(10000, "+")
        assert bus.advance(0.5) == pytest.approx(0.5)
        first = drive.actual_pos
        assert 4000 < first < 5000  # about 0.45 s at speed, behind by the ramp and the lag
        ran = bus.run_until(lambda: drive.actual_pos >= 10000, step=0.01)
        assert 0.5 < ran < 0.6 and drive.actual_pos >= 10000
        with pytest.raises(zetmotion.WaitTimeout, match="not standing within 0.25 s"):
            bus.run_until(1, "standing", timeout=0.25)
        assert bus.time == pytest.approx(0.5 + ran + 0.25)  # the time the wait ran is spent
        drive.stop()
        bus.run_until(1, "standing", timeout=2)
        assert not drive.snapshot().busy
        # A trace move that runs out stops the drive in simulated time too.
        with pytest.raises(zetmotion.WaitTimeout) as e:
            drive.trace_move("inc", 10 ** 6, 10000, timeout=0.2)
        assert not drive.snapshot().busy and e.value.trace.times[-1] < 0.5
        with pytest.raises(ValueError, match="condition is one of"):
            bus.run_until(1, "asleep")


def test_a_bus_on_real_time_refuses_to_advance(sim_bus):
    with pytest.raises(SimulatorError, match="runs on real time"):
        sim_bus.advance(0.1)
    with pytest.raises(SimulatorError, match="runs on real time"):
        sim_bus.run_until(1, "standing")
    assert sim_bus.time == 0.0
