"""Named axes in the server: --axis as the command line takes it, the drive's name and
values in its unit in the status and the ports' description, a scope capture of the
axis and its CSV with a column in the unit beside each of counts."""

from __future__ import annotations

import argparse
import csv
import io
import time

import pytest

from zetmotion import Axis
from zetmotion.serve import cli
from zetmotion.serve.line import axes
from zetmotion.serve.line.bus import Bus, Line

from test_scope_api import next_capture, scope, until_filled

X = Axis("X", 1000, "mm")


@pytest.fixture
def named(server):
    """Drive 1 of the server is X in mm, drive 2 only named Y, for one test."""
    line = server.bus.lines[server.port]
    line.axes.update({1: X, 2: Axis("Y")})
    yield server
    line.axes.clear()


def test_the_command_line_names_drives_and_gives_them_a_scale():
    args = cli.arguments(["--sim", "--axis", "1/2=X,1000,mm", "--axis", "1/3=table,4096/360,deg",
                          "--axis", "1/4=Z"])
    assert args.axis == [(1, 2, X), (1, 3, Axis("table", 4096 / 360, "deg")), (1, 4, Axis("Z"))]
    bus = Bus([Line(1, None, 115200)])
    assert axes.assign(bus, args.axis) is None
    assert bus.lines[1].axes == {2: X, 3: Axis("table", 4096 / 360, "deg"), 4: Axis("Z")}
    assert axes.assign(bus, [(2, 1, X)]) == "--axis 2/1: port 2 is not served here (ports: 1)"
    assert axes.assign(Bus([Line(1, None, 115200)]), [(1, 2, X), (1, 2, X)]) == \
        "--axis 1/2: given twice"


@pytest.mark.parametrize("text, says", [
    ("X,1000,mm", "PORT/SLAVE=NAME"),
    ("1=X", "PORT/SLAVE=NAME"),
    ("1/31=X", "slave numbers are 0 to 30"),
    ("1/2=X,0,mm", "counts per unit"),
    ("1/2=X,1000", "NAME,COUNTS_PER_UNIT,UNIT"),
])
def test_the_command_line_refuses_what_is_no_axis(text, says):
    with pytest.raises(argparse.ArgumentTypeError, match=says):
        axes.parse_option(text)


def standing(server, slave: int, timeout: float = 10.0) -> dict:
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        status = server.call("GET", f"/drives/{server.port}/{slave}")[1]
        if status["ok"] and not status["flags"]["moving"]:
            return status
        time.sleep(0.02)
    pytest.fail(f"drive {slave} did not stand")


def test_the_status_and_the_description_carry_the_axis(named):
    server = named
    p = server.port
    assert server.call("POST", f"/drives/{p}/1/servo", {"on": True})[0] == 200
    assert server.call("POST", f"/drives/{p}/1/move",
                       {"kind": "abs", "position": -2500, "velocity": 100000})[0] == 200
    status = standing(server, 1)
    assert (status["name"], status["unit"], status["counts_per_unit"]) == ("X", "mm", 1000)
    assert status["in_units"] == {k: status[k] / 1000 for k in ("command", "actual", "error",
                                                                 "velocity")}
    assert status["command"] == -2500 and status["in_units"]["command"] == -2.5
    y = server.call("GET", f"/drives/{p}/2")[1]
    assert y["name"] == "Y" and not {"unit", "in_units"} & y.keys()
    port = server.call("GET", "/ports")[1]["ports"][0]
    assert port["axes"] == [{"slave": 1, "name": "X", "unit": "mm", "counts_per_unit": 1000},
                            {"slave": 2, "name": "Y"}]
    # A drive that does not answer: its axis, no values.
    assert axes.status_fields(X, {"ok": False}) == X.to_json()
    assert axes.status_fields(None, {"ok": True, "actual": 1}) == {}


def test_a_capture_of_the_axis_and_its_csv_in_the_unit(named):
    server = named
    p = server.port
    assert server.call("POST", f"/drives/{p}/1/servo", {"on": True})[0] == 200
    start = standing(server, 1)["actual"]
    status, armed = server.call("POST", f"{scope(server)}/arm", {
        "channels": ["actual_pos", "actual_vel", "input:0"], "period_ms": 5, "samples": 40,
        "pre_trigger": 0.25, "trigger": {"source": "move"}})
    assert status == 200, armed
    until_filled(server, 1)
    assert server.call("POST", f"/drives/{p}/1/move",
                       {"kind": "inc", "position": 1500, "velocity": 100000})[0] == 200
    capture = next_capture(server, 1, armed["number"])
    assert capture["axis"] == {"name": "X", "unit": "mm", "counts_per_unit": 1000}
    n = capture["number"]

    status, text = server.call("GET", f"{scope(server)}/export.csv?numbers={n}")
    lines = text.splitlines()
    assert status == 200 and lines[0].startswith(f"# capture {n} of X (1000 counts per mm): ")
    rows = list(csv.reader(io.StringIO("\n".join(lines[1:]))))
    assert rows[0] == ["time (s)", "actual position (counts)", "actual velocity (counts/s)",
                       "input 0 (bit)", "actual position (mm)", "actual velocity (mm/s)"]
    assert len(rows) == 41
    for row in rows[1:]:
        assert [float(v) for v in row[4:]] == [int(v) / 1000 for v in row[1:3]]
    assert int(rows[1][1]) == start < int(rows[-1][1]) <= start + 1500

    # The drive without a scale: the capture has no axis of units, its CSV the counts alone.
    status, armed = server.call("POST", f"{scope(server, 2)}/arm", {
        "channels": ["actual_pos"], "period_ms": 5, "samples": 4, "pre_trigger": 0,
        "trigger": {"source": "manual"}})
    assert server.call("POST", f"{scope(server, 2)}/trigger")[0] == 200
    plain = next_capture(server, 2, armed["number"])
    assert plain["axis"] == {"name": "Y"}
    text = server.call("GET", f"{scope(server, 2)}/export.csv?numbers={plain['number']}")[1]
    assert text.splitlines()[1] == "time (s),actual position (counts)"
