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
