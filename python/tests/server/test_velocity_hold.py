"""A velocity move is held by its client's claim on every face: the HTTP API, the
WebSocket and zetmotion.remote. A client that keeps its claim alive keeps the drive
moving; one that goes away or falls silent has it stopped by the server after the
hold time, against the simulator. The hold passes on the server's clock, moved on
by the test; a script's own keep-alives (zetmotion.remote's thread) run on real time."""

from __future__ import annotations

import asyncio
import os
import signal
import subprocess
import sys
import time

import pytest

from served import ROOT, until
from conftest import eventually
from test_safety import VELOCITY_MOVE, as_client, next_of, open_live, path, status
from zetmotion.remote import ServerClient

HOLD_S = 5.0               # on the server's clock: moved on by the test, costs no waiting
SCRIPT_HOLD_S = 1.0        # for a script's keep-alives, which come on real time
STOP_BOUND_S = 10.0        # the stop itself: generous, for a loaded machine


@pytest.fixture
def held(server, monkeypatch):
    """The server with a HOLD_S hold, drive 1 servo on; its velocity moves stopped after."""
    monkeypatch.setattr(server.control, "hold_s", HOLD_S)
    server.call("POST", path(server, 1, "/servo"), {"on": True})
    yield server
    server.call("POST", path(server, 1, "/stop"))


@pytest.fixture
def held_by_a_script(held, monkeypatch):
    """The server with a SCRIPT_HOLD_S hold, and the list of the keep-alives it takes."""
    monkeypatch.setattr(held.control, "hold_s", SCRIPT_HOLD_S)
    kept, keep = [], held.control.keep

    def counted(key, who):
        if keep(key, who):
            kept.append(who.label)
            return True
        return False
    monkeypatch.setattr(held.control, "keep", counted)
    return held, kept


# A script's keep-alives come every quarter of the hold: this many span 2.5 holds.
SCRIPT_KEEP_ALIVES = 11


async def moving(server) -> bool:
    return (await status(server, 1))["flags"]["moving"]


def claim_of(server):
    return server.control.claims.get((server.port, 1))


async def kept_for(server, seconds, keep) -> None:
    """seconds on the server's clock, the claim kept alive by keep() every fifth of the
    hold (each one waited for until the server has it)."""
    end = server.clock.now() + seconds
    while server.clock.now() < end:
        sent = server.clock.now()
        await keep()
        await eventually(lambda: claim_of(server) is None or claim_of(server).active >= sent,
                         what="the keep-alive")
        assert claim_of(server) is not None, "kept alive, yet its claim ended"
        server.clock.advance(HOLD_S / 5)


async def stopped_after_the_hold(server) -> None:
    """Silent for less than the hold, the claim and the move last; past it the server
    stops the drive."""
    server.clock.advance(HOLD_S / 4)
    server.control.expire_all()   # what the server's keeper does each time it wakes
    assert claim_of(server) is not None and await moving(server), "stopped before its hold"
    server.clock.advance(HOLD_S)
    await until_standing(server)


async def until_standing(server) -> None:
    """Until drive 1 no longer moves (read by a client that holds nothing)."""
    began = time.monotonic()
    while await moving(server):
        assert time.monotonic() - began < STOP_BOUND_S, "the drive runs on"
        await asyncio.sleep(0.02)


def ended_by(server, since_id) -> tuple[dict, dict]:
    """The claim-ended event of drive 1 after since_id, and the stop that followed it
    (its outcome comes once the stop's last read is in)."""
    def found():
        events = [e for e in server.control.events if e["id"] > since_id and e.get("slave") == 1]
        ended = next((e for e in events if e["event"] == "claim-ended"), None)
        stop = ended and next((e for e in events
                               if e["event"] == "stop" and e["id"] > ended["id"]), None)
        return stop and (ended, stop)
    return server.run(eventually(found, STOP_BOUND_S, "the claim's end and its stop"))


def last_event_id(server) -> int:
    return server.control.events[-1]["id"] if server.control.events else 0


@pytest.mark.parametrize("kept_by", [None, "keep-alive", "its status reads"])
def test_an_api_velocity_move_stops_when_its_client_goes_silent(held, kept_by):
    script = as_client("script")
    keep = {"keep-alive": lambda: held.acall("POST", "/keep-alive", headers=script),
            "its status reads": lambda: held.acall("GET", path(held, 1), headers=script)}

    async def go():
        code, reply = await held.acall("POST", path(held, 1, "/move"), VELOCITY_MOVE,
                                       headers=script)
        assert code == 200 and reply["hold_s"] == HOLD_S
        if kept_by:
            await kept_for(held, 2.5 * HOLD_S, keep[kept_by])
            assert await moving(held), "kept alive, yet stopped"
        await stopped_after_the_hold(held)

    since = last_event_id(held)
    held.run(go())
    ended, stop = ended_by(held, since)
    assert ended["why"] == f"not kept alive for {HOLD_S:g} s" and ended["by"] == "script"
    assert stop["ok"] and stop["by"] == "the server"


@pytest.mark.parametrize("case", ["the page closes", "the page falls silent",
                                  "the page keeps alive, then falls silent"])
def test_a_pages_velocity_move_stops_when_the_page_stops_waiting(held, case):
    async def go():
        async with open_live(held, "page", rate=5) as ws:
            await next_of(ws, "hello")
            code, _ = await held.acall("POST", path(held, 1, "/move"), VELOCITY_MOVE,
                                       headers=as_client("page"))
            assert code == 200
            if case.startswith("the page keeps alive"):
                await kept_for(held, 2.5 * HOLD_S, lambda: ws.send_json({"type": "keepalive"}))
                assert await moving(held), "kept alive, yet stopped"
            if case == "the page closes":
                await ws.close()
                await until_standing(held)
            else:
                await stopped_after_the_hold(held)

    since = last_event_id(held)
    held.run(go())
    ended, stop = ended_by(held, since)
    if case == "the page closes":
        assert ended["why"] == "the page went away"
    else:
        assert ended["why"] == f"not kept alive for {HOLD_S:g} s"
    assert stop["ok"] and stop["by"] == "the server"


def test_a_script_keeps_its_velocity_move_until_it_closes(held_by_a_script):
    held, kept = held_by_a_script

    def script():
        with ServerClient(f"http://{held.host}/", held.token) as server:
            server[1].move_velocity(3000)
            # The client's own thread keeps the claim alive meanwhile.
            until(lambda: len(kept) >= SCRIPT_KEEP_ALIVES, 30, "the script's keep-alives")
            running = server[1].snapshot().velocity != 0
        return running, server[1].snapshot().velocity

    since = last_event_id(held)
    running, after = held.run(asyncio.to_thread(script))
    assert running and after == 0   # close() stopped it, confirmed by the server
    stops = [e for e in held.control.events if e["id"] > since and e["event"] == "stop"]
    assert [s["by"].startswith("script") for s in stops] == [True]


KILLED_SCRIPT = """
import sys, time
from zetmotion.remote import ServerClient
server = ServerClient(sys.argv[1], sys.argv[2])
server[1].move_velocity(3000)
print("moving", flush=True)
time.sleep(120)
"""


def test_a_script_that_dies_has_its_velocity_move_stopped(held_by_a_script):
    held, kept = held_by_a_script
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"))
    process = subprocess.Popen([sys.executable, "-c", KILLED_SCRIPT, f"http://{held.host}/",
                                held.token], stdout=subprocess.PIPE, text=True, env=env)
    try:
        async def go():
            said = await asyncio.wait_for(asyncio.to_thread(process.stdout.readline), 30)
            assert said.strip() == "moving"
            await eventually(lambda: len(kept) >= SCRIPT_KEEP_ALIVES, 30,
                             "the script's keep-alives")
            assert await moving(held), "the script lives, yet its move stopped"
            process.send_signal(signal.SIGKILL)
            await asyncio.to_thread(process.wait, 10)
            held.clock.advance(SCRIPT_HOLD_S)   # its hold passes without a keep-alive
            await until_standing(held)

        since = last_event_id(held)
        held.run(go())
    finally:
        if process.poll() is None:
            process.kill()
        process.wait()
        process.stdout.close()
    ended, stop = ended_by(held, since)
    assert ended["why"] == f"not kept alive for {SCRIPT_HOLD_S:g} s" and stop["ok"]
