"""A Port's device: one the library cannot take stops the Port before anything
opens; an opening that fails says the library's cause; a device server that is
held by another client or speaks Telnet on a tcp:// line is said so; on
Windows a device must be what the port map opens."""
import socket

import pytest

import zetmotion
from zetmotion import address, lib, server_probe
from zetmotion.port import release_number, take_number


def requests_seen(bus) -> int:
    return sum(1 for line in bus.request_log.read_text().splitlines() if line.startswith("<- "))


def free_number() -> int:
    holder = object()
    n = take_number(None, holder)
    release_number(n, holder)
    return n


def assert_number_free(n: int) -> None:
    """Nothing of this process holds port n: a Port of it can be made."""
    zetmotion.Port(n).close()


# ---------------------------------------------------------------- devices the library cannot take
def test_a_refused_device_opens_nothing_not_even_the_earlier_mapping(traced_bus):
    """The bus's number is mapped to the simulator; the library keeps that
    mapping when it refuses a new one, so going on would reach the simulator."""
    n = traced_bus.port_number
    before = requests_seen(traced_bus)
    for device in ["/dev/" + "d" * 4096, "tcp://" + "h" * 4100 + ":4001"]:
        with pytest.raises(ValueError, match="the library takes fewer than 4096"):
            zetmotion.Port(n, device, slaves=[1])
    traced_bus.wait_idle()
    assert requests_seen(traced_bus) == before
    with zetmotion.Port(n, traced_bus.device, slaves=[1]):  # the trace does show an opening
        pass
    assert requests_seen(traced_bus) > before


def test_a_refusal_by_the_library_stops_the_opening(monkeypatch):
    """Whatever the library refuses (ZET_SetPortDevice answers 0), no opening
    follows and the number is given back."""
    lib.load()  # bound first, so that undo puts the library's own functions back
    opened = []
    monkeypatch.setattr(lib, "ZET_SetPortDevice", lambda n, device: 0, raising=False)
    monkeypatch.setattr(lib, "ZET_OpenPort", lambda *a: opened.append(a) or 1)
    monkeypatch.setattr(lib, "ZET_Connect", lambda *a: opened.append(a) or 1)
    n = free_number()
    for slaves in ([], None):
        port = zetmotion.Port(n, "/dev/ttyUSB0", slaves=slaves)
        with pytest.raises(ValueError, match="refused the device .*nothing was opened"):
            port.open()
        assert not port.is_open
    assert opened == []
    monkeypatch.undo()
    assert_number_free(n)


@pytest.mark.parametrize("device, text", [
    ("/dev/tty\ud800", "cannot be encoded"),
    ("tcp://\ud83dx:1", "cannot be encoded"),
    ("/dev/ttyS0\0", "not"),
    ("", "not ''"),
    ("x" * 4096, "4096 bytes"),
])
def test_a_device_that_cannot_be_given_to_the_library_holds_no_number(device, text):
    n = free_number()
    with pytest.raises(ValueError, match=text):
        zetmotion.Port(n, device)
    assert_number_free(n)


@pytest.mark.parametrize("number", [0, 256, 257, -1])
def test_port_numbers_are_1_to_255_and_named(number):
    with pytest.raises(ValueError, match=f"number is 1 to 255, not {number}"):
        zetmotion.Port(number, "/dev/ttyUSB0")


# ---------------------------------------------------------------- the library's cause
def closed_tcp_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.mark.parametrize("device, cause", [
    ("tcp://127.0.0.1:4001?speed=9", "unknown option (known: parity, stop, latency)"),
    ("tcp://127.0.0.1:99999", "port number must be 1 to 65535"),
    ("tcp://127.0.0.1:4001?latency=70000", "latency must be milliseconds from 0 to 60000"),
    ("tcp://no-such-host.invalid:4001", "Cannot resolve host no-such-host.invalid"),
    ("tcp://127.0.0.1:{closed}", "Connect to 127.0.0.1 port {closed} failed: Connection refused"),
])
@pytest.mark.parametrize("slaves, function", [([], "ZET_OpenPort"), (None, "ZET_Connect")])
def test_a_failed_opening_says_the_librarys_cause(device, cause, slaves, function):
    closed = closed_tcp_port()
    device, cause = device.format(closed=closed), cause.format(closed=closed)
    port = zetmotion.Port(device=device, slaves=slaves)
    with pytest.raises(zetmotion.PortError) as e:
        port.open()
    assert cause in str(e.value)
    assert (e.value.function, e.value.port, e.value.device) == (function, port.number, device)
    assert_number_free(port.number)


# ---------------------------------------------------------------- what a device server says
@pytest.mark.parametrize("device, data, closed, words", [
    ("tcp://gw:4001", b"Port already in use\r\n", True,
     'the device server is held by another client (it sent "Port already in use")'),
    ("tcp://gw:4001", b"Welcome\r\n", False, None),
    ("tcp://gw:4001", b"", True, None),
    ("tcp://gw:4001?latency=5", b"\xff\xfb\x03\xff\xfd\x2c", False,
     "the device server speaks Telnet (it began with FF FB 03 FF FD 2C): for a Telnet "
     "COM-port-control server use rfc2217://gw:4001?latency=5, not tcp://"),
    ("rfc2217://gw:4001", b"\xff\xfb\x03\xff\xfd\x2c", False, None),
    ("rfc2217://gw:4001", b"\xff\xfb\x03\xff\xfa\x2c\x01\x00\xff\xf0busy\r\n", True,
     'the device server is held by another client (it sent "busy")'),
    ("tcp://gw:4001", b"\x01\x03\x00", True, None),
])
def test_server_words(device, data, closed, words):
    assert server_probe.server_words(device, data, closed) == words


@pytest.mark.parametrize("device, where", [
    ("tcp://gw:4001?latency=5", ("gw", 4001)),
    ("rfc2217://[::1]:7000", ("::1", 7000)),
    ("tcp://gw", None),
    ("/dev/ttyUSB0", None),
])
def test_network_addresses_split(device, where):
    assert server_probe.split_address(device) == where


def hold(port: int) -> socket.socket:
    """A client that holds ser2net: answered once by drive 1 (identification)."""
    s = socket.create_connection(("127.0.0.1", port), timeout=20)
    s.sendall(bytes.fromhex("0111c02c"))
    assert s.recv(64)[:2] == b"\x01\x11"
    return s


@pytest.mark.parametrize("slaves", [[1], None])
def test_a_server_held_by_another_client_is_said_so(ser2net, slaves):
    port = ser2net("tcp(nodelay)")
    device = f"tcp://127.0.0.1:{port}"
    with hold(port):
        with pytest.raises(zetmotion.PortError,
                           match='the device server is held by another client '
                                 r'\(it sent "Port already in use"\)') as e:
            zetmotion.Port(device=device, slaves=slaves).open()
    assert e.value.device == device


def test_a_telnet_server_reached_with_tcp_hints_at_rfc2217(ser2net):
    port = ser2net("telnet(rfc2217),tcp(nodelay)")
    with pytest.raises(zetmotion.PortError, match=f"use rfc2217://127.0.0.1:{port}, not tcp://"):
        zetmotion.Port(device=f"tcp://127.0.0.1:{port}", slaves=[1]).open()
    with zetmotion.Port(device=f"rfc2217://127.0.0.1:{port}", slaves=[1]) as p:
        assert p[1].actual_pos == 0


def test_an_absent_drive_behind_a_free_server_is_not_blamed_on_it(ser2net):
    port = ser2net("tcp(nodelay)")
    with pytest.raises(zetmotion.NotAttachedError) as e:
        zetmotion.Port(device=f"tcp://127.0.0.1:{port}", slaves=[7]).open()
    assert "device server" not in str(e.value)
    with zetmotion.Port(device=f"tcp://127.0.0.1:{port}", slaves=[1]) as p:
        assert p[1].actual_pos == 0


# ---------------------------------------------------------------- Windows: the port map decides
@pytest.mark.parametrize("env, file, device, ok", [
    ({}, None, "COM3", True),
    ({}, None, r"\\.\com3", True),
    ({}, None, "COM4", False),
    ({}, None, "tcp://10.0.0.7:4001", False),
    ({"ZETMOTION_PORT3": "tcp://10.0.0.7:4001"}, None, "tcp://10.0.0.7:4001", True),
    ({"ZETMOTION_PORT3": "tcp://10.0.0.7:4001"}, None, "COM3", False),
    ({}, "\ufeff# cabinet\n3 = tcp://10.0.0.7:4001?latency=20\n", "tcp://10.0.0.7:4001?latency=20",
     True),
    ({}, "3 = tcp://10.0.0.7:4001\n", "tcp://10.0.0.8:4001", False),
    ({"ZETMOTION_PORT3": "COM7"}, "3 = tcp://10.0.0.7:4001\n", "COM7", True),  # the variable first
    ({}, "4 = tcp://10.0.0.7:4001\n", "COM3", True),
])
def test_windows_takes_the_device_from_the_port_map(tmp_path, env, file, device, ok):
    if file is not None:
        (tmp_path / address.PORT_MAP_FILE).write_text(file, encoding="utf-8")
    opens = address.windows_address(3, str(tmp_path), env)
    if ok:
        address.check_windows_device(3, device, opens)
    else:
        with pytest.raises(ValueError, match=f"on Windows port 3 opens {opens!r}, not"):
            address.check_windows_device(3, device, opens)


def test_a_windows_port_with_another_device_is_refused_before_it_holds_the_number(monkeypatch):
    """Port(3, "tcp://...") on Windows used to open COM3 whatever the device."""
    n = free_number()
    monkeypatch.setattr(lib, "WINDOWS", True)
    monkeypatch.delenv(f"ZETMOTION_PORT{n}", raising=False)
    with pytest.raises(ValueError, match=f"ZETMOTION_PORT{n}"):
        zetmotion.Port(n, "tcp://10.0.0.7:4001")
    monkeypatch.setenv(f"ZETMOTION_PORT{n}", "tcp://10.0.0.7:4001")
    zetmotion.Port(n, "tcp://10.0.0.7:4001").close()  # what the map says: taken
    with pytest.raises(ValueError, match="network address goes in the port map"):
        zetmotion.Port(device="tcp://10.0.0.7:4001")
    monkeypatch.undo()
    assert_number_free(n)
