"""Hostile arguments are refused with their name before anything is sent: the
simulator's own request trace shows no request for any of them."""
import math

import pytest

import zetmotion
from zetmotion import TableItem, checks, remote
from zetmotion.drive import Drive
from zetmotion.remote import RemoteDrive

# (call on a drive, exception, text naming the argument). Each value here is one
# the C type would cut to its low bits, one outside the documented range, or one
# of the wrong type.
HOSTILE = [
    ("negative velocity", lambda d: d.move_abs(100000, -5000), ValueError, "velocity is 0 to 4294967295"),
    ("position past 32 bits", lambda d: d.move_abs(2**32 + 1000, 10), ValueError, "position"),
    ("position 2**31", lambda d: d.move_abs(2**31, 10), ValueError, "position"),
    ("distance 2**31", lambda d: d.move_inc(2**31, 10), ValueError, "distance"),
    ("float position", lambda d: d.move_abs(1.5, 10), TypeError, "position"),
    ("bool position", lambda d: d.move_abs(True, 10), TypeError, "position"),
    ("text velocity", lambda d: d.move_inc(10, "100"), TypeError, "velocity"),
    ("velocity move backwards", lambda d: d.move_velocity(-1, "+"), ValueError, "velocity"),
    ("direction 2", lambda d: d.move_velocity(100, 2), ValueError, "direction"),
    ("direction word", lambda d: d.move_to_limit(100, "up"), ValueError, "direction"),
    ("limit velocity 2**32", lambda d: d.move_to_limit(2**32, "+"), ValueError, "velocity"),
    ("push a negative", lambda d: d.push(-1, 1, 1, 1, 1, 1, 1, 1, 1), ValueError, "a is"),
    ("push d past 16 bits", lambda d: d.push(1, 1, 1, 70000, 1, 1, 1, 1, 1), ValueError, "d is"),
    ("push h past 32 bits", lambda d: d.push(1, 1, 1, 1, 1, 1, 1, 2**31, 1), ValueError, "h is"),
    ("trigger start", lambda d: d.trigger_output(True, start=2**31), ValueError, "start"),
    ("trigger count", lambda d: d.trigger_output(True, count=2**16 + 1), ValueError, "count"),
    ("trigger run 2", lambda d: d.trigger_output(2), ValueError, "run"),
    ("servo 'on'", lambda d: d.servo("on"), TypeError, "on"),
    ("parameter 300", lambda d: d.set_param(300, 1), ValueError, "number is 0 to 255"),
    ("parameter -249", lambda d: d.set_param(-249, 1), ValueError, "number"),
    ("parameter value 2**31", lambda d: d.set_param(7, 2**31), ValueError, "value"),
    ("read parameter 300", lambda d: d.get_param(300), ValueError, "number"),
    ("ROM parameter -1", lambda d: d.get_rom_param(-1), ValueError, "number"),
    ("params[256]", lambda d: d.params[256], KeyError, "parameter number"),
    ("params[7] = 2**40", lambda d: d.params.__setitem__(7, 2**40), ValueError, "value"),
    ("params.load bad value", lambda d: d.params.load({1: 5, 2: 2**32}), ValueError, "parameter 2"),
    ("input map 259", lambda d: d.input_map(259), ValueError, "entry"),
    ("output map -1", lambda d: d.output_map(-1), ValueError, "entry"),
    ("map value -1", lambda d: d.set_input_map(3, -1, 0), ValueError, "value"),
    ("map byte 256", lambda d: d.set_output_map(3, 0, 256), ValueError, "byte"),
    ("output index 9", lambda d: d.set_output(9, 1), ValueError, "index"),
    ("output value 2**16 + 9", lambda d: d.set_output(1, 2**16 + 9), ValueError, "value"),
    ("output value -1", lambda d: d.set_output(1, -1), ValueError, "value"),
    ("table item 1735", lambda d: d.table[1735], ValueError, "item_no is 0 to 1734"),
    ("table item -1", lambda d: d.table.__setitem__(-1, TableItem()), ValueError, "item_no"),
    ("table item not an item", lambda d: d.table.__setitem__(1, {"dw0": 1}), TypeError, "TableItem"),
    ("table field w12 70000", lambda d: d.table.write_field(0, "w12", 70000), ValueError, "value is 0 to 65535"),
    ("table field dw0 2**31", lambda d: d.table.write_field(0, "dw0", 2**31), ValueError, "value"),
    ("table field name", lambda d: d.table.read_field(0, "dw42"), KeyError, "dw42"),
    ("table run item", lambda d: d.table.run(1735), ValueError, "item_no"),
    ("table run mode", lambda d: d.table.run(0, mode=4), ValueError, "mode"),
    ("register 70000", lambda d: d.read_word(70000), ValueError, "register"),
    ("register -1", lambda d: d.read_dword(-1), ValueError, "register"),
    ("trace forever", lambda d: d.trace(float("inf")), ValueError, "seconds"),
    ("trace 2**31 s", lambda d: d.trace(2**31), ValueError, "seconds"),
    ("trace nan", lambda d: d.trace(math.nan), ValueError, "seconds"),
    ("trace period 0", lambda d: d.trace(1, period_ms=0), ValueError, "period_ms"),
    ("trace signals as text", lambda d: d.trace(1, signals="actual_pos"), TypeError, "signals"),
    ("trace_move 'vel'", lambda d: d.trace_move("vel", 100), ValueError, "kind"),
    ("trace_move negative velocity", lambda d: d.trace_move("abs", 1000, -5000), ValueError, "velocity"),
    ("trace_move no values", lambda d: d.trace_move("abs"), ValueError, "takes 2 values"),
    ("trace_move timeout nan", lambda d: d.trace_move("home", timeout=math.nan), ValueError, "timeout"),
    ("wait forever", lambda d: d.wait_in_position(timeout=math.inf), ValueError, "timeout"),
    ("wait poll 0", lambda d: d.wait_idle(1, poll=0), ValueError, "poll"),
    ("wait timeout text", lambda d: d.wait_idle("1"), TypeError, "timeout"),
]

# Only the local drive has these (remote: REMOTE_ONLY_LOCAL).
LOCAL_ONLY = [
    ("slave number 300", lambda d: d.set_slave_number(300), ValueError, "new_slave is 0 to 30"),
    ("slave number 257", lambda d: d.set_slave_number(257), ValueError, "new_slave"),
    ("slave number 31", lambda d: d.set_slave_number(31), ValueError, "new_slave"),
    ("vendor parameter 300", lambda d: d.vendor_set_param(300, 1), ValueError, "parameter"),
    ("vendor function 256", lambda d: d.vendor_function(256), ValueError, "function"),
    ("vendor arg16", lambda d: d.vendor_function(1, arg16=70000), ValueError, "arg16"),
    ("flash address", lambda d: d.firmware.write_block(2**32, b""), ValueError, "address"),
    ("flash block 65 bytes", lambda d: d.firmware.write_block(0, bytes(65)), ValueError, "64 bytes"),
    ("flash past the end", lambda d: d.firmware.write(bytes(10), address=2**32 - 5), ValueError, "data"),
    ("flash data text", lambda d: d.firmware.write("image"), TypeError, "data"),
]


def ids(cases):
    return [c[0] for c in cases]


def requests_seen(bus) -> int:
    return sum(1 for line in bus.request_log.read_text().splitlines() if line.startswith("<- "))


def assert_nothing_sent(bus, drive, before: int) -> None:
    """One harmless read after the refused call: the trace grows by it alone."""
    drive.read_word(4)
    bus.wait_idle()
    assert requests_seen(bus) == before + 1


@pytest.mark.parametrize("name, call, error, text", HOSTILE + LOCAL_ONLY, ids=ids(HOSTILE + LOCAL_ONLY))
def test_refused_before_sending(traced_bus, traced_port, name, call, error, text):
    drive = traced_port[1]
    before = requests_seen(traced_bus)
    with pytest.raises(error) as e:
        call(drive)
    assert text in str(e.value)
    assert "argument" not in str(e.value)  # ctypes' "argument 3: ..." never reaches the user
    assert_nothing_sent(traced_bus, drive, before)


@pytest.mark.parametrize("name, call, error, text", HOSTILE, ids=ids(HOSTILE))
def test_remote_refuses_the_same(name, call, error, text, monkeypatch):
    server = remote.Port("http://127.0.0.1:9", "token")
    sent = []
    monkeypatch.setattr(server, "request", lambda *a, **k: sent.append(a))
    with pytest.raises(error) as e:
        call(RemoteDrive(server, 1, 1))
    assert text in str(e.value) and sent == []


@pytest.mark.parametrize("make, field", [
    (lambda: TableItem(w12=70000), "w12"),
    (lambda: TableItem(dw0=2**40), "dw0"),
    (lambda: TableItem(dw52=-2**31 - 1), "dw52"),
    (lambda: TableItem(w56=-1), "w56"),
    (lambda: TableItem(dw4=1.0), "dw4"),
    (lambda: TableItem().replace(w14=2**16), "w14"),
])
def test_table_items_hold_only_what_their_fields_can(make, field):
    with pytest.raises((ValueError, TypeError), match=field):
        make()


def test_an_item_changed_after_creation_is_checked_before_writing(traced_bus, traced_port):
    drive = traced_port[1]
    item = TableItem(dw0=5)
    item.w12 = 70000
    before = requests_seen(traced_bus)
    with pytest.raises(ValueError, match="w12"):
        drive.table[3] = item
    assert_nothing_sent(traced_bus, drive, before)


@pytest.mark.parametrize("call, error, text", [
    (lambda p: p.attach(31), ValueError, "slave is 0 to 30"),
    (lambda p: p[True], TypeError, "slave"),
    (lambda p: p.ping(-1), ValueError, "slave"),
    (lambda p: p.detach(300), ValueError, "slave"),
    (lambda p: p.renumber(1, 44), ValueError, "new"),
    (lambda p: Drive(p, 40), ValueError, "slave"),
])
def test_ports_refuse_slave_numbers_they_cannot_attach(traced_bus, traced_port, call, error, text):
    before = requests_seen(traced_bus)
    with pytest.raises(error, match=text):
        call(traced_port)
    assert_nothing_sent(traced_bus, traced_port[1], before)


@pytest.mark.parametrize("kwargs, error, text", [
    (dict(number=256), ValueError, "number"),
    (dict(number=-1), ValueError, "number"),
    (dict(number=1.0), TypeError, "number"),
    (dict(baud=-9600), ValueError, "baud"),
    (dict(baud=0), ValueError, "baud"),
    (dict(slaves=[1, 31]), ValueError, "slaves"),
    (dict(slaves="12"), TypeError, "slaves"),
    (dict(device=b"/dev/ttyS0"), TypeError, "device"),
])
def test_port_arguments(kwargs, error, text):
    with pytest.raises(error, match=text):
        zetmotion.Port(**kwargs)


def test_renumbering_its_only_drive_keeps_the_port_open(sim_port):
    drive = sim_port.renumber(1, 5)
    assert sim_port.is_open and [d.slave for d in sim_port.drives] == [5]
    assert drive.read_word(4) == 0x0102


@pytest.mark.sim_bus(slaves=(1, 2))
def test_a_number_another_attached_drive_has_is_refused(sim_port):
    with pytest.raises(ValueError, match="attached on port"):
        sim_port[1].set_slave_number(2)


@pytest.mark.parametrize("call, text", [
    (lambda b: b.raise_alarm(1, 2**16), "alarm"),
    (lambda b: b.set_inputs(1, -1), "inputs"),
    (lambda b: b.wait_idle(math.inf), "timeout"),
    (lambda b: b.set_fault(1, "delay", 1.5), "values"),
    (lambda b: b.clear_faults(256), "slave"),
])
def test_simulated_bus_arguments(sim_bus, call, text):
    with pytest.raises((TypeError, ValueError), match=text):
        call(sim_bus)


@pytest.mark.parametrize("call, text", [
    (lambda: zetmotion.log.set_level(7), "level"),
    (lambda: zetmotion.log.message(300, "x"), "port"),
    (lambda: zetmotion.log.message(1, b"x"), "text"),
    (lambda: zetmotion.log.set_file_name(5), "name"),
])
def test_log_arguments(call, text):
    with pytest.raises((TypeError, ValueError), match=text):
        call()


@pytest.mark.parametrize("value, ok", [(0, True), (2**32 - 1, True), (2**32, False), (-1, False)])
def test_uint32_edges(value, ok):
    if ok:
        assert checks.uint32(value, "v") == value
    else:
        with pytest.raises(ValueError, match="v is 0 to 4294967295"):
            checks.uint32(value, "v")
