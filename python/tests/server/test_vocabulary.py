"""Every face speaks the one command vocabulary (line/actions.py): a request of the
HTTP API, zetmotion.remote, MQTT or the Modbus TCP gateway arrives as the action it
means, with the arguments it gave, and a value past a bound is refused by every face
at the same place. Actions are recorded where they would run: nothing is sent."""

from __future__ import annotations

import asyncio
import struct

import pytest

from zetmotion import checks
from zetmotion.remote import ServerClient
from zetmotion.serve.faces import modbus_gateway as gw
from zetmotion.serve.line import actions as vocabulary
from zetmotion.serve.line.control import Who
from zetmotion.serve.support.replies import ApiError

RECORDED = 418   # the status of the recorder's refusal: the action was reached


@pytest.fixture
def recorded(server, monkeypatch):
    """Actions.do records (action, checked arguments) and goes no further."""
    seen: list[tuple[str, dict]] = []

    async def do(self, port, slave, name, values=None, *_, labels=None, text_numbers=True, **__):
        seen.append((name, vocabulary.ACTIONS[name].checked(values or {}, labels, text_numbers)))
        raise ApiError(RECORDED, "recorded")

    monkeypatch.setattr(vocabulary.Actions, "do", do)
    return seen


def http(server, method, path, body=None):
    return server.call(method, f"/drives/{server.port}/1{path}", body)


def remote(server, call):
    def script():
        with ServerClient(f"http://{server.host}/", server.token) as client:
            try:
                call(client.drive(1))
            except Exception as error:   # the recorder's refusal, or the client's own check
                return error
    return server.run(asyncio.to_thread(script))


def mqtt(server, request):
    paho_face = pytest.importorskip("zetmotion.serve.faces.mqtt")
    face = paho_face.MqttFace(server.control, paho_face.Options(
        paho_face.Broker("127.0.0.1", 1, "test"), commands=True), say=lambda text: None)
    try:
        return server.run(face.perform({"slave": 1, **request}))
    except ApiError as error:
        return error


def modbus(server, first, words):
    gateway = gw.Gateway(server.control, server.bus.lines[server.port], True, watchdog=5.0)
    actions = vocabulary.Actions(server.control, Who("modbus-tcp test", "the test"))
    actions.moved = set()
    pdu = struct.pack(">BHHB", 0x10, first, len(words), 2 * len(words)) + \
        struct.pack(f">{len(words)}H", *words)
    return server.run(gateway.answer(actions, 1, pdu))


MOVE_ABS = ("move-abs", {"position": -5, "velocity": 7})
MOVE_VEL = ("move-vel", {"velocity": 10, "direction": 0})
PARAMETER = ("parameter-write", {"number": 7, "value": -3})
SERVO = ("servo", {"on": True})
OUTPUT = ("output-write", {"index": 2, "value": 5})


@pytest.mark.parametrize("face, ask, means", [
    ("http", lambda s: http(s, "POST", "/move", {"kind": "abs", "position": -5, "velocity": 7}),
     MOVE_ABS),
    ("http", lambda s: http(s, "POST", "/move", {"kind": "vel", "velocity": 10, "direction": "-"}),
     MOVE_VEL),
    ("http", lambda s: http(s, "PUT", "/parameters/7", {"value": -3}), PARAMETER),
    ("http", lambda s: http(s, "POST", "/servo", {"on": True}), SERVO),
    ("http", lambda s: http(s, "PUT", "/io/outputs/2", {"value": 5}), OUTPUT),
    ("http", lambda s: http(s, "POST", "/table/4/run", {}), ("table-run", {"item": 4, "mode": 1})),
    ("http", lambda s: http(s, "POST", "/stop"), ("stop", {})),
    ("remote", lambda s: remote(s, lambda d: d.move_abs(-5, 7)), MOVE_ABS),
    ("remote", lambda s: remote(s, lambda d: d.move_velocity(10, -1)), MOVE_VEL),
    ("remote", lambda s: remote(s, lambda d: d.set_param(7, -3)), PARAMETER),
    ("remote", lambda s: remote(s, lambda d: d.servo_on()), SERVO),
    ("remote", lambda s: remote(s, lambda d: d.set_output(2, 5)), OUTPUT),
    ("remote", lambda s: remote(s, lambda d: d.table.run(4)), ("table-run", {"item": 4, "mode": 1})),
    ("remote", lambda s: remote(s, lambda d: d.emergency_stop()), ("emergency-stop", {})),
    ("mqtt", lambda s: mqtt(s, {"op": "move", "kind": "abs", "position": -5, "velocity": 7}),
     MOVE_ABS),
    ("mqtt", lambda s: mqtt(s, {"op": "parameter-write", "number": 7, "value": -3}), PARAMETER),
    ("mqtt", lambda s: mqtt(s, {"op": "servo", "on": True}), SERVO),
    ("mqtt", lambda s: mqtt(s, {"op": "move", "kind": "home"}), ("home", {})),
    ("mqtt", lambda s: mqtt(s, {"op": "stop"}), ("stop", {})),
    ("modbus", lambda s: modbus(s, gw.MOVE_POSITION, [0, 7, 0xFFFF, 0xFFFB, 2]), MOVE_ABS),
    ("modbus", lambda s: modbus(s, gw.MOVE_VELOCITY, [0, 10, 0, 1]), MOVE_VEL),
    ("modbus", lambda s: modbus(s, gw.PARAMETERS[0] + 14, [0xFFFF, 0xFFFD]), PARAMETER),
    ("modbus", lambda s: modbus(s, gw.SERVO, [1]), SERVO),
    ("modbus", lambda s: modbus(s, gw.OUTPUTS[0] + 2, [5]), OUTPUT),
    ("modbus", lambda s: modbus(s, gw.STOP, [1]), ("stop", {})),
])
def test_each_face_asks_for_the_action_it_means(server, recorded, face, ask, means):
    ask(server)
    assert recorded == [means]


# One bound, met and passed, through every face that can carry the value.
@pytest.mark.parametrize("face, ask", [
    ("http", lambda s, v: http(s, "POST", "/move", {"kind": "abs", "position": 0, "velocity": v})),
    ("remote", lambda s, v: remote(s, lambda d: d.move_abs(0, v))),
    ("mqtt", lambda s, v: mqtt(s, {"op": "move", "kind": "abs", "position": 0, "velocity": v})),
    ("modbus", lambda s, v: modbus(s, gw.MOVE_POSITION, [v >> 16, v & 0xFFFF, 0, 0, 2])),
])
def test_every_face_holds_the_same_velocity_bound(server, recorded, face, ask):
    low, high = vocabulary.VELOCITY
    refused = ask(server, low - 1)
    assert recorded == []   # refused before the action was reached
    if face == "modbus":
        assert refused == bytes([0x90, gw.ILLEGAL_VALUE])
    elif face == "http":
        assert refused[0] == 400 and "velocity" in refused[1]["error"]["message"]
    else:
        assert "velocity" in str(refused)
    for velocity in (low, high):
        ask(server, velocity)
    assert [args["velocity"] for _, args in recorded] == [low, high]


@pytest.mark.parametrize("face, ask", [
    ("http", lambda s, n: http(s, "PUT", f"/parameters/{n}", {"value": 1})),
    ("remote", lambda s, n: remote(s, lambda d: d.set_param(n, 1))),
    ("mqtt", lambda s, n: mqtt(s, {"op": "parameter-write", "number": n, "value": 1})),
])
def test_every_face_holds_the_same_parameter_bound(server, recorded, face, ask):
    low, high = vocabulary.PARAMETER
    for number in (low - 1, high + 1):
        ask(server, number)
    assert recorded == []
    for number in (low, high):
        ask(server, number)
    assert [args["number"] for _, args in recorded] == [low, high]


def test_every_action_has_one_rule_and_a_call():
    for name, action in vocabulary.ACTIONS.items():
        assert action.name == name
        assert (action.call is None) == (action.rule is vocabulary.Rule.STOP)
        assert not action.runs or action.rule is vocabulary.Rule.TAKE
        assert len({a.name for a in action.args}) == len(action.args)


def test_every_move_a_trace_can_start_is_an_action_with_the_packages_arguments():
    """The package's trace kinds (checks.MOVES) and the actions the server checks them
    with take the same number of values, so a trace the package can run the server can."""
    assert set(vocabulary.TRACE_MOVES) == set(checks.MOVES)
    for kind, name in vocabulary.TRACE_MOVES.items():
        action = vocabulary.ACTIONS[name]
        needed = [a for a in action.args if a.default is None]
        assert action.rule is vocabulary.Rule.TAKE and len(needed) == len(checks.MOVES[kind][1])
