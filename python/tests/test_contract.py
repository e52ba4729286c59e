"""One drive contract, local and remote: the same methods with the same
arguments, the same waits and stops, and the same exception classes."""
import inspect
import socket

import pytest

import zetmotion
from zetmotion import remote
from zetmotion.drive import Drive
from zetmotion.drive_base import DriveBase
from zetmotion.remote import REMOTE_ONLY_LOCAL, REMOTE_ONLY_REMOTE, RemoteDrive, RemoteTable
from zetmotion.status import AxisStatus
from zetmotion.table import PositionTable


def public(cls):
    return {n for n in dir(cls) if not n.startswith("_")}


def parameters(fn):
    return [(p.name, p.default, p.kind) for p in inspect.signature(fn).parameters.values()]


@pytest.mark.parametrize("local, far, apart, extra", [
    (Drive, RemoteDrive, set(REMOTE_ONLY_LOCAL), set(REMOTE_ONLY_REMOTE)),
    (PositionTable, RemoteTable, set(), set())])
def test_local_and_remote_offer_the_same_calls(local, far, apart, extra):
    assert public(local) - public(far) == apart
    assert public(far) - public(local) == extra
    for name in public(local) & public(far):
        a, b = inspect.getattr_static(local, name), inspect.getattr_static(far, name)
        assert isinstance(a, property) == isinstance(b, property), name
        if callable(a) and not isinstance(a, property):
            assert parameters(a) == parameters(b), name
    if local is Drive:
        assert issubclass(Drive, DriveBase) and issubclass(RemoteDrive, DriveBase)
        for shared in ("wait_idle", "wait_in_position", "trace_move", "stop_until_standing",
                       "alarm_error", "servo_on"):
            assert shared not in vars(Drive) and shared not in vars(RemoteDrive), shared


class FakeServer:
    """The few answers of the server's API a remote drive needs here: a status
    that says moving until a stop, the alarm register, and a trace request that
    fails the way the server words a failed move."""

    def __init__(self, axis=AxisStatus.SERVO_ON | AxisStatus.MOVING, alarm=0, trace_error=None):
        self.axis, self.alarm, self.trace_error = int(axis), alarm, trace_error
        self.requests = []

    def __call__(self, method, path, body=None, text=None):
        self.requests.append((method, path.split("?")[0]))
        if path.endswith("/stop"):
            self.axis &= ~int(AxisStatus.MOVING)
            return {}
        if method == "GET" and path == "/drives/1/1":
            return dict(axis=self.axis, command=5, actual=4, error=1, velocity=10, inputs=0,
                        outputs=0, status_word=0)
        if path.startswith("/drives/1/1/registers/1017"):
            return {"value": self.alarm}
        if path.endswith("/trace") and self.trace_error:
            raise self.trace_error
        return {}


@pytest.fixture
def fake(monkeypatch):
    def make(**kw):
        server = remote.Port("http://127.0.0.1:9", "token")
        answers = FakeServer(**kw)
        monkeypatch.setattr(server, "request", answers)
        return server, answers, RemoteDrive(server, 1, 1)
    return make


def test_a_remote_wait_on_a_drive_in_alarm_is_an_alarm_error(fake):
    _, answers, drive = fake(axis=AxisStatus.ALARM, alarm=1)
    with pytest.raises(zetmotion.DriveAlarmError) as e:
        drive.wait_in_position(timeout=1)
    assert e.value.alarm == 1 and "servo off" in str(e.value) and e.value.code is None


@pytest.mark.parametrize("axis, alarm, error", [
    (AxisStatus.ALARM, 1, zetmotion.DriveAlarmError),
    (AxisStatus.SERVO_ON, 0, zetmotion.WaitTimeout),
])
def test_a_remote_trace_move_fails_as_the_local_one(fake, axis, alarm, error):
    failed = zetmotion.ZetError("drive 1 on port 1: the move did not end", function="trace")
    _, answers, drive = fake(axis=axis, alarm=alarm, trace_error=failed)
    with pytest.raises(error) as e:
        drive.trace_move("abs", 1000, 5000, timeout=1)
    assert len(e.value.trace) == 0 and e.value.slave == 1
    assert ("POST", "/drives/1/1/stop") in answers.requests  # stopped as the local one is


def test_a_remote_wait_that_runs_out_stops_the_drive(fake):
    _, answers, drive = fake()
    with pytest.raises(zetmotion.WaitTimeout) as e:
        drive.wait_idle(timeout=0.05)
    assert e.value.stopped is True and ("POST", "/drives/1/1/stop") in answers.requests


def test_a_remote_with_block_left_by_an_exception_stops_what_it_moved(fake):
    server, answers, drive = fake()
    with pytest.raises(RuntimeError):
        with server:
            drive.move_abs(1000, 5000)
            raise RuntimeError("the script failed")
    assert answers.requests[0] == ("POST", "/drives/1/1/move")
    assert ("POST", "/drives/1/1/stop") in answers.requests


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_a_stopped_server_is_a_transport_error():
    server = remote.Port(f"http://127.0.0.1:{free_port()}", "token", timeout=2)
    with pytest.raises(zetmotion.TransportError) as e:
        server.ports()
    assert isinstance(e.value, zetmotion.ServerUnreachableError) and isinstance(e.value, ConnectionError)
    assert "did not answer" in str(e.value) and e.value.code is None


def test_a_server_error_keeps_its_class_and_code():
    import io
    import json
    import urllib.error
    body = json.dumps({"error": {"message": "m", "code": 10, "function": "ZET_GetAllStatus",
                                 "port": 1, "slave": 2}}).encode()
    e = remote._exception(urllib.error.HTTPError("u", 502, "Bad Gateway", {}, io.BytesIO(body)))
    assert isinstance(e, zetmotion.WrongReplyError) and isinstance(e, zetmotion.TransportError)
    assert (e.code, e.function, e.port, e.slave, str(e)) == (10, "ZET_GetAllStatus", 1, 2, "m")
    body = json.dumps({"error": {"message": "alarm", "class": "DriveAlarmError", "alarm": 3}}).encode()
    e = remote._exception(urllib.error.HTTPError("u", 502, "Bad Gateway", {}, io.BytesIO(body)))
    assert isinstance(e, zetmotion.DriveAlarmError) and e.alarm == 3


def test_every_public_call_says_what_it_does():
    from zetmotion.firmware import Firmware
    from zetmotion.parameters import Parameters
    from zetmotion.trace import Trace
    missing = []
    for cls in (Drive, RemoteDrive, PositionTable, RemoteTable, zetmotion.Port, remote.Port,
                Parameters, Firmware, Trace):
        for name in public(cls):
            member = inspect.getattr_static(cls, name)
            if callable(member) or isinstance(member, property):
                if not (getattr(member, "__doc__", None) or "").strip() or \
                        member.__doc__ == type(member).__doc__:
                    missing.append(f"{cls.__name__}.{name}")
    assert missing == []
