"""The JSON API against a simulated bus of two drives: each endpoint's main path, the
refusals (nothing reaches the line), drive failures with their result code, the
WebSocket's status, events and hold-to-run jog, and the presence file."""

from __future__ import annotations

import asyncio
import json
import os
import stat
import time

import pytest

from conftest import eventually
from zetmotion import lib
from zetmotion import log as zlog
from zetmotion.serve.faces import pages as pages_module
from zetmotion.serve.support.presence import PresenceFile, presence_folder

D1 = "/drives/{port}/1"

SERVO_ON = ("POST", D1 + "/servo", {"on": True})
SET_7 = ("PUT", D1 + "/parameters/7", {"value": -70000})
SET_ITEM_2 = ("PUT", D1 + "/table/2", {"dw0": -4000, "w12": 1})
CSV_IN = ("PUT", D1 + "/table.csv", "# zet table\nitem,DW4\n2,\"7000\"\n3,0x10\n")

# (what, method, path, body, check of the reply body, requests sent first): each row
# makes the state it checks, so it passes alone as well as after the others.
MAIN_PATHS = [
    ("ports", "GET", "/ports", None, lambda b: b["ports"][0]["drives"] == [1, 2], ()),
    ("status", "GET", D1, None,
     lambda b: b["ok"] and "in_position" in b["flags"] and b["latched"] is False, ()),
    ("info", "GET", D1 + "/info", None, lambda b: b["identity"] > 0 and b["name"], ()),
    ("servo on", "POST", D1 + "/servo", {"on": True}, lambda b: b["on"] is True, ()),
    ("move abs", "POST", D1 + "/move", {"kind": "abs", "position": -2000, "velocity": 400000},
     None, (SERVO_ON,)),
    ("move inc", "POST", D1 + "/move", {"kind": "inc", "position": 100, "velocity": 400000}, None,
     (SERVO_ON,)),
    ("move vel", "POST", D1 + "/move", {"kind": "vel", "velocity": 1000, "direction": "+"}, None,
     (SERVO_ON,)),
    ("stop", "POST", D1 + "/stop", None,
     lambda b: [(s["outcome"], s["sent"]) for s in b["stopped"]] == [("standing", 1)],
     (SERVO_ON, ("POST", D1 + "/move", {"kind": "vel", "velocity": 1000, "direction": "+"}))),
    ("move limit", "POST", D1 + "/move", {"kind": "limit", "velocity": 1000, "direction": "-"},
     None, (SERVO_ON,)),
    ("emergency stop", "POST", D1 + "/emergency-stop", None,
     lambda b: b["stopped"][0]["outcome"] == "standing", ()),
    ("emergency stop latched", "GET", D1, None, lambda b: b["latched"] is True,
     (("POST", D1 + "/emergency-stop", None),)),
    ("emergency stop reset", "POST", "/emergency-stop/reset", None,
     lambda b: b["reset"] == [[1, 1]], (("POST", D1 + "/emergency-stop", None),)),
    ("home", "POST", D1 + "/home", None, None, (SERVO_ON,)),
    ("push", "POST", D1 + "/push", dict(a=1000, b=100, c=500, d=10, e=0, f=0, g=0, h=800, i=0),
     None, (SERVO_ON,)),
    ("trigger", "POST", D1 + "/trigger", {"run": False}, None, ()),
    ("stop every drive", "POST", "/stop", None, lambda b: len(b["stopped"]) == 2, ()),
    ("emergency stop of every drive", "POST", "/emergency-stop", None,
     lambda b: [s["ok"] for s in b["stopped"]] == [True, True], ()),
    ("alarm reset", "POST", D1 + "/alarm-reset", None, None, ()),
    ("clear position", "POST", D1 + "/clear-position", None, None, ()),
    ("release", "POST", D1 + "/release", None, lambda b: b["released"] is True,
     (SERVO_ON, ("POST", D1 + "/move", {"kind": "inc", "position": 10, "velocity": 400000}))),
    ("parameter set", *SET_7, None, ()),
    ("parameter get", "GET", D1 + "/parameters/7", None, lambda b: b["value"] == -70000, (SET_7,)),
    ("parameters", "GET", D1 + "/parameters?first=6&count=2", None,
     lambda b: b["parameters"] == [{"number": 6, "value": 0}, {"number": 7, "value": -70000}],
     (SET_7,)),
    ("parameters saved", "POST", D1 + "/parameters/save", {"confirm": True}, None, ()),
    ("parameter in ROM", "GET", D1 + "/parameters/7", None, lambda b: b["rom"] == -70000,
     (SET_7, ("POST", D1 + "/parameters/save", {"confirm": True}))),
    ("output", "PUT", D1 + "/io/outputs/0", {"value": 5}, None, ()),
    ("I/O", "GET", D1 + "/io", None, lambda b: set(b) == {"inputs", "outputs"}, ()),
    ("map set", "PUT", D1 + "/io/maps/output/1", {"value": 9, "byte": 2}, None, ()),
    ("maps", "GET", D1 + "/io/maps?count=2", None,
     lambda b: b["output"][1] == {"entry": 1, "value": 9, "byte": 2},
     (("PUT", D1 + "/io/maps/output/1", {"value": 9, "byte": 2}),)),
    ("maps reloaded", "POST", D1 + "/io/maps/reload", None, None, ()),
    ("item set", *SET_ITEM_2, lambda b: b["item"]["dw0"] == -4000, ()),
    ("items", "GET", D1 + "/table?first=2&count=1", None,
     lambda b: b["items"][0]["item"] == 2 and b["items"][0]["w12"] == 1, (SET_ITEM_2,)),
    ("table CSV out", "GET", D1 + "/table.csv?first=2&count=1", None,
     lambda b: b.splitlines()[1].startswith("2,-4000,"), (SET_ITEM_2,)),
    ("table CSV in", *CSV_IN, lambda b: b["written"] == [2, 3], ()),
    ("item kept by a partial CSV row", "GET", D1 + "/table?first=2&count=1", None,
     lambda b: (b["items"][0]["dw0"], b["items"][0]["dw4"]) == (-4000, 7000),
     (SET_ITEM_2, CSV_IN)),
    ("item run", "POST", D1 + "/table/2/run", {"mode": 2}, None, (SERVO_ON,)),
    ("table saved", "POST", D1 + "/table/save", {"confirm": True}, None, ()),
    ("table reloaded", "POST", D1 + "/table/reload", None, None, ()),
    ("register", "GET", D1 + "/registers/1000?size=32", None, lambda b: b["size"] == 32, ()),
    ("trace", "POST", D1 + "/trace", {"seconds": 0.05, "period_ms": 10, "signals": ["actual_pos"]},
     lambda b: b["signals"] == ["actual_pos"] and len(b["times"]) >= 3, ()),
    ("log tail", "GET", "/ports/{port}/log?lines=3", None, lambda b: len(b["lines"]) <= 3, ()),
    ("events", "GET", "/events", None,
     lambda b: any(e["event"] == "stop" and e["reason"] == "Stop" for e in b["events"]),
     (("POST", D1 + "/stop", None),)),
    ("scan", "POST", "/ports/{port}/scan", None, lambda b: b["found"] == [1, 2], ()),
]


@pytest.mark.parametrize("what, method, path, body, check, before", MAIN_PATHS,
                         ids=[c[0] for c in MAIN_PATHS])
def test_main_path(server, what, method, path, body, check, before):
    for step in before:
        status, reply = server.call(step[0], step[1].format(port=server.port), step[2])
        assert status == 200, (step, reply)
    status, reply = server.call(method, path.format(port=server.port), body)
    assert status == 200, reply
    if check:
        assert check(reply), reply


FOREIGN = "http://attacker.example"
# (what, method, path, body, extra headers, with token, status, words in the message)
REFUSALS = [
    ("no token", "GET", "/ports", None, {}, False, 401, "token"),
    ("wrong token", "GET", D1, None, {"Authorization": "Bearer guess"}, None, 401, "token"),
    ("foreign Origin", "POST", D1 + "/move", {"kind": "abs", "position": 1, "velocity": 1},
     {"Origin": FOREIGN}, True, 403, "other web sites"),
    ("cross-site fetch", "POST", D1 + "/servo", {"on": True}, {"Sec-Fetch-Site": "cross-site"},
     True, 403, "other web sites"),
    ("fetch from another port of this host", "POST", D1 + "/stop", None,
     {"Sec-Fetch-Site": "same-site"}, True, 403, "other web sites"),
    ("a cookie is no token", "POST", D1 + "/home", None,
     {"Cookie": "zetmotion_token_{client_port}={token}"}, False, 401, "token"),
    ("a WebSocket ticket is no token elsewhere", "GET", "/ports?ticket=x", None, {}, False, 401,
     "token"),
    ("Host of another name (DNS rebinding)", "POST", D1 + "/stop", None,
     {"Host": "attacker.example:80"}, True, 403, "Host"),
    ("malformed JSON", "POST", D1 + "/move", '{"kind": "abs",', {}, True, 400, "not valid JSON"),
    ("JSON that is not an object", "POST", D1 + "/servo", "[true]", {}, True, 400, "object"),
    ("position outside 32 bits", "POST", D1 + "/move",
     {"kind": "abs", "position": 2**31, "velocity": 10}, {}, True, 400, "position"),
    ("negative velocity", "POST", D1 + "/move",
     {"kind": "inc", "position": 1, "velocity": -1}, {}, True, 400, "velocity"),
    ("fractional position", "POST", D1 + "/move",
     {"kind": "abs", "position": 1.5, "velocity": 10}, {}, True, 400, "whole number"),
    ("unknown move", "POST", D1 + "/move", {"kind": "teleport", "velocity": 10}, {}, True, 400, "kind"),
    ("bad direction", "POST", D1 + "/move", {"kind": "vel", "velocity": 10, "direction": "up"},
     {}, True, 400, "direction"),
    ("servo without a flag", "POST", D1 + "/servo", {"on": 1}, {}, True, 400, "true or false"),
    ("unknown drive", "POST", "/drives/{port}/9/stop", None, {}, True, 404, "drive 9"),
    ("unknown port", "GET", "/drives/77/1", None, {}, True, 404, "port 77"),
    ("parameter 256", "PUT", D1 + "/parameters/256", {"value": 1}, {}, True, 400, "parameter"),
    ("parameter value outside 32 bits", "PUT", D1 + "/parameters/1", {"value": 2**32}, {}, True,
     400, "value"),
    ("output register 9", "PUT", D1 + "/io/outputs/9", {"value": 1}, {}, True, 400, "index"),
    ("output above 16 bits", "PUT", D1 + "/io/outputs/0", {"value": 65536}, {}, True, 400, "value"),
    ("map of another kind", "PUT", D1 + "/io/maps/analog/0", {"value": 1, "byte": 1}, {}, True,
     404, "input and output"),
    ("CSV that does not parse", "PUT", D1 + "/table.csv", "item,dw0\n0,-4000\n1,x\n", {}, True,
     400, "table.csv:3"),
    ("CSV with an unknown column", "PUT", D1 + "/table.csv", "item,speed\n0,1\n", {}, True, 400,
     "unknown column"),
    ("unknown item field", "PUT", D1 + "/table/0", {"dw2": 1}, {}, True, 400, "dw2"),
    ("16-bit field too large", "PUT", D1 + "/table/0", {"w12": 70000}, {}, True, 400, "w12"),
    ("run mode 4", "POST", D1 + "/table/0/run", {"mode": 4}, {}, True, 400, "mode"),
    ("save without a confirm", "POST", D1 + "/parameters/save", {}, {}, True, 400, "confirm"),
    ("trace of an unknown move", "POST", D1 + "/trace", {"move": {"kind": "jump", "args": []}}, {},
     True, 400, "move.kind"),
    ("trace of a move without its arguments", "POST", D1 + "/trace",
     {"move": {"kind": "abs", "args": [1]}}, {}, True, 400, "move.args"),
    # A traced move is checked as the move action is: no move at 0 counts/s, no boolean.
    ("trace of a move at 0 counts/s", "POST", D1 + "/trace",
     {"move": {"kind": "inc", "args": [100, 0]}}, {}, True, 400, "move.args[1]"),
    ("trace of a limit move towards true", "POST", D1 + "/trace",
     {"move": {"kind": "limit", "args": [100, True]}}, {}, True, 400, "move.args: direction"),
    ("trace of a move at a velocity given as text", "POST", D1 + "/trace",
     {"move": {"kind": "abs", "args": [100, "50"]}}, {}, True, 400, "move.args[1]"),
    ("rate 0 for the live status", "GET", "/live?rate=0", None, {}, True, 400, "rate"),
    ("unknown path", "GET", "/nothing", None, {}, True, 404, ""),
]


@pytest.mark.parametrize("what, method, path, body, headers, token, status, words", REFUSALS,
                         ids=[c[0] for c in REFUSALS])
def test_refused_before_the_line(server, what, method, path, body, headers, token, status, words):
    before = server.log.quiet_count()
    headers = {k: v.format(token=server.token, client_port=server.client.port)
               for k, v in headers.items()}
    got, reply = server.call(method, path.format(port=server.port), body, token=bool(token),
                             headers=headers)
    assert got == status, reply
    assert reply["error"]["status"] == status
    assert words in reply["error"]["message"]
    assert server.log.quiet_count() == before, "a refused request reached the line"


@pytest.mark.parametrize("log_on", [True, False], ids=["log on", "log off"])
def test_drive_failure_carries_the_result_code(server, log_on):
    server.sim.set_fault(2, "exception", 5000, 5600, 6)
    zlog.enable(log_on)
    try:
        status, reply = server.call("GET", f"/drives/{server.port}/2/parameters/3")
    finally:
        zlog.enable(True)
        server.sim.clear_faults(2)
    assert status == 502
    error = reply["error"]
    assert (error["code"], error["name"], error["function"], error["slave"]) == \
        (130, "RETURN_COMMAND_ERROR", "ZET_GetParameter", 2)
    if lib.HAS_EXCEPTION_CODE:
        assert error["exception_code"] == 6
        assert "Modbus exception 6 (slave device busy)" in error["message"]
    else:
        assert "exception_code" not in error
    assert "refused" in error["message"]


def test_login_link_hands_the_token_to_the_page_only_and_sets_no_cookie(server):
    async def go():
        c = server.client
        refused = await c.get("/login?token=wrong", allow_redirects=False)
        r = await c.get(f"/login?token={server.token}", allow_redirects=False)
        page = await c.get("/")   # the page's files need no token
        api = await c.get("/api/v1/ports")
        return (refused.status, r.status, r.headers["Location"], r.headers.get("Cache-Control"),
                r.cookies, page.status, await page.text(), page.headers["Content-Security-Policy"],
                api.status)

    refused, status, location, cache, cookies, page, html, csp, api = server.run(go())
    # The fragment holds the token: no request carries it, and the page takes it out.
    assert (refused, status, location, cache) == (401, 302, f"/#token={server.token}", "no-store")
    assert not cookies
    assert "frame-ancestors 'none'" in csp
    assert page == 200 and "zetmotion dashboard" in html
    assert api == 401


@pytest.mark.parametrize("scheme", ["Bearer", "bearer", "BEARER"])
def test_the_authorization_scheme_is_case_insensitive(server, scheme):
    status, body = server.call("GET", "/ports", token=False,
                               headers={"Authorization": f"{scheme} {server.token}"})
    assert status == 200, body


def test_a_websocket_ticket_opens_the_live_view_once_and_only_soon(server, monkeypatch):
    async def go():
        c = server.client
        r = await c.post("/api/v1/live/ticket", headers=server.headers())
        ticket = (await r.json())["ticket"]
        opened = await c.ws_connect(f"/api/v1/live?rate=5&ticket={ticket}")
        hello = await opened.receive_json(timeout=5)
        await opened.close()
        again = await c.get(f"/api/v1/live?ticket={ticket}")
        none = await c.post("/api/v1/live/ticket")
        from zetmotion.serve.support import security
        monkeypatch.setattr(security, "TICKET_S", -1.0)   # issued already expired
        r = await c.post("/api/v1/live/ticket", headers=server.headers())
        late = await c.get(f"/api/v1/live?ticket={(await r.json())['ticket']}")
        return hello["type"], again.status, none.status, late.status

    assert server.run(go()) == ("hello", 401, 401, 401)


# ---------------------------------------------------------------- the WebSocket
def open_live(server, rate=20):
    return server.client.ws_connect(f"/api/v1/live?rate={rate}", headers=server.headers())


async def next_of(ws, kind, timeout=3.0, event=None):
    deadline = time.monotonic() + timeout
    while True:
        message = await asyncio.wait_for(ws.receive_json(), max(0.01, deadline - time.monotonic()))
        if message["type"] == kind and (event is None or message.get("event") == event):
            return message


def test_live_status_of_every_drive_at_the_rate(server):
    async def rounds_in_a_second(ws):
        start, rounds = time.monotonic(), 0
        while time.monotonic() - start < 1.0:
            await next_of(ws, "status")
            rounds += 1
        return rounds

    async def go():
        async with open_live(server, rate=20) as ws:
            first = await next_of(ws, "status")
            at_20 = await rounds_in_a_second(ws)
            await ws.send_json({"type": "rate", "hz": 5})
            await next_of(ws, "status")
            return first, at_20, await rounds_in_a_second(ws)

    first, at_20, at_5 = server.run(go())
    assert sorted(d["slave"] for d in first["drives"]) == [1, 2]
    assert all(d["ok"] for d in first["drives"])
    # Paced as asked, not as fast as the line goes.
    assert 10 <= at_20 <= 21
    assert 3 <= at_5 <= 6


def test_live_needs_the_token_and_our_origin(server):
    async def go(headers):
        try:
            async with server.client.ws_connect("/api/v1/live", headers=headers):
                return 101
        except Exception as error:  # the handshake is refused with the HTTP status
            return getattr(error, "status", None)

    assert server.run(go({})) == 401
    assert server.run(go({**server.headers(), "Origin": FOREIGN})) == 403


def test_events_alarm_and_move_finished(server):
    p = server.port

    async def go():
        async with open_live(server, rate=50) as ws:
            await next_of(ws, "status")
            await server.acall("POST", f"/drives/{p}/2/servo", {"on": True})
            await server.acall("POST", f"/drives/{p}/2/move",
                               {"kind": "inc", "position": 300, "velocity": 3000})
            finished = await next_of(ws, "event", event="move-finished")
            server.sim.raise_alarm(2, 7)
            alarm = await next_of(ws, "event", event="alarm")
            return finished, alarm

    finished, alarm = server.run(go())
    server.call("POST", f"/drives/{p}/2/alarm-reset")
    assert (finished["slave"], finished["in_position"]) == (2, True)
    assert (alarm["slave"], alarm["alarm"], alarm["alarm_text"]) == (2, 7, "alarm 7")


def test_port_lost_and_found_again(server):
    async def go():
        async with open_live(server, rate=20) as ws:
            await next_of(ws, "status")
            for slave in (1, 2):
                server.sim.set_fault(slave, "silent")
            try:
                lost = await next_of(ws, "event", event="port-lost")
            finally:
                for slave in (1, 2):
                    server.sim.clear_faults(slave)
            found = await next_of(ws, "event", event="port-found")
            return lost, found

    lost, found = server.run(go())
    assert lost["port"] == found["port"] == server.port
    assert "did not answer" in lost["message"]


def stop_frames(server, slave):
    """Stop requests (1 to register 2032) seen for the slave so far."""
    return sum(1 for r in server.log.requests() if r.startswith(f"{slave:02X} 06 07 F0 00 01"))


async def moving(server, slave):
    return (await server.acall("GET", f"/drives/{server.port}/{slave}"))[1]["flags"]["moving"]


@pytest.mark.parametrize("ending, reason", [("released", "jog released"),
                                            ("keep-alives stop", "keep-alives stopped"),
                                            ("page closed", "the page went away")])
def test_jog_stops_the_drive(server, ending, reason):
    p = server.port
    pages = server.client.server.app["pages"]
    server.call("POST", f"/drives/{p}/1/servo", {"on": True})
    since = server.control.events[-1]["id"] if server.control.events else 0

    async def keep_alive(ws):
        """One keep-alive, waited for until the server has it."""
        sent = server.clock.now()
        await ws.send_json({"type": "keepalive"})
        await eventually(lambda: any(c.jog and c.jog.last_beat >= sent for c in pages.clients),
                         what="the keep-alive")

    async def go():
        ws = await open_live(server)
        await ws.send_json({"type": "jog", "port": p, "slave": 1, "direction": "+", "velocity": 2000})
        await eventually(lambda: any(c.jog for c in pages.clients), what="the jog")
        for _ in range(4):   # held with keep-alives: more than its time-out without them
            await keep_alive(ws)
            server.clock.advance(pages_module.JOG_TIMEOUT_S / 3)
        await keep_alive(ws)
        was_moving = await moving(server, 1)
        stops = stop_frames(server, 1)
        if ending == "released":
            await ws.send_json({"type": "jog-stop"})
        elif ending == "page closed":
            await ws.close()
        else:
            server.clock.advance(pages_module.JOG_TIMEOUT_S + 0.05)
        stop = await eventually(lambda: next((e for e in server.control.events if e["id"] > since
                                              and e["event"] == "stop" and e["slave"] == 1), None),
                                what="the jog's stop")
        if not ws.closed:
            await ws.close()
        return was_moving, stops, stop, await moving(server, 1)

    was_moving, stops, stop, still_moving = server.run(go())
    assert was_moving
    assert (stop["ok"], stop["outcome"], stop["reason"]) == (True, "standing", reason), stop
    assert not still_moving
    assert stop_frames(server, 1) == stops + 1


# ---------------------------------------------------------------- the presence file
def test_presence_file_is_private_and_holds_no_token(tmp_path, monkeypatch):
    monkeypatch.setenv("XDG_RUNTIME_DIR", str(tmp_path))
    presence = PresenceFile("http://127.0.0.1:8080/", [{"port": 3, "device": "/dev/ttyUSB0"}])
    presence.write()
    assert presence.path == tmp_path / "zetmotion" / f"server-{os.getpid()}.json"
    assert stat.S_IMODE(presence.path.parent.stat().st_mode) == 0o700
    assert stat.S_IMODE(presence.path.stat().st_mode) == 0o600
    assert json.loads(presence.path.read_text()) == {
        "pid": os.getpid(), "url": "http://127.0.0.1:8080/",
        "ports": [{"port": 3, "device": "/dev/ttyUSB0"}]}
    presence.remove()
    assert not presence.path.exists()


@pytest.mark.parametrize("value", [None, "", "relative/dir"])
def test_presence_folder_without_a_usable_runtime_dir(monkeypatch, value):
    if value is None:
        monkeypatch.delenv("XDG_RUNTIME_DIR", raising=False)
    else:
        monkeypatch.setenv("XDG_RUNTIME_DIR", value)
    assert str(presence_folder()) == f"/tmp/zetmotion-{os.getuid()}"
