"""The server's rules of motion through the API and the WebSocket, against the simulator
with its faults: stops confirmed and sent again until the drive stands, a failed stop
reported, the emergency-stop latch, one operator per drive, a live view that keeps its
rate beside busy scripts and a client that does not read, and a stop on exit."""

from __future__ import annotations

import asyncio
import signal
import time

import pytest

from conftest import eventually
from served import Served, until
from zetmotion import lib
from zetmotion.serve.faces import pages as pages_module
from zetmotion.sim import SimulatedBus

D = "/drives/{port}/{slave}"
VELOCITY_MOVE = {"kind": "vel", "velocity": 3000, "direction": "+"}


def path(server, slave, rest=""):
    return D.format(port=server.port, slave=slave) + rest


def as_client(name):
    return {"X-Zetmotion-Client": f"test-{name}", "X-Zetmotion-Client-Name": name}


def stop_frames(server, slave):
    """Stop requests (1 to register 2032) the simulator received for the slave."""
    return sum(1 for r in server.log.requests() if r.startswith(f"{slave:02X} 06 07 F0 00 01"))


async def status(server, slave):
    return (await server.acall("GET", path(server, slave)))[1]


async def standing(server, slave):
    """Not busy, and the position the same over 200 ms."""
    first = await status(server, slave)
    await asyncio.sleep(0.2)
    second = await status(server, slave)
    return not second["flags"]["moving"] and first["actual"] == second["actual"]


def open_live(server, client="page", rate=20):
    return server.client.ws_connect(f"/api/v1/live?rate={rate}&client=test-{client}&name={client}",
                                    headers=server.headers())


async def next_of(ws, kind, timeout=8.0, **match):
    deadline = time.monotonic() + timeout
    while True:
        message = await asyncio.wait_for(ws.receive_json(), max(0.01, deadline - time.monotonic()))
        if message["type"] == kind and all(message.get(k) == v for k, v in match.items()):
            return message


async def until_no_pending_stop(server, timeout=15.0):
    deadline = time.monotonic() + timeout
    while server.control.pending:
        assert time.monotonic() < deadline, f"stops still pending: {server.control.pending}"
        await asyncio.sleep(0.02)


# ---------------------------------------------------------------- confirmed stops
@pytest.mark.parametrize("deaf_s", [0.15, 0.5, 2.0])
def test_a_stop_lost_on_jog_release_is_sent_again_until_the_drive_stands(server, deaf_s):
    """The drive deaf around the release: the server's clock moved on by deaf_s once the
    stop has gone unanswered twice (the drive silent that long for the stop's rules)."""
    p = server.port
    pages = server.client.server.app["pages"]
    server.call("POST", path(server, 1, "/servo"), {"on": True})

    async def go():
        async with open_live(server) as ws:
            await ws.send_json({"type": "jog", "port": p, "slave": 1, "direction": "+",
                                "velocity": 2000})
            await eventually(lambda: any(c.jog for c in pages.clients), what="the jog")
            assert (await status(server, 1))["flags"]["moving"]   # read after the jog's start
            before = stop_frames(server, 1)
            server.sim.set_fault(1, "silent")      # the release's stop frame is lost
            await ws.send_json({"type": "jog-stop"})
            await eventually(lambda: stop_frames(server, 1) >= before + 2,
                             what="two stops unanswered")
            server.clock.advance(deaf_s)
            server.sim.clear_faults(1)
            outcome = await next_of(ws, "event", event="stop", slave=1)
            return outcome, stop_frames(server, 1) - before, await standing(server, 1)

    outcome, frames, still = server.run(go())
    print(f"\ndeaf {deaf_s} s around the release: {outcome['sent']} stops sent, standing after "
          f"{outcome['ms']} ms")
    assert (outcome["ok"], outcome["outcome"], outcome["reason"]) == (True, "standing",
                                                                      "jog released")
    assert outcome["sent"] >= 2 and frames >= 2
    assert still


@pytest.mark.parametrize("fault", ["stop refused", "port lost"])
def test_an_emergency_stop_that_fails_is_reported_and_latches_the_drives(server, fault):
    for slave in (1, 2):
        server.call("POST", path(server, slave, "/servo"), {"on": True})
    assert server.call("POST", path(server, 2, "/move"), VELOCITY_MOVE)[0] == 200
    if fault == "stop refused":
        server.sim.set_fault(2, "exception", 2032, 2032, 4)
    else:
        for slave in (1, 2):
            server.sim.set_fault(slave, "silent")
    try:
        code, reply = server.call("POST", "/emergency-stop")
    finally:
        for slave in (1, 2):
            server.sim.clear_faults(slave)
    by_slave = {s["slave"]: s for s in reply["stopped"]}
    try:
        assert code == 502 and reply["ok"] is False
        assert not by_slave[2]["ok"] and "drive 2" in reply["error"]["message"]
        if fault == "stop refused":
            assert by_slave[1]["ok"] and by_slave[1]["outcome"] == "standing"
            assert "keeps moving" in by_slave[2]["message"] and by_slave[2]["sent"] > 1
            # The drive's refusal is in the reply, as in every other failed call's.
            error = reply["error"]
            assert (error["port"], error["slave"]) == (server.port, 2)
            if lib.HAS_EXCEPTION_CODE:
                assert by_slave[2]["exception_code"] == error["exception_code"] == 4
                assert "Modbus exception 4 (slave device failure)" in by_slave[2]["message"]
            else:
                assert "exception_code" not in by_slave[2] and "exception_code" not in error
        else:   # two drives failed: each outcome names its own; the reply names none
            assert not by_slave[1]["ok"] and "port 1 lost" in by_slave[2]["message"]
            assert "slave" not in reply["error"] and "exception_code" not in by_slave[2]
        # Latched: every client is refused motion until the reset.
        assert all(server.call("GET", path(server, s))[1]["latched"] for s in (1, 2))
        code, refused = server.call("POST", path(server, 1, "/move"), VELOCITY_MOVE,
                                    headers=as_client("other"))
        assert code == 409 and "latched" in refused["error"]["message"]
        events = server.call("GET", "/events")[1]["events"]
        assert any(e["event"] == "stop" and not e["ok"] and e["slave"] == 2 for e in events)
    finally:
        server.call("POST", path(server, 2, "/stop"))
    # The stops that did not reach a drive are sent again by the server once it answers.
    server.run(until_no_pending_stop(server))
    assert server.call("POST", "/emergency-stop/reset")[1]["reset"] == [[server.port, 1],
                                                                       [server.port, 2]]
    assert server.call("POST", path(server, 1, "/move"), VELOCITY_MOVE)[0] == 200
    assert server.call("POST", path(server, 1, "/stop"))[0] == 200


def test_a_stop_of_a_drive_that_no_longer_answers_fails_with_502(server):
    server.sim.set_fault(1, "silent")
    try:
        code, reply = server.call("POST", path(server, 1, "/stop"))
    finally:
        server.sim.clear_faults(1)
    assert code == 502 and "port 1 lost" in reply["error"]["message"]
    assert reply["stopped"][0]["sent"] >= 2
    server.run(until_no_pending_stop(server))


# ---------------------------------------------------------------- one operator
def test_a_held_drive_refuses_motion_from_others_but_not_their_stop(server):
    a, b = as_client("alice"), as_client("bob")
    server.call("POST", path(server, 1, "/servo"), {"on": True}, headers=a)
    assert server.call("POST", path(server, 1, "/move"), VELOCITY_MOVE, headers=a)[0] == 200
    claim = server.call("GET", path(server, 1))[1]["claim"]
    assert claim["by"] == "alice"
    for method, rest, body in (("POST", "/move", {**VELOCITY_MOVE, "direction": "-"}),
                               ("POST", "/servo", {"on": False}), ("POST", "/home", None),
                               ("POST", "/table/0/run", {"mode": 1})):
        code, reply = server.call(method, path(server, 1, rest), body, headers=b)
        assert code == 409 and "held by alice" in reply["error"]["message"], rest
    code, reply = server.call("POST", path(server, 1, "/stop"), headers=b)
    assert code == 200 and reply["stopped"][0]["outcome"] == "standing"
    assert server.call("POST", path(server, 1, "/release"), headers=b)[1]["released"] is False
    assert server.call("POST", path(server, 1, "/release"), headers=a)[1]["released"] is True
    assert server.call("POST", path(server, 1, "/move"), VELOCITY_MOVE, headers=b)[0] == 200
    server.call("POST", path(server, 1, "/stop"), headers=b)


@pytest.mark.parametrize("client_id", ["a", "x" * 200, "bad id!"])
def test_a_malformed_client_id_refuses_motion_but_never_a_stop(server, client_id):
    """The identity header only decides who holds a drive: a stop goes through without it."""
    good, bad = as_client("carol"), {"X-Zetmotion-Client": client_id}
    server.call("POST", path(server, 1, "/servo"), {"on": True}, headers=good)
    assert server.call("POST", path(server, 1, "/move"), VELOCITY_MOVE, headers=good)[0] == 200
    assert server.call("POST", path(server, 1, "/move"), VELOCITY_MOVE, headers=bad)[0] == 400
    sent = stop_frames(server, 1)
    code, reply = server.call("POST", path(server, 1, "/stop"), headers=bad)
    assert code == 200 and reply["stopped"][0]["outcome"] == "standing"
    assert stop_frames(server, 1) > sent
    code, reply = server.call("POST", path(server, 1, "/emergency-stop"), headers=bad)
    assert code == 200 and reply["stopped"][0]["ok"]
    server.call("POST", path(server, 1, "/release"), headers=good)


def test_a_page_jog_holds_the_drive_until_the_page_goes_away(server):
    p = server.port
    server.call("POST", path(server, 1, "/servo"), {"on": True})

    async def go():
        async with open_live(server, "holder") as holder, open_live(server, "second") as second:
            hello = await next_of(holder, "hello")
            await holder.send_json({"type": "jog", "port": p, "slave": 1, "direction": "+",
                                    "velocity": 1500})
            await holder.send_json({"type": "keepalive"})
            await second.send_json({"type": "jog", "port": p, "slave": 1, "direction": "-",
                                    "velocity": 1500})
            refused = await next_of(second, "error")
            held = await next_of(second, "status")
            code, reply = await server.acall("POST", path(server, 1, "/move"), VELOCITY_MOVE,
                                             headers=as_client("script"))
            await holder.close()             # the page goes away while jogging
            seen = {}
            while len(seen) < 2:
                e = await next_of(second, "event")
                if e["event"] in ("claim-ended", "stop"):
                    seen[e["event"]] = e
            ended, stop = seen["claim-ended"], seen["stop"]
            return hello, refused, held, (code, reply), ended, stop

    hello, refused, held, (code, reply), ended, stop = server.run(go())
    assert "held by holder" in refused["message"]
    mine = next(d for d in held["drives"] if d["slave"] == 1)["claim"]
    assert mine["id"] == hello["client"] and mine["jog"]
    assert code == 409 and "held by holder" in reply["error"]["message"]
    assert ended["why"] == "the page went away" and stop["ok"]
    assert server.run(standing(server, 1))


def test_a_claim_ends_when_idle(server, monkeypatch):
    from zetmotion.serve.line import control
    # An idle time a loaded machine cannot eat between the move and bob's refusal;
    # then bob's move goes through as soon as the claim has ended.
    monkeypatch.setattr(control, "CLAIM_IDLE_S", 2.0)
    a, b = as_client("alice"), as_client("bob")
    server.call("POST", path(server, 1, "/servo"), {"on": True}, headers=a)
    assert server.call("POST", path(server, 1, "/move"),
                       {"kind": "inc", "position": 10, "velocity": 400000}, headers=a)[0] == 200
    assert server.call("POST", path(server, 1, "/move"), VELOCITY_MOVE, headers=b)[0] == 409
    until(lambda: server.call("POST", path(server, 1, "/move"), VELOCITY_MOVE, headers=b)[0] == 200,
          timeout=20, what="alice's claim to end after its idle time")
    server.call("POST", path(server, 1, "/stop"))


# ---------------------------------------------------------------- the live view's share
async def silent_reader(server):
    """A WebSocket client that never reads: the handshake, then a tiny receive window."""
    import socket
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.connect(("127.0.0.1", server.client.port))
    sock.setblocking(False)
    reader, writer = await asyncio.open_connection(sock=sock)
    writer.write((f"GET /api/v1/live?rate=100 HTTP/1.1\r\nHost: {server.host}\r\n"
                  f"Authorization: Bearer {server.token}\r\nUpgrade: websocket\r\n"
                  f"Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                  f"Sec-WebSocket-Version: 13\r\n\r\n").encode())
    await writer.drain()
    assert b"101" in await reader.readline()
    return writer


def test_busy_scripts_and_a_client_that_does_not_read_leave_pages_their_rate(server):
    async def tight_loop(name, until, in_flight=6):
        """A script reading status as fast as it can, several requests at a time."""
        reads = 0

        async def one():
            nonlocal reads
            while time.monotonic() < until:
                await server.acall("GET", path(server, 1), headers=as_client(name))
                reads += 1
        await asyncio.gather(*(one() for _ in range(in_flight)))
        return reads

    async def rate_of(ws, seconds):
        start, rounds = time.monotonic(), 0
        while time.monotonic() - start < seconds:
            await next_of(ws, "status")
            rounds += 1
        return rounds / seconds

    async def go():
        stalled = await silent_reader(server)
        async with open_live(server, "watcher", rate=20) as ws:
            await next_of(ws, "status")
            until = time.monotonic() + 3.0
            loops = asyncio.gather(tight_loop("loop-1", until), tight_loop("loop-2", until))
            rate = await rate_of(ws, 2.5)
            reads = await loops
        stalled.close()
        return rate, reads

    rate, reads = server.run(go())
    print(f"\npage at 20/s beside two tight loops ({reads[0] / 3:.0f} and {reads[1] / 3:.0f} "
          f"reads/s) and a client that does not read: {rate:.1f} updates/s")
    assert rate >= 10 and min(reads) > 0


class StuckSocket:
    """A socket whose send never completes, as one whose peer stopped reading."""
    closed = False

    def __init__(self):
        self.codes = []

    async def send_str(self, text):
        await asyncio.Event().wait()

    async def close(self, code=1000, message=b""):
        self.codes.append((code, message))
        self.closed = True


class FakeRequest:
    transport = None


def test_a_client_that_stays_behind_is_closed_alone(server):
    pages = server.client.server.app["pages"]

    async def go():
        stuck = StuckSocket()
        client = pages_module.Client(stuck, FakeRequest(), pages_module.Who("stuck-1", "s"), 20)
        client.sender = asyncio.ensure_future(pages._sender(client))
        pages.clients.add(client)
        for _ in range(20):   # its status comes and its send never ends, for 3 times its bound
            pages._enqueue(client, "status", "{}")
            server.clock.advance(pages_module.BEHIND_CLOSE_S * 3 / 20)
            await asyncio.sleep(0)
        await eventually(lambda: stuck.codes, what="the close")
        queued = sum(1 for m in client.queue if m[1] == "status")
        return client in pages.clients, stuck.codes, queued, client.dropped

    still_there, codes, queued, dropped = server.run(go())
    assert not still_there and codes == [(1008, b"too slow: fell behind")]
    assert queued <= pages_module.STATUS_QUEUED and dropped > 0


# ---------------------------------------------------------------- on exit
def test_sigterm_stops_a_running_move_before_the_server_exits():
    with SimulatedBus(slaves=(1,), pace=True) as sim:
        served = Served(("--port", "1", "--device", sim.device, "--slaves", "1"))
        try:
            served.api("POST", "/drives/1/1/servo", {"on": True})
            served.api("POST", "/drives/1/1/move", VELOCITY_MOVE)
            served.api("POST", "/drives/1/1/release")   # no claim left: the exit still stops it
            time.sleep(0.3)
        finally:
            served.process.send_signal(signal.SIGTERM)
            output = served.process.communicate(timeout=20)[0]
        assert served.process.returncode == 0, output
        with sim.connect([1]) as port:
            first = port[1].snapshot()
            time.sleep(0.2)
            second = port[1].snapshot()
    assert not second.busy and first.actual_pos == second.actual_pos > 0, output


def test_servo_on_refused_in_alarm_says_the_cause_and_the_cure(server):
    server.call("POST", path(server, 2, "/servo"), {"on": False})
    server.sim.raise_alarm(2, 7)
    try:
        code, reply = server.call("POST", path(server, 2, "/servo"), {"on": True})
    finally:
        server.call("POST", path(server, 2, "/alarm-reset"))
    assert code == 409, reply
    assert "alarm 7" in reply["error"]["message"] and "reset the alarm first" in \
        reply["error"]["message"]
    assert server.call("POST", path(server, 2, "/servo"), {"on": True})[0] == 200
