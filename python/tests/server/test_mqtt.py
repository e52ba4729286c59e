"""The server against a real mosquitto (users, password file, access list) and paho clients."""

from __future__ import annotations

import asyncio
import json
import shutil
import signal
import subprocess
import threading
import time

import paho.mqtt.client as paho
import pytest
from prometheus_client.parser import text_string_to_metric_families
from paho.mqtt.packettypes import PacketTypes
from paho.mqtt.properties import Properties

from zetmotion import Axis, lib
from zetmotion.serve.faces import mqtt
from zetmotion.serve.line.bus import Bus
from zetmotion.serve.line.control import Control
from zetmotion.serve.plant import Plant
from zetmotion.serve.line.worker import Urgency
from zetmotion.sim import SimulatedBus

from clocks import FakeClock
from brokers import Mosquitto, ServerProcess, Subscriber, certificates, free_port, wait_for
from conftest import Server, logged_simulator

PREFIX = "demo/m1"
RATE = 10.0
USERS = {"server": "srv-secret-1", "operator": "op-secret-2", "viewer": "view-secret-3"}
ACL = ["user server", "topic readwrite demo/#", "topic write replies/#",
       "user operator", "topic write demo/m1/cmd", "topic read demo/#", "topic read replies/#",
       "user viewer", "topic read demo/#", "topic write demo/m1/cmd-not-yours"]
STOP_FRAME = "{:02X} 06 07 F0 00 01"


def viewer(port: int, topics, **kw) -> Subscriber:
    return Subscriber(port, topics, "viewer", USERS["viewer"], **kw)


def operator(port: int, topics, **kw) -> Subscriber:
    return Subscriber(port, topics, "operator", USERS["operator"], **kw)


def writes(log) -> list[str]:
    """The write requests (0x06, 0x10) the simulator received."""
    return [r for r in log.requests() if r.split()[1] in ("06", "10")]


async def until(condition, timeout: float = 5.0, what: str = "the condition", step: float = 0.01):
    """wait_for on the server's event loop (it runs only while a test awaits)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        await asyncio.sleep(step)
    raise AssertionError(f"timed out after {timeout} s waiting for {what}")


@pytest.fixture(scope="module")
def broker(tmp_path_factory):
    b = Mosquitto(tmp_path_factory.mktemp("mosquitto"), USERS, ACL).start()
    yield b
    b.stop()


@pytest.fixture(scope="module")
def server(broker, tmp_path_factory):
    """The server with MQTT and commands on, in this process, on a logged simulator."""
    program, log = logged_simulator(tmp_path_factory.mktemp("mqtt-server"))
    with SimulatedBus(slaves=(1, 2), program=program) as sim:
        options = mqtt.Options(mqtt.Broker("127.0.0.1", broker.port, PREFIX, "server"),
                               USERS["server"], rate=RATE, commands=True)
        s = Server(sim, log, Plant(mqtt=options))
        s.face = s.client.server.app["plant"].faces["mqtt"]
        s.run(until(lambda: s.face.outbox.connected, what="the server's connection"))
        try:
            yield s
        finally:
            s.close()


def request(sub: Subscriber, body: dict, reply_to: str, server: Server,
            correlation: bytes | None = None, timeout: float = 5.0) -> dict:
    """Publishes one request and waits (running the server) for its answer on reply_to."""
    before = len(sub.on(reply_to))
    props = None
    if correlation is not None:
        props = Properties(PacketTypes.PUBLISH)
        props.ResponseTopic, props.CorrelationData = reply_to, correlation
    sub.publish(f"{PREFIX}/cmd", body, props)
    server.run(until(lambda: len(sub.on(reply_to)) > before, timeout, "the answer"))
    return sub.on(reply_to)[before][1]


# ---------------------------------------------------------------- telemetry
def test_status_comes_in_the_documented_schema_and_never_above_the_asked_rate(server, broker):
    sub = viewer(broker.port, f"{PREFIX}/port/+/drive/+/status")
    try:
        server.run(until(lambda: all(len(sub.on(f"/port/1/drive/{slave}/status")) >= 6
                                     for slave in (1, 2)), 20, "six status messages per drive"))
    finally:
        sub.close()
    _, api = server.call("GET", "/drives/1/1")
    for slave in (1, 2):
        bodies = [b for _, b in sub.on(f"/port/1/drive/{slave}/status")]
        # The poller runs at RATE at least, so the rate's slack is at most half its period
        # (the exact rate: test_the_status_rate_follows_the_asked_rate_on_the_clock).
        times = [b["t"] for b in bodies]
        assert min(b - a for a, b in zip(times, times[1:])) >= 0.5 / RATE - 0.001, times
        last = bodies[-1]
        assert last["v"] == mqtt.SCHEMA and last["ok"] and (last["port"], last["slave"]) == (1, slave)
        assert {"actual", "command", "error", "velocity", "axis", "alarm", "inputs",
                "outputs"} <= last.keys()
        assert set(last["flags"]) >= {"servo", "alarm", "moving", "in_position"}
    assert api["actual"] == sub.on("/port/1/drive/1/status")[-1][1]["actual"]


# (poller's rate, MQTT's rate, the poller's jitter in s: its rounds early and late in turn)
RATES = [(10, 10, 0.0), (50, 10, 0.0), (20, 5, 0.0), (100, 10, 0.0), (10, 10, 0.02),
         (50, 10, 0.004)]


@pytest.mark.parametrize("polled, rate, jitter", RATES)
def test_the_status_rate_follows_the_asked_rate_on_the_clock(polled, rate, jitter):
    """Each drive's status goes out at the MQTT rate whatever the poller's (a whole
    multiple of it), also when the poller's rounds come early and late."""
    clock = FakeClock()
    face = mqtt.MqttFace(Control(Bus([]), clock),
                         mqtt.Options(mqtt.Broker("127.0.0.1", 1, PREFIX), rate=rate))
    sent = []
    face.outbox.put = lambda message: sent.append((clock.now(), message.topic))
    period, began = 1.0 / polled, clock.now()
    for n in range(int(3 * polled)):   # three seconds of rounds
        clock.t = began + n * period + (jitter if n % 2 else -jitter)
        face.status([{"port": 1, "slave": slave, "ok": True} for slave in (1, 2)], period)
    for slave in (1, 2):
        times = [t for t, topic in sent if topic == face.status_topic(1, slave)]
        assert len(times) == 3 * rate, (slave, len(times))
        gaps = [b - a for a, b in zip(times, times[1:])]
        assert min(gaps) >= 1.0 / rate - period / 2 - 1e-9 and max(gaps) <= 1.0 / rate + 2 * jitter + 1e-9


def test_status_carries_the_axis_in_its_unit_beside_the_counts(server, broker):
    """Drive 1 named X at 1000 counts per mm, drive 2 only named: each status says so, the
    counts as before and (with a scale) the same values in mm; version 2 of the schema."""
    line = server.bus.lines[server.port]
    line.axes.update({1: Axis("X", 1000, "mm"), 2: Axis("Y")})
    sub = viewer(broker.port, f"{PREFIX}/port/+/drive/+/status")
    try:
        server.call("POST", "/drives/1/1/servo", {"on": True})
        assert server.call("POST", "/drives/1/1/move", {"kind": "abs", "position": 12345,
                                                         "velocity": 200000})[0] == 200

        def arrived():
            x = [b for _, b in sub.on("/port/1/drive/1/status") if b.get("actual") == 12345]
            y = [b for _, b in sub.on("/port/1/drive/2/status") if "name" in b]
            return x and y and (x[-1], y[-1])
        x, y = server.run(until(arrived, 10.0, "the statuses of both axes"))
        described = server.face.description()["ports"][0]["axes"]
    finally:
        sub.close()
        line.axes.clear()
    assert x["v"] == mqtt.SCHEMA == 2
    assert (x["name"], x["unit"], x["counts_per_unit"]) == ("X", "mm", 1000)
    assert x["in_units"] == {k: x[k] / 1000 for k in ("command", "actual", "error", "velocity")}
    assert x["in_units"]["actual"] == 12.345
    assert y["name"] == "Y" and not {"unit", "counts_per_unit", "in_units"} & y.keys()
    assert described == [{"slave": 1, "name": "X", "unit": "mm", "counts_per_unit": 1000},
                         {"slave": 2, "name": "Y"}]


def test_requests_of_version_1_are_still_read(server, broker):
    sub = operator(broker.port, "replies/#")
    try:
        answer = request(sub, {"v": 1, "id": 1, "reply_to": "replies/operator/v1",
                               "op": "parameter-read", "slave": 1, "number": 3},
                         "replies/operator/v1", server)
    finally:
        sub.close()
    assert answer["ok"] and answer["v"] == 2 and answer["result"]["number"] == 3


def test_a_late_subscriber_gets_the_retained_state_and_description(server, broker):
    sub = viewer(broker.port, [f"{PREFIX}/state", f"{PREFIX}/description"])
    try:
        state = wait_for(lambda: sub.on("/state"), what="the retained state")[-1][1]
        description = wait_for(lambda: sub.on("/description"), what="the description")[-1][1]
    finally:
        sub.close()
    assert state["state"] == "online" and state["v"] == mqtt.SCHEMA
    assert description["ports"][0]["drives"] == [1, 2] and description["commands"] is True
    assert description["status_rate"] == RATE


def test_a_scan_renews_the_retained_description(server, broker):
    sub = viewer(broker.port, f"{PREFIX}/description")
    try:
        wait_for(lambda: sub.on("/description"), what="the retained description")
        status, body = server.call("POST", "/ports/1/scan", {})
        assert status == 200 and body["found"] == [1, 2]
        server.run(until(lambda: len(sub.on("/description")) >= 2, what="a new description"))
        assert sub.on("/description")[-1][1]["ports"][0] == {**sub.on("/description")[-1][1]["ports"][0],
                                                            "drives": [1, 2], "scanning": False}
    finally:
        sub.close()


def test_events_alarm_raised_and_cleared_and_move_finished(server, broker):
    sub = viewer(broker.port, f"{PREFIX}/events")

    def seen(event: str, slave: int):
        return [b for _, b in sub.on("/events") if b["event"] == event and b.get("slave") == slave]

    try:
        server.sim.raise_alarm(1, 7)
        alarm = server.run(until(lambda: seen("alarm", 1), what="the alarm event"))[0]
        assert alarm["alarm"] == 7 and alarm["v"] == mqtt.SCHEMA
        server.call("POST", "/drives/1/1/alarm-reset", {})
        server.run(until(lambda: seen("alarm-cleared", 1), what="the alarm cleared"))
        server.call("POST", "/drives/1/2/servo", {"on": True})
        server.call("POST", "/drives/1/2/move", {"kind": "inc", "position": 20000, "velocity": 40000})
        done = server.run(until(lambda: seen("move-finished", 2), what="move finished"))[0]
        assert done["actual"] == server.call("GET", "/drives/1/2")[1]["actual"]
    finally:
        sub.close()


# ---------------------------------------------------------------- commands
def test_commands_answer_by_mqtt5_properties_and_by_json_fields(server, broker):
    v5 = operator(broker.port, "replies/#", protocol=paho.MQTTv5)
    v3 = operator(broker.port, "replies/#")
    try:
        answer = request(v5, {"op": "parameter-write", "slave": 2, "number": 40, "value": -1234},
                         "replies/operator/v5", server, correlation=b"\x01corr")
        assert answer["ok"] and answer["result"] == {"number": 40, "value": -1234}
        props = v5.messages[-1][3]
        assert props.CorrelationData == b"\x01corr"
        answer = request(v3, {"id": "r-7", "reply_to": "replies/operator/v3", "op": "parameter-read",
                              "slave": 2, "number": 40}, "replies/operator/v3", server)
        assert answer == {**answer, "id": "r-7", "ok": True, "result": {"number": 40, "value": -1234}}
        assert server.call("GET", "/drives/1/2/parameters/40")[1]["value"] == -1234
    finally:
        v5.close()
        v3.close()


@pytest.mark.parametrize("body, says", [
    ({"op": "jog", "slave": 1, "velocity": 100, "direction": "+"}, "dead man"),
    ({"op": "move", "slave": 1, "kind": "vel", "velocity": 100, "direction": "+"}, "until stopped"),
    ({"op": "firmware", "slave": 1}, "firmware"),
    ({"op": "parameter-save", "slave": 1}, "confirm"),
    ({"op": "parameter-write", "slave": 1, "number": 256, "value": 1}, "number"),
    ({"op": "parameter-write", "slave": 1, "number": 3}, "value is missing"),
    ({"op": "move", "slave": 1, "kind": "abs", "position": 2**31, "velocity": 10}, "position"),
    ({"op": "move", "slave": 1, "kind": "abs", "position": "", "velocity": 10}, "position"),
    ({"op": "servo", "slave": 1, "on": 1}, "on must be true or false"),
    ({"op": "stop", "slave": 9}, "not attached"),
    ({"op": "stop", "slave": 31}, "slave"),
    ({"op": "reboot", "slave": 1}, "op must be one of"),
    ({"op": "stop", "slave": 1, "id": "x\n" * 3}, "id: a string"),
    ({"op": ["stop"], "slave": 1}, "op must be one of"),
    ({"op": "parameter-read", "slave": 1, "number": 3, "v": 3}, "version 2"),
    ({"op": "parameter-read", "slave": 1, "number": 3, "v": True}, "version 2"),
    ({"op": "move", "slave": 1, "kind": "abs", "position": "100", "velocity": 10}, "JSON number"),
    ({"op": "parameter-write", "slave": "1", "number": 3, "value": 1}, "JSON number"),
    ({"op": "move", "slave": 1, "kind": "limit", "velocity": 10, "direction": True}, "direction"),
    ({"op": "move", "slave": 1, "kind": "limit", "velocity": 10, "direction": 1.0}, "direction"),
    ({"op": "move", "slave": 1, "kind": "abs", "position": 5, "velocity": 0}, "velocity"),
    (b"{not json", "not JSON"),
    (b"[1, 2]", "JSON object"),
    (b"[" * 100000, "nested too deeply"),
    (b'{"op": "parameter-read", "slave": 1, "number": ' + b"7" * 1000000 + b"}", "out of range"),
])
def test_bad_requests_get_an_error_and_send_nothing(server, broker, body, says):
    sub = operator(broker.port, "replies/#")
    try:
        before = writes(server.log)
        if isinstance(body, dict):
            body = {"id": 1, "reply_to": "replies/operator/bad", **body}
            answer = request(sub, body, "replies/operator/bad", server)
        else:   # no JSON: the answer goes to the server's default response topic
            sub2 = operator(broker.port, f"{PREFIX}/responses")
            try:
                sub2.publish(f"{PREFIX}/cmd", body)
                server.run(until(lambda: sub2.on("/responses"), what="the answer"))
                answer = sub2.on("/responses")[-1][1]
            finally:
                sub2.close()
        assert answer["ok"] is False and says in answer["error"]["message"], answer
        assert 400 <= answer["error"]["status"] < 500, answer   # refused, not "the drive failed"
        server.sim.wait_idle()
        assert writes(server.log) == before
    finally:
        sub.close()


@pytest.mark.parametrize("reply_to, says", [
    ("replies/\ud800", "UTF-8"),
    ("replies/a\x00b", "NUL"),
    ("replies/" + "x" * 70000, "at most 65535"),
    ("replies/+/x", "wildcard"),
])
def test_a_bad_response_topic_is_answered_on_the_responses_topic_and_mqtt_goes_on(
        server, broker, reply_to, says):
    sub = operator(broker.port, [f"{PREFIX}/responses", "replies/#"])
    try:
        sub.publish(f"{PREFIX}/cmd", {"id": "bad-topic", "reply_to": reply_to,
                                      "op": "parameter-read", "slave": 1, "number": 3})
        server.run(until(lambda: [b for _, b in sub.on("/responses") if b.get("id") == "bad-topic"],
                         what="the answer on the responses topic"))
        answer = [b for _, b in sub.on("/responses") if b.get("id") == "bad-topic"][-1]
        assert answer["ok"] is False and answer["error"]["status"] == 400
        assert "reply_to" in answer["error"]["message"] and says in answer["error"]["message"]
        # The publisher lives: the next answer and the status still leave.
        answer = request(sub, {"id": "after", "reply_to": "replies/operator/ok",
                               "op": "parameter-read", "slave": 1, "number": 3},
                         "replies/operator/ok", server)
        assert answer["ok"] is True
        assert server.face._publisher.is_alive()
    finally:
        sub.close()


def test_a_bad_response_topic_never_keeps_a_stop_from_running(server, broker):
    sub = operator(broker.port, f"{PREFIX}/responses")
    try:
        sub.publish(f"{PREFIX}/cmd", {"id": "stop-bad-topic", "reply_to": "r/#", "op": "stop",
                                      "slave": 1})
        server.run(until(lambda: [b for _, b in sub.on("/responses")
                                  if b.get("id") == "stop-bad-topic"], what="the stop's answer"))
        answer = [b for _, b in sub.on("/responses") if b.get("id") == "stop-bad-topic"][-1]
        assert answer["ok"] is True and answer["result"]["stopped"][0]["outcome"] == "standing"
    finally:
        sub.close()


def test_status_waiting_for_the_broker_is_each_drives_newest_and_never_old():
    box = mqtt.Outbox()
    box.set_connected(True)
    box.pending = {n: 0 for n in range(mqtt.WINDOW)}   # the broker has not taken any yet
    for round in range(200):
        for slave in (1, 2):
            box.put(mqtt.Message(f"p/port/1/drive/{slave}/status", str(round).encode()))
    assert [m.payload for m in box.status] == [b"199", b"199"]
    for m in box.status:   # as if they had waited past their age
        m.made -= mqtt.STATUS_MAX_AGE_S + 0.1
    box.put(mqtt.Message("p/port/1/drive/3/status", b"new"))
    box.pending.clear()
    assert box.take().payload == b"new"
    assert not box.status and box.counts()["dropped_status"] == 2 * 199 + 2
    for n in range(mqtt.STATUS_KEPT + 10):
        box.put(mqtt.Message(f"p/port/1/drive/{n}/status", b"x"))
    assert len(box.status) == mqtt.STATUS_KEPT


def test_a_client_outside_the_access_list_cannot_command(server, broker):
    """The broker drops the viewer's request; the operator's goes through."""
    server.call("POST", "/drives/1/1/servo", {"on": True})
    stop = STOP_FRAME.format(1)
    outsider = viewer(broker.port, "replies/#")
    inside = operator(broker.port, "replies/#")
    try:
        before = sum(r.startswith(stop) for r in server.log.requests())
        outsider.publish(f"{PREFIX}/cmd", {"id": 1, "op": "stop", "slave": 1,
                                          "reply_to": "replies/viewer"})
        server.run(asyncio.sleep(1.0))
        assert sum(r.startswith(stop) for r in server.log.requests()) == before
        assert not outsider.on("replies/viewer")
        answer = request(inside, {"id": 2, "op": "stop", "slave": 1, "reply_to": "replies/op"},
                         "replies/op", server)
        assert answer["ok"]
        assert sum(r.startswith(stop) for r in server.log.requests()) == before + 1
    finally:
        outsider.close()
        inside.close()


def test_an_emergency_stop_of_the_whole_machine_reports_each_drive(server, broker):
    sub = operator(broker.port, "replies/#")
    try:
        before = server.log.count()
        answer = request(sub, {"id": "e", "op": "emergency-stop", "slave": "all",
                               "reply_to": "replies/e"}, "replies/e", server)
        assert answer["ok"]
        assert sorted((d["slave"], d["ok"]) for d in answer["result"]["stopped"]) == \
            [(1, True), (2, True)]
        sent = server.log.requests()[before:]
        assert all(any(r.startswith(STOP_FRAME.format(s)) for r in sent) for s in (1, 2))
    finally:
        sub.close()


PAGE = {"X-Zetmotion-Client": "page-0123456789", "X-Zetmotion-Client-Name": "dashboard page"}
MOVE = {"op": "move", "slave": 1, "kind": "inc", "position": 500, "velocity": 20000}


def test_the_latch_refuses_mqtt_motion_until_a_reset(server, broker):
    """After an emergency stop a move over MQTT is refused and sends nothing; the reset over MQTT
    lets it through. The latch and its reset reach PREFIX/events."""
    sub = operator(broker.port, ["replies/#", f"{PREFIX}/events"])
    try:
        server.call("POST", "/drives/1/1/servo", {"on": True})
        assert server.call("POST", "/drives/1/1/emergency-stop", {}, headers=PAGE)[0] == 200
        server.sim.wait_idle()
        before = writes(server.log)
        answer = request(sub, {"id": "m", "reply_to": "replies/latch", **MOVE}, "replies/latch", server)
        assert answer["ok"] is False and answer["error"]["status"] == 409
        assert "emergency stop latched" in answer["error"]["message"]
        server.sim.wait_idle()
        assert writes(server.log) == before
        reset = request(sub, {"id": "r", "reply_to": "replies/latch", "op": "emergency-stop-reset",
                              "slave": 1}, "replies/latch", server)
        assert reset["ok"] and reset["result"] == {"reset": [[1, 1]]}
        assert request(sub, {"id": "m2", "reply_to": "replies/latch", **MOVE}, "replies/latch",
                       server)["ok"]
        events = server.run(until(lambda: {b["event"]: b for _, b in sub.on("/events")}
                                  if {"latched", "latch-reset", "claim"} <= {
                                      b["event"] for _, b in sub.on("/events")} else None,
                                  what="the rules' events"))
        assert events["latched"]["by"] == "dashboard page" and [1, 1] in events["latched"]["drives"]
        assert events["latch-reset"]["by"].startswith("MQTT")
        assert events["claim"]["by"].startswith("MQTT") and events["claim"]["slave"] == 1
    finally:
        sub.close()


def test_a_drive_held_by_a_page_refuses_mqtt_motion_and_mqtt_holds_it_in_turn(server, broker):
    sub = operator(broker.port, "replies/#")
    try:
        server.call("POST", "/drives/1/1/servo", {"on": True})
        status, _ = server.call("POST", "/drives/1/1/move",
                                {"kind": "inc", "position": 500, "velocity": 20000}, headers=PAGE)
        assert status == 200
        server.sim.wait_idle()
        before = writes(server.log)
        for body in (MOVE, {"op": "servo", "slave": 1, "on": False}):
            answer = request(sub, {"id": "h", "reply_to": "replies/held", **body}, "replies/held",
                             server)
            assert answer["ok"] is False and answer["error"]["status"] == 409
            assert "held by dashboard page" in answer["error"]["message"], answer
        server.sim.wait_idle()
        assert writes(server.log) == before
        # A stop is always allowed, from everyone; the page releases, MQTT's move takes the drive.
        assert request(sub, {"id": "s", "reply_to": "replies/held", "op": "stop", "slave": 1},
                       "replies/held", server)["ok"]
        assert server.call("POST", "/drives/1/1/release", {}, headers=PAGE)[1]["released"]
        assert request(sub, {"id": "m", "reply_to": "replies/held", **MOVE}, "replies/held",
                       server)["ok"]
        claim = server.call("GET", "/drives/1/1")[1]["claim"]
        assert claim["by"] == f"MQTT ({PREFIX}/cmd)"
        status, body = server.call("POST", "/drives/1/1/move",
                                   {"kind": "inc", "position": 500, "velocity": 20000}, headers=PAGE)
        assert status == 409 and "held by MQTT" in body["error"]["message"]
        released = request(sub, {"id": "r", "reply_to": "replies/held", "op": "release", "slave": 1},
                           "replies/held", server)
        assert released["result"] == {"released": True}
    finally:
        sub.close()


def test_an_mqtt_stop_answers_the_drives_outcome_and_a_failure_as_failed(server, broker):
    sub = operator(broker.port, ["replies/#", f"{PREFIX}/events"])
    try:
        answer = request(sub, {"id": "s", "reply_to": "replies/stop", "op": "stop", "slave": 2},
                         "replies/stop", server)
        assert answer["ok"] is True and "error" not in answer
        [one] = answer["result"]["stopped"]
        assert one == {**one, "port": 1, "slave": 2, "ok": True, "outcome": "standing",
                       "kind": "stop"} and one["sent"] >= 1
        server.sim.set_fault(2, "silent")   # deaf: the stop is sent again until the port is lost
        try:
            answer = request(sub, {"id": "e", "reply_to": "replies/stop", "op": "emergency-stop",
                                   "slave": 2}, "replies/stop", server, timeout=15)
        finally:
            server.sim.clear_faults(2)
        [one] = answer["result"]["stopped"]
        assert answer["ok"] is False and answer["error"]["status"] == 502
        assert "drive 2 on port 1: emergency stop failed" in answer["error"]["message"]
        assert one["ok"] is False and one["outcome"] == "failed" and one["sent"] > 1
        assert "lost" in one["message"]
        stops = server.run(until(lambda: [b for _, b in sub.on("/events") if b["event"] == "stop"
                                          and b["slave"] == 2 and not b["ok"]],
                                 what="the failed stop's event"))
        assert stops[-1]["kind"] == "emergency stop"
    finally:
        sub.close()


def test_a_drives_refusal_comes_with_its_exception_code(server, broker):
    """A read the drive refuses, and an emergency stop it refuses while it moves: the
    error answers carry the drive's exception code, as the JSON API's do."""
    drive = f"/drives/{server.port}/2"
    sub = operator(broker.port, ["replies/#"])
    try:
        server.sim.set_fault(2, "exception", 5000, 5600, 6)
        try:
            read = request(sub, {"id": "p", "reply_to": "replies/refused", "op": "parameter-read",
                                 "slave": 2, "number": 3}, "replies/refused", server)
        finally:
            server.sim.clear_faults(2)
        assert server.call("POST", drive + "/servo", {"on": True})[0] == 200
        assert server.call("POST", drive + "/move", {"kind": "vel", "velocity": 4000,
                                                     "direction": "+"})[0] == 200
        server.sim.set_fault(2, "exception", 2032, 2032, 4)   # every emergency stop refused
        try:
            stop = request(sub, {"id": "e", "reply_to": "replies/refused", "op": "emergency-stop",
                                 "slave": 2}, "replies/refused", server, timeout=15)
        finally:
            server.sim.clear_faults(2)
            server.call("POST", drive + "/stop")
            server.call("POST", "/emergency-stop/reset")
    finally:
        sub.close()
    error = read["error"]
    assert read["ok"] is False and (error["status"], error["code"], error["function"],
                                    error["slave"]) == (502, 130, "ZET_GetParameter", 2)
    [outcome] = stop["result"]["stopped"]
    assert stop["ok"] is False and stop["error"]["status"] == 502 and not outcome["ok"]
    assert (stop["error"]["port"], stop["error"]["slave"]) == (server.port, 2)
    if lib.HAS_EXCEPTION_CODE:
        assert error["exception_code"] == 6
        assert outcome["exception_code"] == stop["error"]["exception_code"] == 4
    else:
        assert "exception_code" not in error and "exception_code" not in stop["error"]


def test_a_stop_over_mqtt_goes_ahead_of_queued_commands(server, broker):
    """Drive 2's parameter reads queue up; drive 1's stop reaches the line before they are done."""
    sub = operator(broker.port, "replies/#")
    line = server.bus.lines[server.port]
    stop = STOP_FRAME.format(1)

    async def scenario():
        # Four scripts, each within its bound of queued commands.
        reads = [asyncio.ensure_future(server.acall(
                     "GET", f"/drives/1/2/parameters/{n}",
                     headers={"X-Zetmotion-Client": f"reader-{n % 4}"})) for n in range(60)]
        await until(lambda: line.worker.pending(Urgency.COMMAND) >= 40, what="the queue")
        watch = threading.Thread(target=watch_for_stop, daemon=True)
        watch.start()
        sent = time.monotonic()
        sub.publish(f"{PREFIX}/cmd", {"id": "s", "op": "stop", "slave": 1, "reply_to": "replies/s"})
        await until(lambda: seen, what="the stop frame", timeout=5)
        on_line = seen[0] - sent
        queued_after = line.worker.pending(Urgency.COMMAND)
        await asyncio.gather(*reads)
        await until(lambda: sub.on("replies/s"), what="the answer")
        return on_line, queued_after

    seen: list[float] = []

    def watch_for_stop() -> None:
        """The time the stop frame shows in the request log, from a thread (not the server's loop)."""
        with open(server.log.path, "rb") as f:
            f.seek(offset)
            text = b""
            while not seen:
                text += f.read()
                if stop.encode() in text:
                    seen.append(time.monotonic())
                time.sleep(0.0002)

    offset = server.log.path.stat().st_size
    server.sim.set_fault(2, "delay", 5)   # drive 2 answers slowly: its reads stay queued
    try:
        start = len(server.log.requests())
        on_line, queued_after = server.run(scenario())
        requests = server.log.requests()[start:]
        at = next(i for i, r in enumerate(requests) if r.startswith(stop))
        later_reads = [r for r in requests[at:] if r.startswith("02 03 13")]   # 5000 + 2n
        print(f"\nstop over MQTT: publish to stop frame {on_line * 1000:.1f} ms, "
              f"{queued_after} commands still queued, {len(later_reads)} reads after it (the call under "
              f"way is waited for: two transactions of a drive answering after 5 ms)")
        assert queued_after > 0 and later_reads
        assert sub.on("replies/s")[-1][1]["ok"]
    finally:
        server.sim.clear_faults(2)
        sub.close()


def test_a_stalled_broker_never_delays_a_stop(server, broker):
    """The broker stopped by SIGSTOP: stops through the API take as long as with it running."""
    server.call("POST", "/drives/1/1/servo", {"on": True})

    def stop_latencies(n: int) -> list[float]:
        times = []
        for _ in range(n):
            began = time.monotonic()
            status, _ = server.call("POST", "/drives/1/1/stop", {})
            assert status == 200
            times.append(time.monotonic() - began)
            server.run(asyncio.sleep(0.1))
        return times

    running = stop_latencies(5)
    broker.pause()
    try:
        server.run(asyncio.sleep(2.0))   # the status keeps coming and cannot leave
        stalled = stop_latencies(5)
        counts = server.face.outbox.counts()
    finally:
        broker.resume()
    print(f"\nstop through the API: broker running max {max(running) * 1000:.1f} ms, "
          f"broker stopped max {max(stalled) * 1000:.1f} ms; outbox {counts}")
    assert max(stalled) < 0.5
    server.run(until(lambda: server.face.outbox.connected, 20, "the connection"))


def test_a_stalled_broker_gets_no_old_status_once_it_goes_on(server, broker):
    """The broker stopped (SIGSTOP) with its connection open: within about a second the
    server sees it answer nothing, not even a ping, and keeps status in the outbox, where
    each drive's newest replaces the older and one over a second old is dropped. What the
    sockets took before that still arrives late; nothing read after it does."""
    sub = viewer(broker.port, f"{PREFIX}/port/+/drive/+/status")
    try:
        server.run(until(lambda: len(sub.on("/status")) > 5, what="the status"))
        stalled = time.time()
        broker.pause()
        try:
            server.run(asyncio.sleep(4.0))   # the poller goes on at RATE; nothing can leave
        finally:
            broker.resume()
        resumed = time.time()
        server.run(until(lambda: [b for _, b in sub.on("/status") if b["t"] > resumed + 0.5],
                         30, "fresh status after the broker went on"))
        read_at = [body["t"] for when, body in sub.on("/status") if when >= resumed]
        held = [t for t in read_at if stalled + 2.0 < t < resumed - mqtt.STATUS_MAX_AGE_S - 0.2]
        print(f"\nstatus after a 4 s stall: {len(read_at)} messages, the oldest read "
              f"{resumed - min(read_at):.2f} s before the broker went on; "
              f"outbox {server.face.outbox.counts()}")
        assert not held, [round(t - stalled, 2) for t in held]
    finally:
        sub.close()


def test_events_wait_for_a_restarted_broker(server, broker):
    face = server.face
    broker.stop()
    try:
        server.run(until(lambda: not face.outbox.connected, 20, "the lost connection"))
        server.sim.raise_alarm(2, 9)
        server.run(until(lambda: face.outbox.counts()["events_queued"], what="the kept event"))
        server.run(asyncio.sleep(0.5))
    finally:
        broker.start()
    sub = viewer(broker.port, f"{PREFIX}/#")
    try:
        server.run(until(lambda: [b for _, b in sub.on("/events") if b["event"] == "alarm"
                                  and b["slave"] == 2 and b["alarm"] == 9], 40, "the kept event"))
        assert face.connects >= 2
        assert sub.on("/state")[-1][1]["state"] == "online"
        page = server.run(server.client.get("/metrics", headers=server.headers()))
        samples = {s.name: s.value for family in text_string_to_metric_families(
            server.run(page.text())) for s in family.samples if not s.labels}
        assert samples["zetmotion_mqtt_connects_total"] == face.connects
        assert samples["zetmotion_mqtt_connected"] == 1
        assert samples["zetmotion_live_rate_asked"] == RATE
    finally:
        sub.close()
        server.call("POST", "/drives/1/2/alarm-reset", {})


# ---------------------------------------------------------------- the server as a process
def test_the_last_will_says_offline_when_the_server_is_killed(broker, tmp_path):
    """Seen by mosquitto_sub, as docs/fleet.md checks it; the password never shows."""
    if shutil.which("mosquitto_sub") is None:
        pytest.skip("mosquitto_sub is not installed (./run installs mosquitto-clients)")
    watch = subprocess.Popen(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port),
                              "-u", "viewer", "-P", USERS["viewer"], "-t", "demo/killed/#", "-v"],
                             stdout=subprocess.PIPE, text=True)
    lines: list[str] = []
    threading.Thread(target=lambda: lines.extend(watch.stdout), daemon=True).start()
    server = ServerProcess(tmp_path, "--mqtt", f"mqtt://server@127.0.0.1:{broker.port}/demo/killed",
                           env={mqtt.PASSWORD_ENV: USERS["server"]})
    try:
        wait_for(lambda: any("/status {" in x for x in lines), 20,
                 what="a status message")
        assert any(x.startswith("demo/killed/state ") and '"online"' in x for x in lines)
        server.kill(signal.SIGKILL)
        last = wait_for(lambda: [x for x in lines if x.startswith("demo/killed/state ")
                                 and '"offline"' in x], 20, what="the last will")
        assert json.loads(last[-1].split(" ", 1)[1]) == {"v": mqtt.SCHEMA, "state": "offline"}
        assert USERS["server"] not in server.stderr() + "".join(server.out)
    finally:
        server.kill(signal.SIGKILL)
        watch.kill()
        watch.wait()


@pytest.mark.parametrize("password, reachable, says", [
    ("wrong-password", True, "refused the connection: not authorised (wrong user name or password"),
    (USERS["server"], False, "is not reachable; the server goes on and reconnects"),
])
def test_the_server_starts_and_says_why_the_broker_is_not_there(broker, tmp_path, password,
                                                                 reachable, says):
    port = broker.port if reachable else free_port()
    server = ServerProcess(tmp_path, "--mqtt", f"mqtt://server@127.0.0.1:{port}/demo/m9",
                           env={mqtt.PASSWORD_ENV: password})
    try:
        wait_for(lambda: says in server.stderr(), 20, what=repr(says))
        wait_for(lambda: any("zetmotion dashboard: open" in x for x in server.out), 10,
                 what="the dashboard")
        assert server.proc.poll() is None
        assert password not in server.stderr() + "".join(server.out)
    finally:
        server.kill()


def tls_broker(folder):
    """mosquitto with a plain listener and a TLS one that wants a client certificate:
    (the broker, the TLS port, the certificate files)."""
    if shutil.which("openssl") is None:
        pytest.skip("openssl is not installed")
    files = certificates(folder)
    broker = Mosquitto(folder, extra=[
        "listener {second} 127.0.0.1", f"cafile {files['ca.pem']}",
        f"certfile {files['broker.pem']}", f"keyfile {files['broker.key']}",
        "require_certificate true"]).start()
    return broker, broker.second, files


def test_mqtts_with_the_brokers_ca_and_a_client_certificate(tmp_path):
    """A TLS listener that wants a client certificate; the subscriber reads on a plain one."""
    broker, tls_port, files = tls_broker(tmp_path)
    sub = Subscriber(broker.port, "demo/tls/state")
    server = ServerProcess(tmp_path, "--mqtt", f"mqtts://127.0.0.1:{tls_port}/demo/tls",
                           "--mqtt-ca", str(files["ca.pem"]), "--mqtt-cert", str(files["client.pem"]),
                           "--mqtt-key", str(files["client.key"]))
    try:
        wait_for(lambda: [b for _, b in sub.on("/state") if b["state"] == "online"], 20,
                 what="the state over TLS")
    finally:
        server.kill()
        sub.close()
        broker.stop()


def test_two_servers_under_one_prefix_are_told_of_each_other(broker, tmp_path):
    url = f"mqtt://server@127.0.0.1:{broker.port}/demo/shared"
    env = {mqtt.PASSWORD_ENV: USERS["server"]}
    first = ServerProcess(tmp_path, "--mqtt", url, env=env)
    second = None
    try:
        wait_for(lambda: any("zetmotion dashboard: open" in x for x in first.out), 20,
                 what="the first server")
        says = "another server publishes under demo/shared"
        second = ServerProcess(tmp_path, "--mqtt", url, env=env)
        wait_for(lambda: says in second.stderr(), 20, what="the second server to say it")
        wait_for(lambda: says in first.stderr(), 20, what="the first server to say it")
        assert first.stderr().count(says) == 1 and second.stderr().count(says) == 1
    finally:
        first.kill()
        if second is not None:
            second.kill()


def test_a_broker_that_wants_a_client_certificate_is_named_and_tried_again(tmp_path):
    """No --mqtt-cert for a listener that requires one: the TLS reason, no traceback, the
    server goes on and connects again with the back-off."""
    broker, tls_port, files = tls_broker(tmp_path)
    log = tmp_path / "mosquitto.log"
    server = ServerProcess(tmp_path, "--mqtt", f"mqtts://127.0.0.1:{tls_port}/demo/tls",
                           "--mqtt-ca", str(files["ca.pem"]))
    try:
        wait_for(lambda: "certificate required" in server.stderr(), 20, what="the TLS reason")
        attempts = lambda: log.read_text().count(f"on port {tls_port}")   # noqa: E731
        try:
            wait_for(lambda: attempts() >= 2, 60, what="the connection tried again")
        except AssertionError as error:
            raise AssertionError(f"{error}\nserver:\n{server.stderr()}\nbroker:\n"
                                 f"{log.read_text()[-2000:]}") from None
        assert server.proc.poll() is None
        assert "Traceback" not in server.stderr()
        assert server.stderr().count("certificate required") == 1   # said once, not each time
    finally:
        server.kill()
        broker.stop()


@pytest.mark.parametrize("url, says", [
    ("mqtt://u:pw@broker/p", "password does not go on the command line"),
    ("mqtt://broker", "name the machine's place"),
    ("mqtt://broker/plant/#", "name the machine's place"),
    ("http://broker/p", "expected mqtt://"),
])
def test_broker_addresses_that_do_not_fit_are_refused_with_the_reason(url, says):
    with pytest.raises(ValueError, match=says):
        mqtt.parse_broker(url)
