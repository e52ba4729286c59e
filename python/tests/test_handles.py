"""A handle reaches only the drive it named: drives and tables of a closed Port
raise, one Port per number, and a closed Port is never opened again by a call."""
import ctypes
from ctypes import byref, c_int32

import pytest

import zetmotion
from zetmotion import lib
from zetmotion.sim import SimulatedBus

# Calls through handles taken while the port was open.
STALE = [
    ("move", lambda d: d.move_abs(1000, 10**6), "ZET_MoveSingleAxisAbsPos"),
    ("read", lambda d: d.actual_pos, "ZET_GetActualPos"),
    ("servo", lambda d: d.servo_on(), "ZET_ServoEnable"),
    ("table item", lambda d: d.table[0], "ZET_PosTableReadItem"),
    ("table run", lambda d: d.table.run(0), "ZET_PosTableRunItem"),
    ("parameter", lambda d: d.params.__setitem__(7, 1), "ZET_SetParameter"),
    ("firmware", lambda d: d.firmware.erased, "ZET_IsROMErased"),
    ("wait", lambda d: d.wait_idle(1), "ZET_GetAllStatus"),
]


@pytest.fixture
def two_buses():
    with SimulatedBus() as a, SimulatedBus() as b:
        yield a, b


@pytest.mark.parametrize("name, call, function", STALE, ids=[s[0] for s in STALE])
def test_a_handle_of_a_closed_port_never_reaches_the_new_one(two_buses, name, call, function):
    a, b = two_buses
    old = zetmotion.Port(device=a.device, slaves=[1]).open()
    drive, table, params = old[1], old[1].table, old[1].params
    number = old.number
    old.close()
    with zetmotion.Port(device=b.device, slaves=[1]) as new:
        assert new.number == number  # the lowest free number again: the usual case
        new[1].servo_on()
        with pytest.raises(zetmotion.PortError) as e:
            call(drive)
        assert (e.value.port, e.value.slave, e.value.function) == (number, 1, function)
        assert f"port {number} ({a.device})" in str(e.value) and "was closed" in str(e.value)
        assert e.value.code == lib.Result.INVALID_PORT
        if name == "wait":
            assert e.value.__notes__[-1].endswith("no stop could be sent: the port is not open")
        for stale in (lambda: table[0], lambda: params[7]):  # handles taken before the close
            with pytest.raises(zetmotion.PortError):
                stale()
        snap = new[1].snapshot()
        assert (snap.command_pos, snap.actual_pos) == (0, 0) and not snap.busy


def test_a_reopened_port_gives_new_handles(sim_bus):
    port = sim_bus.connect()
    before = port[1]
    port.close()
    port.open()
    with pytest.raises(zetmotion.PortError):
        before.actual_pos
    assert port[1].actual_pos == 0 and port[1] is not before
    port.close()


def test_drives_of_a_port_closed_by_its_last_detach_raise(sim_bus):
    with sim_bus.connect() as port:
        drive = port[1]
        port.detach(1)
        with pytest.raises(zetmotion.PortError):
            drive.actual_pos


def test_one_port_object_per_number(sim_bus):
    with sim_bus.connect() as first:
        with pytest.raises(zetmotion.PortError) as e:
            zetmotion.Port(first.number, sim_bus.device, slaves=[1])
        assert f"port {first.number} is held already" in str(e.value) and e.value.code is None
        assert first.is_open and first[1].actual_pos == 0
    with sim_bus.connect() as again:  # free once the first is closed
        assert again[1].actual_pos == 0


def test_a_bus_number_cannot_be_taken_by_a_second_bus(sim_bus):
    with pytest.raises(zetmotion.PortError):
        SimulatedBus(port=sim_bus.port_number).start()
    assert sim_bus.running


def test_a_closed_port_is_not_opened_again(sim_bus):
    port = sim_bus.connect()
    number = port.number
    port.close()
    with pytest.raises(zetmotion.PortError) as e:
        port.scan()
    assert e.value.port == number and "not open" in str(e.value)
    assert port.ping(1) is False
    with pytest.raises(zetmotion.PortError):
        port.attach(1)
    value = c_int32()
    assert lib.ZET_GetActualPos(number, 1, byref(value)) in (lib.Result.NO_PORT_OPEN,
                                                             lib.Result.INVALID_PORT)
    assert not port.is_open


def test_a_call_running_while_its_port_closes_keeps_the_number(sim_bus):
    port = sim_bus.connect()
    drive, number = port[1], port.number
    with port._in_call(drive._opening, "ZET_GetActualPos", 1):  # a call under way in a thread
        port.close()
        with pytest.raises(zetmotion.PortError, match="held already"):
            zetmotion.Port(number, sim_bus.device, slaves=[1])
    with zetmotion.Port(number, sim_bus.device, slaves=[1]) as again:  # free once it returned
        assert again[1].actual_pos == 0


def test_a_port_opened_again_while_an_old_call_runs_keeps_its_number(sim_bus):
    port = sim_bus.connect()
    old, number = port[1], port.number
    with port._in_call(old._opening, "ZET_GetActualPos", 1):  # a call under way in a thread
        port.close()
        port.open()
    # That call's return gives nothing back: the number is the open port's.
    with pytest.raises(zetmotion.PortError, match="held already"):
        zetmotion.Port(number, sim_bus.device, slaves=[1])
    assert port[1].actual_pos == 0
    with pytest.raises(zetmotion.PortError, match="was closed"):
        old.actual_pos
    port.close()
    with zetmotion.Port(number, sim_bus.device, slaves=[1]) as again:
        assert again[1].actual_pos == 0


@pytest.mark.parametrize("ends", ["returns", "raises"])
def test_a_drive_call_under_way_at_the_close_gives_the_number_back_as_it_ends(sim_bus, ends):
    port = sim_bus.connect()
    drive, number = port[1], port.number

    def c_call(p, s):  # the library's call, while another thread closes the port
        port.close()
        with pytest.raises(zetmotion.PortError, match="held already"):
            zetmotion.Port(number, sim_bus.device, slaves=[1])
        if ends == "raises":
            raise ctypes.ArgumentError("refused by ctypes")
        return 0

    if ends == "raises":
        with pytest.raises(ctypes.ArgumentError):
            drive._do(c_call, "ZET_GetActualPos")
    else:
        drive._do(c_call, "ZET_GetActualPos")
    assert port._gate.calls == 0
    with zetmotion.Port(number, sim_bus.device, slaves=[1]) as again:  # given back at once
        assert again[1].actual_pos == 0
