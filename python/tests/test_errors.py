"""Failures become the right exceptions, and failed calls leave outputs alone."""
from ctypes import byref, c_int32, c_uint8, c_uint16, c_uint32

import pytest

import zetmotion
import zetmotion.log
from zetmotion import lib

# (fault on drive 2, exception, result code)
FAULTS = [
    (("silent",), zetmotion.NoResponseError, lib.Result.R_NORESPONSE),
    (("bad-crc",), zetmotion.CorruptReplyError, lib.Result.A_CORRUPTRECVDATA),
    (("exception", 0, 65535, 2), zetmotion.CommandError, lib.Result.COMMAND_ERROR),
    (("cut", 2), zetmotion.NoResponseError, lib.Result.R_NORESPONSE),
    (("wrong-slave", 9), zetmotion.NoResponseError, lib.Result.R_NORESPONSE),
]

# high-level calls of several families, each one command to the drive
CALLS = [
    ("ZET_GetActualPos", lambda d: d.actual_pos),
    ("ZET_GetAllStatus", lambda d: d.snapshot()),
    ("ZET_MoveSingleAxisAbsPos", lambda d: d.move_abs(100, 1000)),
    ("ZET_SetParameter", lambda d: d.set_param(1, 2)),
    ("ZET_PosTableReadItem", lambda d: d.table[0]),
    ("ZET_ReadDwordRegister", lambda d: d.read_dword(1002)),
]


@pytest.mark.sim_bus(slaves=(1, 2))
@pytest.mark.parametrize("fault, error, code", FAULTS, ids=[f[0][0] for f in FAULTS])
def test_faults_raise_their_exception(sim_bus, sim_port, fault, error, code):
    sim_bus.set_fault(2, *fault)
    for function, call in CALLS:
        with pytest.raises(error) as e:
            call(sim_port[2])
        err = e.value
        assert (err.code, err.function, err.port, err.slave, err.device) == \
               (code, function, sim_bus.port_number, 2, sim_bus.device)
        assert isinstance(err, zetmotion.ZetError)
        assert f"drive 2 on port {sim_bus.port_number} ({sim_bus.device})" in str(err)
        assert f"({function}: {code.c_name}, code {int(code)})" in str(err)
    sim_bus.clear_faults(2)
    sim_bus.wait_idle()
    assert sim_port[1].actual_pos == 0  # the other drive on the line is fine


@pytest.mark.sim_bus(slaves=(1, 2))
def test_failed_calls_leave_outputs_untouched(sim_bus, sim_port):
    p = sim_bus.port_number
    sim_bus.set_fault(2, "silent")
    values = [c_uint32(0xDEAD), c_uint32(0xBEEF), c_uint32(0xCAFE), c_int32(-11), c_int32(-12),
              c_int32(-13), c_int32(-14), c_uint16(0xABC)]
    assert lib.ZET_GetAllStatus(p, 2, *map(byref, values)) == lib.Result.R_NORESPONSE
    assert [v.value for v in values] == [0xDEAD, 0xBEEF, 0xCAFE, -11, -12, -13, -14, 0xABC]
    item = zetmotion.TableItem(dw0=77, w56=5).to_c()
    assert lib.ZET_PosTableReadItem(p, 2, 0, byref(item)) == lib.Result.R_NORESPONSE
    assert (item.dw0, item.w56) == (77, 5)
    word = c_uint16(4321)
    assert lib.ZET_ReadWordRegister(p, 2, 4, byref(word)) == lib.Result.R_NORESPONSE
    assert word.value == 4321


def test_refused_requests(sim_port):
    p = sim_port.number
    value = c_int32(99)
    assert lib.ZET_PosTableReadOneItem(p, 1, 0, 42, byref(value)) == lib.Result.COMMAND_ERROR
    assert value.value == 99
    with pytest.raises(zetmotion.CommandError) as e:
        sim_port[1].firmware._d._do(lib.ZET_WriteFLASH, "ZET_WriteFLASH", 0, None, 8)
    assert e.value.exception_code is None
    if lib.HAS_EXCEPTION_CODE:
        assert "the library refused to send the request" in str(e.value)


needs_exception_code = pytest.mark.skipif(not lib.HAS_EXCEPTION_CODE,
                                          reason="ZET_GetLastExceptionCode is POSIX only")


@needs_exception_code
@pytest.mark.sim_bus(slaves=(1, 2))
@pytest.mark.parametrize("logging", [True, False], ids=["log-on", "log-off"])
def test_a_refusal_carries_the_drives_exception_code(sim_bus, sim_port, logging):
    """The code comes from the library, not from the port log: the same with the log off."""
    sim_bus.set_fault(2, "exception", 1000, 1017, 4)
    sim_bus.set_fault(1, "exception", 300, 301, 2)
    zetmotion.log.enable(logging)
    try:
        for drive, call, code, words in [
                (sim_port[2], lambda d: d.actual_pos, 4, "slave device failure"),
                (sim_port[1], lambda d: d.read_word(300), 2, "illegal data address"),
                (sim_port[2], lambda d: d.snapshot(), 4, "slave device failure")]:
            with pytest.raises(zetmotion.CommandError) as e:
                call(drive)
            assert (e.value.exception_code, e.value.slave) == (code, drive.slave)
            assert f"the drive refused the request with Modbus exception {code} ({words})" \
                in str(e.value)
        # Refused unsent right after the drive's refusal: the library's own, no code.
        with pytest.raises(zetmotion.CommandError) as e:
            sim_port[1].firmware._d._do(lib.ZET_WriteFLASH, "ZET_WriteFLASH", 0, None, 8)
        assert e.value.exception_code is None
    finally:
        zetmotion.log.enable(True)


@needs_exception_code
def test_the_low_level_call(sim_bus, sim_port):
    p = sim_port.number
    code = c_uint8(0xEE)
    assert lib.ZET_GetLastExceptionCode(p, 1, byref(code)) == lib.Result.OK
    assert code.value == 0  # the attach was answered
    sim_bus.set_fault(1, "exception", 300, 300, 0x0B)
    word = c_uint16()
    assert lib.ZET_ReadWordRegister(p, 1, 300, byref(word)) == lib.Result.COMMAND_ERROR
    assert lib.ZET_GetLastExceptionCode(p, 1, byref(code)) == lib.Result.OK
    assert code.value == 0x0B
    assert lib.ZET_GetLastExceptionCode(p, 7, byref(code)) == lib.Result.INVALID_SLAVE
    assert lib.ZET_GetLastExceptionCode(p, 1, None) == lib.Result.OK


def test_the_words_of_an_exception_code():
    from zetmotion import errors
    cases = [(None, "the drive refused the request (Modbus exception), or the request was not "
                    "sent", None),
             (0, "the library refused to send the request (invalid argument)", None),
             (3, "Modbus exception 3 (illegal data value)", 3),
             (0x7F, "Modbus exception 127 (an exception code Modbus does not define)", 0x7F)]
    for given, words, kept in cases:
        e = errors.error_for(130, "ZET_X", 3, 1, exception_code=given)
        assert type(e) is zetmotion.CommandError and words in str(e), given
        assert e.exception_code == kept
    # Other codes carry none, whatever is given.
    assert not hasattr(errors.error_for(6, "ZET_X", 3, 1, exception_code=4), "exception_code")


def test_lost_line_is_a_disconnection(sim_bus, sim_port):
    sim_bus.stop()
    with pytest.raises(zetmotion.TransportError) as e:
        sim_port[1].actual_pos
    assert e.value.code in (lib.Result.DISCONNECTED, lib.Result.R_NORESPONSE)


def test_ports_and_slaves(sim_bus):
    with pytest.raises(zetmotion.NotAttachedError) as e:
        sim_bus.connect(slaves=[1, 3])
    assert e.value.slave == 3 and "did not answer the identification request" in str(e.value)
    with sim_bus.connect(slaves=[]) as port:
        assert port.drives == [] and port.ping(1) is False
        assert port.attach(1) is port[1] and port.ping(1)
        assert [d.slave for d in port.drives] == [1]
        port.detach(1)
        assert not port.is_open
    with pytest.raises(zetmotion.PortError) as e:
        zetmotion.Port(device="/nonexistent/tty", slaves=[]).open()
    assert "did not open" in str(e.value)
    drive = None
    with sim_bus.connect() as port:
        drive = port[1]
    with pytest.raises(zetmotion.PortError) as e:  # its port is closed now
        drive.actual_pos
    assert e.value.code in (lib.Result.NO_PORT_OPEN, lib.Result.INVALID_PORT)


@pytest.mark.sim_bus(slaves=(1, 2))
def test_scan_finds_every_drive(sim_bus):
    with zetmotion.Port(sim_bus.port_number, sim_bus.device) as port:  # slaves=None: scan
        assert [d.slave for d in port.drives] == [1, 2]



def test_a_babbling_line_is_a_transport_error(tmp_path, wrap_simulator):
    """Drive 2 attached on a good line; the line then comes back through a device
    where drive 2 sends 40 frames for slave 3 before each reply: code 10."""
    from zetmotion.sim import SimulatedBus
    babbling = wrap_simulator(tmp_path, ["--babble", "2:40"])
    with SimulatedBus(slaves=(1, 2)) as good, SimulatedBus(slaves=(1, 2), program=babbling) as bad:
        with good.connect() as port:
            drive = port[2]
            lib.ZET_SetPortDevice(port.number, bad.device.encode())
            good.stop()
            with pytest.raises(zetmotion.DisconnectedError):
                drive.actual_pos
            assert lib.ZET_AttachSlave(port.number, 1) == 1  # reopens the channel, on the new device
            with pytest.raises(zetmotion.TransportError) as e:
                drive.actual_pos
    assert isinstance(e.value, zetmotion.WrongReplyError)
    assert e.value.code == lib.Result.A_INCORRECTTARGET and "another slave" in str(e.value)
