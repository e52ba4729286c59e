"""The scope through the API against the simulator: a move fires the trigger and the
capture holds the part before it, a manual trigger in normal mode gives capture after
capture, and what the API refuses."""

from __future__ import annotations

import statistics
import time

import pytest


def scope(server, slave=1):
    return f"/drives/{server.port}/{slave}/scope"


def next_capture(server, slave, after, timeout=10.0):
    """The capture numbered above after, through the long poll."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        status, reply = server.call("GET", f"{scope(server, slave)}/capture?after={after}&wait=2")
        assert status == 200, reply
        if reply["capture"]:
            return reply["capture"]
        assert reply["state"]["state"] in ("armed", "triggered"), reply["state"]
    pytest.fail("no capture came")


def until_filled(server, slave):
    deadline = time.monotonic() + 5
    while server.call("GET", scope(server, slave))[1]["filled"] != 1.0:
        assert time.monotonic() < deadline, "the pre-trigger part did not fill"
        time.sleep(0.02)


def test_a_move_fires_the_trigger_and_the_capture_holds_the_part_before(server):
    p = server.port
    assert server.call("POST", f"/drives/{p}/1/servo", {"on": True})[0] == 200
    start = server.call("GET", f"/drives/{p}/1")[1]["command"]
    status, armed = server.call("POST", f"{scope(server)}/arm", {
        "channels": ["command_pos", "actual_pos", "following_error", "command_vel", "actual_vel",
                     "output:0"],
        "period_ms": 5, "duration_s": 1.5, "pre_trigger": 0.2, "trigger": {"source": "move"}})
    assert status == 200 and armed["state"] == "armed", armed
    until_filled(server, 1)
    assert server.call("POST", f"/drives/{p}/1/move",
                       {"kind": "inc", "position": 3000, "velocity": 20000})[0] == 200
    capture = next_capture(server, 1, armed["number"])

    assert capture["trigger"]["how"] == "move" and capture["pre_samples"] == 60
    times = capture["times"]
    assert len(times) == 300 and times[60] == 0 and times[0] < -0.25
    values = {c["name"]: c["values"] for c in capture["channels"]}
    assert [(c["label"], c["unit"]) for c in capture["channels"]] == [
        ("command position", "counts"), ("actual position", "counts"), ("following error", "counts"),
        ("command velocity", "counts/s"), ("actual velocity", "counts/s"), ("output 0", "bit")]
    assert set(values["command_pos"][:60]) == {start}          # before the move: standing
    assert values["command_pos"][-1] == start + 3000            # the move ended in the capture
    # The command velocity is the command position's change over the samples' times: 0
    # standing, summing to the move, and the profile's speed or less for most of it (a
    # single sample's read, held back some ms by a busy machine, is off by much of a 5 ms step).
    vel = values["command_vel"]
    assert set(vel[:60]) == {0}
    moved = sum(v * (b - a) for v, a, b in zip(vel[1:], times, times[1:]))
    assert moved == pytest.approx(3000, abs=2)
    assert 0 < statistics.median(v for v in vel if v > 0) < 20000 * 1.1
    figures = capture["measurements"]
    assert figures["peak_following_error"] == max(abs(v) for v in values["following_error"]) > 0
    assert 3000 / 20000 - 0.011 < figures["move_time"] < 1.2     # at most the speed asked
    assert figures["settle_time"] is not None and figures["overshoot"] >= 0
    assert server.call("GET", scope(server))[1]["state"] == "done"


def test_manual_trigger_in_normal_mode_gives_capture_after_capture(server):
    status, armed = server.call("POST", f"{scope(server, 2)}/arm", {
        "channels": ["actual_pos"], "period_ms": 10, "samples": 10, "pre_trigger": 0,
        "mode": "normal", "trigger": {"source": "alarm"}})
    assert status == 200, armed
    try:
        numbers = []
        for _ in range(2):
            assert server.call("POST", f"{scope(server, 2)}/trigger")[0] == 200
            capture = next_capture(server, 2, numbers[-1] if numbers else armed["number"])
            assert capture["trigger"]["how"] == "manual" and len(capture["times"]) == 10
            numbers.append(capture["number"])
        assert numbers[1] == numbers[0] + 1
        assert server.call("GET", scope(server, 2))[1]["state"] == "armed"   # armed again
    finally:
        stopped = server.call("POST", f"{scope(server, 2)}/stop")[1]
    assert stopped["state"] == "stopped"


# (what, the trigger, what the simulated drive does once armed)
SIMULATED = [
    ("an alarm raised", {"source": "alarm"}, lambda sim: sim.raise_alarm(2, 5)),
    ("an input switched on", {"source": "level", "signal": "input:2", "level": 0.5},
     lambda sim: sim.set_inputs(2, 0b100)),
]


@pytest.mark.parametrize("what, trigger, event", SIMULATED, ids=[c[0] for c in SIMULATED])
def test_the_drive_fires_the_trigger(server, what, trigger, event):
    server.sim.set_inputs(2, 0)
    status, armed = server.call("POST", f"{scope(server, 2)}/arm", {
        "channels": ["actual_pos", "input:2"], "period_ms": 5, "samples": 40, "pre_trigger": 0.5,
        "trigger": trigger})
    assert status == 200, armed
    until_filled(server, 2)
    event(server.sim)
    try:
        capture = next_capture(server, 2, armed["number"])
    finally:
        server.call("POST", f"/drives/{server.port}/2/alarm-reset")
        server.sim.set_inputs(2, 0)
    assert capture["trigger"]["how"] == trigger["source"] and capture["pre_samples"] == 20


def test_a_drive_that_stops_answering_ends_the_capture_with_why(server):
    status, armed = server.call("POST", f"{scope(server, 2)}/arm", {"trigger": {"source": "manual"}})
    assert status == 200, armed
    server.sim.set_fault(2, "silent")
    try:
        deadline = time.monotonic() + 10
        while (state := server.call("GET", scope(server, 2))[1])["state"] == "armed":
            assert time.monotonic() < deadline, "the capture went on without answers"
            time.sleep(0.05)
    finally:
        server.sim.clear_faults(2)
    assert state["state"] == "failed" and "drive 2" in state["error"], state


@pytest.mark.parametrize("method, path, body, status, words", [
    ("POST", "/arm", {"period_ms": 1}, 400, "shorter than the line allows"),
    ("POST", "/arm", {"channels": ["speed"]}, 400, "channels[0]"),
    ("POST", "/arm", {"channels": ["input:2.5"]}, 400, "channels[0]"),
    ("POST", "/arm", {"channels": ["actual_pos", "output:\u00b2"]}, 400, "channels[1]"),
    ("POST", "/arm", {"trigger": {"source": "level", "signal": "input:\u0663"}}, 400,
     "trigger.signal"),
    ("POST", "/trigger", None, 409, "not armed"),
    ("GET", "/capture?wait=31", None, 400, "wait"),
])
def test_refused(server, method, path, body, status, words):
    server.call("POST", f"{scope(server)}/stop")
    got, reply = server.call(method, scope(server) + path, body)
    assert got == status and words in reply["error"]["message"], reply


def test_an_unknown_drive_has_no_scope(server):
    got, reply = server.call("GET", f"/drives/{server.port}/9/scope")
    assert got == 404 and "not attached" in reply["error"]["message"]


def test_captures_are_kept_with_their_parameters_and_export_together(server):
    """Two captures with the gain changed between them: each keeps the value it was
    taken with; either can be fetched again, its spectrum asked for, both exported."""
    p, gain = server.port, 23
    before = server.call("GET", f"/drives/{p}/1/parameters/{gain}")[1]["value"]
    status, armed = server.call("POST", f"{scope(server)}/arm", {
        "channels": ["actual_pos", "following_error"], "period_ms": 5, "samples": 40,
        "pre_trigger": 0, "mode": "normal", "trigger": {"source": "manual"},
        "parameters": {"position_gain": gain, "feed_forward": 25}})
    assert status == 200 and armed["settings"]["parameters"] == {"position_gain": 23, "feed_forward": 25}
    numbers = []
    try:
        for value in (before, 600):
            assert server.call("PUT", f"/drives/{p}/1/parameters/{gain}", {"value": value})[0] == 200
            assert server.call("POST", f"{scope(server)}/trigger")[0] == 200
            numbers.append(next_capture(server, 1, numbers[-1] if numbers else armed["number"])["number"])
    finally:
        server.call("POST", f"{scope(server)}/stop")
        server.call("PUT", f"/drives/{p}/1/parameters/{gain}", {"value": before})
    a, b = numbers
    kept = {c["number"]: c for c in server.call("GET", f"{scope(server)}/captures")[1]["captures"]}
    assert [kept[a]["parameters"]["position_gain"], kept[b]["parameters"]["position_gain"]] == [before, 600]
    assert kept[b]["samples"] == 40 and "values" not in kept[b]["channels"][0]
    assert set(server.call("GET", scope(server))[1]["kept"]) >= {a, b}
    whole = server.call("GET", f"{scope(server)}/captures/{a}")[1]
    assert whole["number"] == a and len(whole["channels"][1]["values"]) == 40

    status, s = server.call("GET", f"{scope(server)}/captures/{b}/spectrum?channel=following_error")
    assert status == 200 and s["channel"] == "following_error" and s["points"] == 64
    # Up to half the sampling rate (about 100 Hz at 5 ms), in bins of 1 / (64 points of the grid).
    times = server.call("GET", f"{scope(server)}/captures/{b}")[1]["times"]
    nyquist = 0.5 * (len(times) - 1) / (times[-1] - times[0])
    assert nyquist - s["resolution"] < s["frequencies"][-1] <= nyquist * (1 + 1e-9)
    assert len(s["amplitudes"]) == len(s["frequencies"])

    status, text = server.call("GET", f"{scope(server)}/export.csv?numbers={a},{b}")
    lines = text.splitlines()
    assert status == 200 and lines[0].startswith(f"# capture {a}: ") and f"position_gain {before}" in lines[0]
    assert "position_gain 600, feed_forward" in lines[1]
    assert lines[2] == (f"time (s) #{a},actual position (counts) #{a},following error (counts) #{a},"
                        f"time (s) #{b},actual position (counts) #{b},following error (counts) #{b}")
    assert len(lines) == 3 + 40 and all(len(r.split(",")) == 6 for r in lines[3:])


@pytest.mark.parametrize("path, body, status, words", [
    ("/arm", {"parameters": {"1gain": 23}}, 400, "is not a name"),
    ("/arm", {"parameters": {"gain": 300}}, 400, "parameters.gain"),
    ("/arm", {"parameters": [23]}, 400, "an object of at most 12"),
    ("/captures/99999", None, 404, "is not kept"),
    ("/captures/x/spectrum", None, 404, "no capture"),
    ("/export.csv?numbers=", None, 400, "numbers"),
])
def test_refused_around_the_kept_captures(server, path, body, status, words):
    got, reply = server.call("POST" if body is not None else "GET", scope(server) + path, body)
    assert got == status and words in reply["error"]["message"], reply


def test_the_tuning_aid_suggests_for_a_kept_capture_and_writes_nothing(server):
    p = server.port
    kept = {n: server.call("GET", f"/drives/{p}/1/parameters/{n}")[1]["value"] for n in (20, 21, 23, 25)}
    for n, v in ((20, 200000), (21, 200000), (23, 60), (25, 0)):
        server.call("PUT", f"/drives/{p}/1/parameters/{n}", {"value": v})
    try:
        assert server.call("POST", f"/drives/{p}/1/servo", {"on": True})[0] == 200
        status, armed = server.call("POST", f"{scope(server)}/arm", {
            "channels": ["command_pos", "actual_pos"], "period_ms": 5, "duration_s": 1, "pre_trigger": 0.1,
            "parameters": {"position_gain": 23, "feed_forward": 25}})
        assert status == 200, armed
        until_filled(server, 1)
        server.call("POST", f"/drives/{p}/1/move", {"kind": "inc", "position": 3000, "velocity": 20000})
        number = next_capture(server, 1, armed["number"])["number"]
        status, s = server.call("POST", f"{scope(server)}/captures/{number}/tune", {"target": "no_overshoot"})
        assert status == 200, s
        assert s["present_gain"] == 60 and s["write"]["position_gain"]["number"] == 23
        assert s["write"]["feed_forward"] == {"number": 25, "value": round(s["feed_forward"])}
        assert s["figures"]["settle_time"] <= s["figures_now"]["settle_time"] and s["figures"]["overshoot"] < 1
        assert len(s["predicted"]) == len(s["times"]) == 200
        assert server.call("GET", f"/drives/{p}/1/parameters/23")[1]["value"] == 60   # nothing written

        # A capture without the positions, or without the parameters, cannot be tuned.
        server.call("POST", f"{scope(server)}/arm", {"channels": ["actual_pos"], "samples": 10,
                                                     "trigger": {"source": "manual"}})
        server.call("POST", f"{scope(server)}/trigger")
        bare = next_capture(server, 1, number)["number"]
        got, reply = server.call("POST", f"{scope(server)}/captures/{bare}/tune", {})
        assert got == 400 and "has no command_pos" in reply["error"]["message"]
        server.call("POST", f"{scope(server)}/arm", {"channels": ["command_pos", "actual_pos"], "samples": 10,
                                                     "trigger": {"source": "manual"}})
        server.call("POST", f"{scope(server)}/trigger")
        unnamed = next_capture(server, 1, bare)["number"]
        got, reply = server.call("POST", f"{scope(server)}/captures/{unnamed}/tune", {})
        assert got == 400 and "kept no position_gain and no feed_forward" in reply["error"]["message"]
        got, reply = server.call("POST", f"{scope(server)}/captures/{number}/tune", {"target": "best"})
        assert got == 400 and "target" in reply["error"]["message"]
    finally:
        for n, v in kept.items():
            server.call("PUT", f"/drives/{p}/1/parameters/{n}", {"value": v})
