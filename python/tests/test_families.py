"""Every family of the high-level API against the simulator."""
import pytest

import zetmotion
from zetmotion import AssignEntry, AxisStatus, TableItem


def test_status_block_and_positions(sim_bus, drive):
    sim_bus.set_inputs(1, 0x55)
    drive.set_output(2, 1)
    drive.move_abs(1500, 100000)
    snap = drive.wait_in_position(timeout=5)
    assert (snap.command_pos, snap.actual_pos, snap.position_error, snap.velocity) == (1500, 1500, 0, 0)
    assert (snap.inputs, snap.outputs) == (0x55, 1 << 2)
    assert snap.status == AxisStatus.SERVO_ON | AxisStatus.IN_POSITION
    assert (drive.command_pos, drive.actual_pos, drive.position_error, drive.velocity) == (1500, 1500, 0, 0)
    assert (drive.inputs, drive.outputs, drive.status) == (0x55, 1 << 2, snap.status)
    assert (drive.alarm, drive.alarm_text) == (0, "none")
    drive.clear_position()
    assert (drive.command_pos, drive.actual_pos) == (0, 0)


def test_servo_off_refuses_motion_with_an_alarm(drive):
    drive.servo_off()
    assert not drive.status & AxisStatus.SERVO_ON
    drive.move_abs(1000, 10000)  # acknowledged, then refused by the drive
    with pytest.raises(zetmotion.DriveAlarmError) as e:
        drive.wait_in_position(timeout=2)
    assert e.value.alarm == 1 and "servo off" in str(e.value)
    assert drive.alarm_text == "servo off (motion refused)"
    drive.reset_alarm()
    assert drive.alarm == 0 and not drive.status & AxisStatus.ALARM


# (start a motion, how to wait, expected state afterwards)
MOTIONS = [
    ("absolute", lambda d: d.move_abs(-2500, 200000), "in_position", dict(actual_pos=-2500)),
    ("incremental", lambda d: (d.move_abs(1000, 10**6), d.wait_in_position(2), d.move_inc(-300, 200000)),
     "in_position", dict(actual_pos=700)),
    ("to the limit", lambda d: d.move_to_limit(10**8, "+"), "idle",
     dict(actual_pos=10**7, flags=AxisStatus.PLUS_LIMIT)),
    ("home", lambda d: (d.move_abs(500, 10**6), d.wait_in_position(2), d.home()), "in_position",
     dict(actual_pos=0, flags=AxisStatus.ORIGIN_FOUND)),
    ("push without contact", lambda d: d.push(200000, 200000, 1000, 0, 0, 0, 0, 2000, 0), "idle",
     dict(actual_pos=2000, push_status=3)),
    ("table item alone", lambda d: (d.table.write(4, TableItem(dw0=900, dw4=200000)), d.table.run(4, mode=2)),
     "in_position", dict(actual_pos=900)),
    ("table sequence", lambda d: (d.table.write(0, TableItem(dw0=300, dw4=10**6, w14=1)),
                                  d.table.write(1, TableItem(dw0=-300, dw4=10**6)), d.table.run(0)),
     "in_position", dict(actual_pos=-300)),
]


@pytest.mark.parametrize("start, wait, expect", [m[1:] for m in MOTIONS], ids=[m[0] for m in MOTIONS])
def test_motion(drive, start, wait, expect):
    start(drive)
    snap = getattr(drive, "wait_" + wait)(timeout=5)
    assert snap.actual_pos == expect["actual_pos"]
    assert not snap.busy
    if "flags" in expect:
        assert snap.status & expect["flags"]
    if "push_status" in expect:
        assert drive.push_status == expect["push_status"]


@pytest.mark.sim_bus(profile="ideal")  # at full speed at once, so it moved before the stop
@pytest.mark.parametrize("stop", ["stop", "emergency_stop"])
def test_velocity_move_until_stopped(drive, stop):
    drive.move_velocity(100000, "-")
    assert drive.status & AxisStatus.VELOCITY_MOVE
    getattr(drive, stop)()
    snap = drive.wait_idle(timeout=2)
    assert snap.actual_pos < 0 and snap.velocity == 0


def test_trigger_output(drive):
    drive.trigger_output(True, start=100, interval=100, count=3)
    assert drive.trigger_status == 1
    drive.move_abs(1000, 10**6)
    drive.wait_in_position(timeout=2)
    assert drive.trigger_status == 2
    drive.trigger_output(False)
    assert drive.trigger_status == 0


def test_parameters(drive):
    drive.params[7] = -1234
    drive.set_param(8, 2**31 - 1)
    assert (drive.params[7], drive.get_param(8)) == (-1234, 2**31 - 1)
    assert drive.params.rom(7) == 0
    drive.params.save()
    assert (drive.get_rom_param(7), drive.params.rom(8)) == (-1234, 2**31 - 1)
    assert len(drive.params) == 256 and 255 in drive.params
    with pytest.raises(KeyError):
        drive.params[256]
    drive.vendor_set_param(9, 77)
    assert drive.params[9] == 77
    saved = drive.params.read(range(7, 10))
    assert saved == {7: -1234, 8: 2**31 - 1, 9: 77}
    with pytest.raises(KeyError):
        drive.params.load({10: 1, 300: 2})
    assert drive.params[10] == 0  # nothing written
    drive.params.load({7: 1, 8: 2}, save=True)
    assert (drive.params.rom(7), drive.params.rom(8)) == (1, 2)


def test_assignment_maps(drive):
    drive.set_input_map(3, 0x1234, 7)
    drive.set_output_map(2, 0x55, 3)
    assert drive.input_map(3) == AssignEntry(0x1234, 7)
    assert drive.output_map(2) == AssignEntry(0x55, 3)
    drive.reload_maps()  # back to the ROM's (empty) maps
    assert drive.input_map(3) == AssignEntry(0, 0) == drive.output_map(2)


def test_outputs_range(drive):
    with pytest.raises(ValueError):
        drive.set_output(9, 1)


def test_position_table_items_fields_and_rom(drive):
    item = TableItem(dw0=-4000, dw4=12000, w12=1, dw40=-1, w56=65535)
    drive.table[5] = item
    assert drive.table[5] == item
    drive.table.write_field(5, "DW0", 123)
    assert drive.table.read_field(5, "dw0") == 123
    assert drive.table.read_field(5, "w56") == 65535
    with pytest.raises(KeyError):
        drive.table.read_field(5, "dw42")
    drive.table.save()
    drive.table[5] = TableItem()
    drive.table.reload()
    assert drive.table[5] == item.replace(dw0=123)
    with pytest.raises(ValueError):
        drive.table.run(5, mode=4)


def test_raw_registers_and_identity(drive):
    drive.move_abs(321, 10**6)
    drive.wait_in_position(timeout=2)
    assert drive.read_word(4) == 0x0102
    assert drive.read_dword(1002) == 321
    info = drive.info()
    assert info.name == "ZETSIM SERVO DRIVE"
    assert (info.identity, info.reg4, info.reg5, info.reg8) == (0x5A01, 0x0102, 0x0304, 400)
    assert drive.vendor_function(5, 0x12, 41) == (5 * 0x100 + 0x12, 42)


def test_slave_number_change(sim_bus, sim_port):
    sim_port[1].set_slave_number(5)
    assert sim_port.ping(5) is False  # the library still knows it as 1
    sim_port.detach(1)
    assert not sim_port.is_open  # the last detach closed the port
    with sim_bus.connect(slaves=[5]) as port:
        assert port[5].read_word(4) == 0x0102


def test_firmware_erase_write_with_progress_and_restart(sim_port):
    fw = sim_port[1].firmware
    fw.erase()
    assert fw.erased and not fw.run_rom_present
    seen = []
    fw.write(bytes(range(150)), address=0x100, progress=lambda done, total: seen.append((done, total)))
    assert seen == [(64, 150), (128, 150), (150, 150)]
    assert not fw.erased and fw.run_rom_present
    with pytest.raises(ValueError):
        fw.write_block(0, bytes(65))
    fw.reboot_run()
    for _ in range(100):  # the simulated drive is away for 200 ms
        if sim_port.ping(1):
            break
    assert sim_port.ping(1)


def test_log_control(sim_bus, port_logs):
    zetmotion.log.set_file_name("pytest")
    zetmotion.log.set_level(zetmotion.log.READS)
    try:
        with sim_bus.connect() as port:
            port[1].actual_pos
            zetmotion.log.message(port, "hello from python")
        text = (port_logs / f"pytest_Port{sim_bus.port_number}.txt").read_text(errors="replace")
        assert f"CUSTOM MSG (P{sim_bus.port_number}):hello from python" in text
        assert f"ZET_GetActualPos(P{sim_bus.port_number}, S1, [0]) return 0" in text
    finally:
        zetmotion.log.set_level(zetmotion.log.NONE)
    with pytest.raises(FileNotFoundError):
        zetmotion.log.set_folder(port_logs / "missing")
    with pytest.raises(ValueError):
        zetmotion.log.set_file_name("")


@pytest.mark.parametrize("alarm, words", [(2, "following error beyond its limit"), (9, "alarm 9")])
def test_servo_on_in_alarm_names_the_alarm_and_the_cure(sim_bus, drive, alarm, words):
    sim_bus.raise_alarm(1, alarm)
    with pytest.raises(zetmotion.DriveAlarmError) as e:
        drive.servo_on()
    assert e.value.alarm == alarm and e.value.code == zetmotion.Result.COMMAND_ERROR
    assert isinstance(e.value, zetmotion.CommandError)  # what the drive replied, as before
    if zetmotion.lib.HAS_EXCEPTION_CODE:
        assert e.value.exception_code == 4  # the simulator's "slave device failure"
    assert words in str(e.value) and "reset_alarm()" in str(e.value)
    drive.reset_alarm()
    drive.servo_on()
    assert drive.status & AxisStatus.SERVO_ON
