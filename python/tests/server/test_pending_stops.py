"""Stops that did not reach their drive: kept on a list and sent again as soon as the
drive answers, until it stands; an alarm of the server's that every page shows until
someone acknowledges it; a line that comes back (or leads to other drives) after it
was lost."""

from __future__ import annotations

import asyncio
import os
import time

import pytest

from conftest import Server, eventually
from test_safety import as_client, path, standing
from zetmotion.serve.line import control as control_module
from zetmotion.sim import SimulatedBus

FAST = {"kind": "vel", "velocity": 5000, "direction": "+"}


def hello_of(server, name):
    """The hello of a page opened now."""
    async def go():
        async with server.client.ws_connect(f"/api/v1/live?client=test-{name}&name={name}",
                                            headers=server.headers()) as ws:
            while True:
                message = await asyncio.wait_for(ws.receive_json(), 10)
                if message["type"] == "hello":
                    return message
    return server.run(go())


# ---------------------------------------------------------------- the pending list
@pytest.mark.parametrize("fault", [("silent",), ("exception", 2032, 2032, 4)],
                         ids=["drive silent", "stop refused"])
def test_an_emergency_stop_that_did_not_reach_a_drive_is_sent_when_it_answers(server, fault):
    for slave in (1, 2):
        server.call("POST", path(server, slave, "/servo"), {"on": True})
    assert server.call("POST", path(server, 2, "/move"), FAST)[0] == 200
    server.sim.set_fault(2, *fault)
    try:
        code, reply = server.call("POST", "/emergency-stop")
        failed = next(o for o in reply["stopped"] if o["slave"] == 2)
        assert code == 502 and not failed["ok"] and failed["pending"], reply
        # Every client sees the pending stop and its alarm; motion stays refused for it.
        listed = server.call("GET", "/alarms")[1]
        assert [(p["port"], p["slave"], p["kind"]) for p in listed["pending"]] == \
            [(server.port, 2, "emergency stop")]
        assert [a["id"] for a in listed["alarms"]] == [failed["alarm"]]
        hello = hello_of(server, "late-page")      # a page opened after the failure
        assert [a["id"] for a in hello["alarms"]] == [failed["alarm"]]
        assert [p["slave"] for p in hello["pending"]] == [2]
        assert server.call("POST", "/emergency-stop/reset")[0] == 200
        code, refused = server.call("POST", path(server, 2, "/move"), FAST)
        assert code == 409 and "not been confirmed" in refused["error"]["message"]
    finally:
        answered = time.monotonic()
        server.sim.clear_faults(2)
    # Nothing more from the test: the server sends the stop again itself.
    server.run(eventually(lambda: not server.control.pending, what="the pending stop to hold"))
    took = time.monotonic() - answered
    stops = [e for e in server.call("GET", "/events")[1]["events"]
             if e["event"] == "stop" and e["slave"] == 2 and e.get("again")]
    print(f"\n{fault[0]}: drive answering again to standing in {took * 1000:.0f} ms "
          f"({stops[-1]['sent']} stop(s) sent in the confirmed try)")
    assert stops[-1]["ok"] and stops[-1]["kind"] == "emergency stop"
    assert server.run(standing(server, 2))
    # The alarm stays, saying the drive stands now, until someone acknowledges it.
    alarm = server.call("GET", "/alarms")[1]["alarms"][0]
    assert alarm["pending"] is False and alarm["standing_since"] is not None
    code, acked = server.call("POST", f"/alarms/{alarm['id']}/acknowledge",
                              headers=as_client("dana"))
    assert code == 200 and acked["acknowledged"]["id"] == alarm["id"]
    assert server.call("GET", "/alarms")[1]["alarms"] == []
    assert hello_of(server, "later-page")["alarms"] == []
    event = [e for e in server.call("GET", "/events")[1]["events"]
             if e["event"] == "stop-alarm-acknowledged"][-1]
    assert (event["id"], event["by"]) == (alarm["id"], "dana")
    assert server.call("POST", f"/alarms/{alarm['id']}/acknowledge")[0] == 404
    server.call("POST", "/emergency-stop/reset")


def test_with_a_page_watching_the_stop_goes_when_the_live_view_sees_the_drive(server):
    server.call("POST", path(server, 1, "/servo"), {"on": True})
    assert server.call("POST", path(server, 1, "/move"), FAST)[0] == 200
    server.sim.set_fault(1, "silent")
    code, _ = server.call("POST", path(server, 1, "/stop"))
    assert code == 502

    async def go():
        async with server.client.ws_connect("/api/v1/live?rate=50&client=test-w&name=w",
                                            headers=server.headers()) as ws:
            for _ in range(3):   # the page is live
                while (await asyncio.wait_for(ws.receive_json(), 10))["type"] != "status":
                    pass
            answered = time.monotonic()
            server.sim.clear_faults(1)
            while True:
                m = await asyncio.wait_for(ws.receive_json(), 10)
                if m["type"] == "event" and m["event"] == "stop" and m.get("again"):
                    return m, time.monotonic() - answered

    try:
        stop, took = server.run(go())
    finally:
        server.sim.clear_faults(1)
    print(f"\npage live at 50/s: drive answering again to standing in {took * 1000:.0f} ms")
    assert stop["ok"] and not server.control.pending
    assert server.run(standing(server, 1))


def test_a_page_sees_the_alarm_acknowledged_elsewhere(server):
    server.call("POST", path(server, 1, "/servo"), {"on": True})
    server.sim.set_fault(1, "silent")
    try:
        code, reply = server.call("POST", path(server, 1, "/stop"))
    finally:
        server.sim.clear_faults(1)
    alarm = reply["stopped"][0]["alarm"]

    async def go():
        async with server.client.ws_connect("/api/v1/live?client=test-watcher&name=watcher",
                                            headers=server.headers()) as ws:
            await server.acall("POST", f"/alarms/{alarm}/acknowledge", headers=as_client("erin"))
            while True:
                m = await asyncio.wait_for(ws.receive_json(), 10)
                if m["type"] == "event" and m["event"] == "stop-alarm-acknowledged":
                    return m
    assert code == 502
    seen = server.run(go())
    assert (seen["id"], seen["by"]) == (alarm, "erin")
    server.run(eventually(lambda: not server.control.pending))


# ---------------------------------------------------------------- lines lost and reopened
def serial(slave, bus):
    """A drive's serial number; the slave information record carries its last six
    characters (registers 37-39), so the bus letter sits there."""
    return f"SIM000{slave}{bus}"


@pytest.fixture
def buses(tmp_path):
    """Bus A that the server opens through a link, and bus B: drives 1 and 2 on each,
    told apart by their serial numbers."""
    with SimulatedBus(slaves=(1, 2)) as a, SimulatedBus(slaves=(1, 2)) as b:
        for slave in (1, 2):
            a.set_serial(slave, serial(slave, "A"))
            b.set_serial(slave, serial(slave, "B"))
        link = tmp_path / "ttyBUS"
        os.symlink(a.device, link)
        server = Server(a, None, device=str(link))
        try:
            yield server, a, b, link
        finally:
            server.close()


def point(link, device):
    """The device path now leads elsewhere (a renumbered /dev/ttyUSBn does this)."""
    new = link.with_name(link.name + ".new")
    os.symlink(device, new)
    os.replace(new, link)


def a_again(slaves=(1, 2)):
    """Bus A plugged in again: drives with bus A's identities on a new terminal."""
    bus = SimulatedBus(slaves=slaves).start()
    for slave in slaves:
        bus.set_serial(slave, serial(slave, "A"))
    return bus


def test_a_line_reopened_onto_other_drives_never_confirms_a_stop(buses):
    server, a, b, link = buses
    server.call("POST", path(server, 1, "/servo"), {"on": True})
    assert server.call("POST", path(server, 1, "/move"), FAST)[0] == 200
    a.stop()                          # bus A's adapter is gone ...
    point(link, b.device)             # ... and its name now leads to bus B
    code, reply = server.call("POST", "/emergency-stop")
    assert code == 502, reply
    for outcome in reply["stopped"]:
        assert not outcome["ok"] and outcome["outcome"] != "standing"
        assert "not confirmed" in outcome["message"] and "other drives" in outcome["message"]
        assert "1B'" in outcome["message"] and "1A'" in outcome["message"]
    ports = server.call("GET", "/ports")[1]["ports"]
    assert ports[0]["state"] == "foreign"
    code, refused = server.call("GET", path(server, 1))
    assert code == 503 and "other drives" in refused["error"]["message"]
    code, refused = server.call("POST", path(server, 1, "/move"), FAST)
    assert code == 409   # latched (and pending): nothing is sent to bus B's drives
    # Bus A back under the name: the server finds its drives again by itself and the
    # pending emergency stops are sent and confirmed there.
    back = a_again()
    try:
        point(link, back.device)
        server.run(eventually(lambda: not server.control.pending, 20,
                              "the stops confirmed on bus A's drives"))
        assert server.call("GET", "/ports")[1]["ports"][0]["state"] == "ok"
        assert server.call("GET", path(server, 1))[0] == 200
        events = server.call("GET", "/events")[1]["events"]
        assert any(e["event"] == "port-foreign" for e in events)
        assert any(e["event"] == "port-reopened" for e in events)
        assert server.call("POST", "/emergency-stop/reset")[0] == 200
    finally:
        back.stop()


def test_a_lost_line_is_opened_again_on_its_own(buses, monkeypatch):
    server, a, _, link = buses
    assert server.call("GET", path(server, 1))[0] == 200
    a.stop()
    code, failed = server.call("GET", path(server, 1))
    assert code == 502 and failed["error"]["code"] == 5
    # The first request once the line is back succeeds.
    back = a_again()
    try:
        point(link, back.device)
        code, status = server.call("GET", path(server, 1))
        assert code == 200 and status["ok"], status
    finally:
        back.stop()
    # Lost again; now nobody asks: the server opens it again with its back-off.
    assert server.call("GET", path(server, 1))[0] == 502
    line = server.bus.lines[server.port]
    assert line.state == "lost"
    back = a_again()
    try:
        point(link, back.device)
        began = time.monotonic()
        server.run(eventually(lambda: line.state == "ok", 10, "the line reopened by the server"))
        took = time.monotonic() - began
        print(f"\nline back to reopened by the server: {took * 1000:.0f} ms "
              f"({line.reopens} tries; back-off {control_module.REOPEN_FIRST_S:g} to "
              f"{control_module.REOPEN_MAX_S:g} s)")
        assert took < control_module.REOPEN_MAX_S + 5.0
        assert server.call("GET", path(server, 2))[0] == 200
    finally:
        back.stop()
