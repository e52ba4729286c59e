"""The scope's frequency response through the API against the simulator: the sweep
measures what the model predicts, holds the drive's claim, and ends, with the drive
stopped, on an operator's stop, an E-STOP or the end of its claim."""

from __future__ import annotations

import asyncio
import math
import time

import pytest

from zetmotion import frequency_response as fr

STIFF_VELOCITY_LOOP = 5000   # rad/s, the simulated drive's stiff profile
ALICE = {"X-Zetmotion-Client": "alice-page-1", "X-Zetmotion-Client-Name": "Alice"}
BOB = {"X-Zetmotion-Client": "bob-page-22", "X-Zetmotion-Client-Name": "Bob"}


def bode(server, slave=1):
    return f"/drives/{server.port}/{slave}/scope/bode"


def until_sweep(server, done, slave=1, timeout=60.0):
    """The sweep's state once done(state) holds, letting the server's loop run meanwhile."""
    deadline = time.monotonic() + timeout
    while True:
        state = server.call("GET", bode(server, slave))[1]
        if done(state):
            return state
        assert time.monotonic() < deadline, state
        server.run(asyncio.sleep(0.05))


def moving(server, slave=1) -> bool:
    return server.call("GET", f"/drives/{server.port}/{slave}")[1]["flags"]["moving"]


def test_a_sweep_answers_as_the_model_and_holds_the_claim(server):
    p = server.port
    assert server.call("PUT", f"/drives/{p}/1/parameters/23", {"value": 40})[0] == 200
    assert server.call("POST", f"/drives/{p}/1/servo", {"on": True})[0] == 200
    status, started = server.call("POST", bode(server), {"amplitude": 200, "frequencies": [2, 5],
                                                          "periods": 4}, headers=ALICE)
    assert status == 200 and started["state"] == "running" and started["by"] == "Alice", started
    # Another client's motion is refused while the sweep holds the drive.
    status, refused = server.call("POST", f"/drives/{p}/1/move",
                                  {"kind": "abs", "position": 0, "velocity": 1000}, headers=BOB)
    assert status == 409 and "held by Alice" in refused["error"]["message"], refused
    status, refused = server.call("POST", bode(server), {"frequencies": [2]}, headers=ALICE)
    assert status == 409 and "already runs a sweep" in refused["error"]["message"], refused
    done = until_sweep(server, lambda s: s["state"] != "running")
    assert done["state"] == "done" and done["update_ms"] > 0, done
    assert [pt["frequency"] for pt in done["points"]] == [2, 5]
    for pt in done["points"]:
        want_gain, want_phase = fr.predicted(40, 0, STIFF_VELOCITY_LOOP, pt["frequency"])
        # Stated tolerance, in real time over the server: 1 dB and 5 degrees.
        assert pt["gain_db"] == pytest.approx(want_gain, abs=1), pt
        assert pt["phase_deg"] == pytest.approx(want_phase, abs=5), pt
    assert not moving(server, 1)


@pytest.mark.parametrize("end", ["stop", "emergency-stop", "release"])
def test_a_stop_an_estop_or_the_end_of_the_claim_ends_the_sweep_and_the_drive_stands(server, end):
    p = server.port
    assert server.call("POST", f"/drives/{p}/2/servo", {"on": True})[0] == 200
    assert server.call("POST", bode(server, 2), {"amplitude": 2000, "frequencies": [1], "periods": 20},
                       headers=ALICE)[0] == 200
    until_sweep(server, lambda s: server.call("GET", f"/drives/{p}/2")[1]["velocity"] != 0, slave=2)
    who = BOB if end != "release" else ALICE   # a stop from anyone; the claim's end from its holder
    assert server.call("POST", f"/drives/{p}/2/{end}", {}, headers=who)[0] == 200
    ended = until_sweep(server, lambda s: s["state"] != "running", slave=2)
    assert ended["state"] == "stopped" and ended["points"] == [], ended
    words = {"stop": "stop by Bob", "emergency-stop": "emergency stop by Bob",
             "release": "the claim ended (released)"}[end]
    assert words in ended["error"], ended
    until_sweep(server, lambda s: not moving(server, 2), slave=2)
    server.run(asyncio.sleep(0.3))   # nothing of the sweep comes after
    assert not moving(server, 2)
    if end == "emergency-stop":
        assert server.call("POST", f"/drives/{p}/2/emergency-stop/reset", {}, headers=BOB)[0] == 200


def test_what_a_sweep_refuses_before_anything_moves(server):
    for body, words in (({"frequencies": "5"}, "frequencies: a list"),
                        ({"frequencies": [5, -1]}, "frequencies[1] must be a number of Hz"),
                        ({"frequencies": [5], "amplitude": 0}, "amplitude"),
                        ({"frequencies": [80], "amplitude": 200, "max_acceleration": 10**7},
                         "above max_acceleration")):
        status, reply = server.call("POST", bode(server), body)
        assert status == 400 and words in reply["error"]["message"], (body, reply)
    assert server.call("GET", bode(server))[1]["state"] in ("idle", "done")
    assert math.isfinite(server.call("GET", f"/drives/{server.port}/1")[1]["command"])
