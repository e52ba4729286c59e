"""Named axes with a scale: values in the unit become whole counts or are refused by
name, a drive of a Port or SimulatedBus carries its axis, and its traces plot and
write CSV in the unit beside the counts."""
import csv
import re

import pytest

from zetmotion import Axis, Port, axis as axes
from zetmotion.sim import SimulatedBus
from zetmotion.trace import Trace

MM = Axis("X", 1000, "mm")
DEG = Axis("turntable", axes.parse_scale("4096/360"), "deg")


@pytest.mark.parametrize("axis, value, kind, counts", [
    (MM, 12.5, "position", 12500),
    (MM, -0.001, "position", -1),
    (MM, 0.1 + 0.2, "position", 300),          # what binary floating point loses is no fraction
    (MM, 2147483.647, "position", 2**31 - 1),
    (DEG, 90, "position", 1024),
    (Axis(), 7, "position", 7),
    (MM, 5, "velocity", 5000),
])
def test_values_in_the_unit_become_counts(axis, value, kind, counts):
    assert axis.counts(value, "Position", kind=kind) == counts
    assert isinstance(axis.counts(value, "Position", kind=kind), int)


@pytest.mark.parametrize("axis, value, bounds, says", [
    (MM, 12.3456, (-2**31, 2**31 - 1), "Position: 12.3456 mm is 12345.6 counts, not a whole count; 1 count is 0.001 mm"),
    (DEG, 1, (-2**31, 2**31 - 1), "Position: 1 deg is 11.3778 counts, not a whole count"),
    (MM, 2147483.648, (-2**31, 2**31 - 1), "is 2147483648 counts, out of range -2147483648 to 2147483647 counts"),
    (MM, 0.0004, (1, 2**32 - 1), "not a whole count"),
    (MM, 0, (1, 2**32 - 1), "Position: 0 mm is 0 counts, out of range 1 to"),
    (Axis(), 2.5, (-10, 10), "Position: 2.5 counts is 2.5 counts, not a whole count"),
    (MM, float("nan"), (-10, 10), "Position: nan is not a number of mm"),
    (MM, True, (-10, 10), "Position: True is not a number of mm"),
    (MM, "12", (-10, 10), "Position: '12' is not a number of mm"),
])
def test_values_that_are_no_whole_count_in_range_are_refused_by_name(axis, value, bounds, says):
    with pytest.raises(ValueError, match=re.escape(says)):
        axis.counts(value, "Position", bounds)


def test_an_axis_shows_counts_in_its_unit_and_names_the_drive():
    assert MM.units(12345) == 12.345 and MM.unit_of("velocity") == "mm/s" and MM.decimals() == 3
    assert DEG.units(1024) == 90.0 and DEG.decimals() == 2
    assert MM.title(1, 2) == "X (drive 2 on port 1)"
    assert Axis().title(1, 2) == "drive 2 on port 1" and Axis().units(5) == 5
    assert Axis().unit_of("position") == "counts" and Axis().to_json() is None
    assert MM.to_json() == {"name": "X", "unit": "mm", "counts_per_unit": 1000.0}
    assert Axis("Y").to_json() == {"name": "Y"}
    assert axes.header("actual position", "mm") == "actual position (mm)"


@pytest.mark.parametrize("text, axis", [
    ("X", Axis("X")), ("X,1000,mm", MM), (" X , 1000 , mm ", MM),
    ("turntable,4096/360,deg", DEG), (",2.5,in", Axis("", 2.5, "in")),
])
def test_axes_from_text(text, axis):
    assert axes.parse(text) == axis


@pytest.mark.parametrize("text, says", [
    ("X,1000", "NAME, or NAME,COUNTS_PER_UNIT,UNIT"),
    ("X,0,mm", "counts per unit, a number from"),
    ("X,-5,mm", "counts per unit"),
    ("X,1/0,mm", "scale '1/0'"),
    ("X,abc,mm", "scale 'abc'"),
    ("X,1000,", "axis unit ''"),
    ("X,1000,m m", "axis unit 'm m'"),
    ("<b>,1,mm", "axis name '<b>'"),
    ("a" * 33, "1 to 32 printable characters"),
])
def test_axes_from_text_refused(text, says):
    with pytest.raises(ValueError, match=re.escape(says)):
        axes.parse(text)


def test_a_unit_needs_a_scale_and_ports_take_axes_only():
    with pytest.raises(ValueError, match="needs a scale"):
        Axis("X", None, "mm")
    with pytest.raises(TypeError, match=r"axes\[1\] is an Axis"):
        Port(1, "/dev/null", slaves=[], axes={1: "X"})
    with pytest.raises(ValueError, match="axes"):
        Port(1, "/dev/null", slaves=[], axes={31: MM})


def test_a_traced_drive_plots_and_writes_its_axis(tmp_path):
    """On simulated time: drive 1 with an axis in mm, drive 2 without one."""
    with SimulatedBus(slaves=(1, 2), sim_time=True, profile="servo", axes={1: MM}) as bus, \
            bus.connect() as port:
        assert port[1].axis == MM and port[2].axis == Axis() and port.axis(7) == Axis()
        port[1].servo_on()
        traced = port[1].trace_move("inc", 2500, 20000, period_ms=5)
        plain = port[2].trace(0.02, period_ms=5)
    assert traced.axis == MM and plain.axis == Axis()

    traced.to_csv(tmp_path / "x.csv")
    with open(tmp_path / "x.csv", newline="") as f:
        rows = list(csv.reader(f))
    assert rows[0] == ["t", "command", "actual", "following_error", "velocity",
                       "command (mm)", "actual (mm)", "following_error (mm)", "velocity (mm/s)"]
    for row in rows[1:]:
        counts, units = [int(v) for v in row[1:5]], [float(v) for v in row[5:]]
        assert units == [c / 1000 for c in counts]
    again = Trace.from_csv(tmp_path / "x.csv", axis=MM)
    assert again.samples == traced.samples and again.axis == MM

    plain.to_csv(tmp_path / "plain.csv")   # without an axis: the counts alone, as before
    assert (tmp_path / "plain.csv").read_text().splitlines()[0] == \
        "t,command,actual,following_error,velocity"

    fig = traced.plot(tmp_path / "x.svg")
    panels = fig.axes
    assert [a.get_ylabel() for a in panels] == ["position (mm)", "following error (mm)",
                                                "velocity (mm/s)"]
    assert fig._suptitle.get_text().startswith("X (drive 1 on port ")
    actual = next(line for line in panels[0].get_lines() if line.get_label() == "actual")
    assert max(actual.get_ydata()) == pytest.approx(max(traced.samples["actual_pos"]) / 1000)
    assert "position (mm)" in (tmp_path / "x.svg").read_text()
    assert plain.plot().axes[0].get_ylabel() == "position (counts)"


def test_the_trace_and_plot_commands_take_an_axis(sim_bus, tmp_path):
    pytest.importorskip("matplotlib")
    from test_trace import run_plot, run_trace
    run = run_trace(["--device", sim_bus.device, "--slave", "1", "--servo-on", "--move", "inc",
                     "3000", "30000", "--axis", "X,1000,mm", "--csv", str(tmp_path / "x.csv"),
                     "--plot", str(tmp_path / "x.svg")], tmp_path)
    assert run.returncode == 0, run.stderr
    assert (tmp_path / "x.csv").read_text().splitlines()[0].endswith(",actual (mm),"
                                                                    "following_error (mm),velocity (mm/s)")
    assert "position (mm)" in (tmp_path / "x.svg").read_text()
    run = run_plot([str(tmp_path / "x.csv"), "--axis", "X,1000,mm", "--out", str(tmp_path / "y.svg")],
                   tmp_path)
    assert run.returncode == 0, run.stderr
    assert "velocity (mm/s)" in (tmp_path / "y.svg").read_text()
    run = run_plot([str(tmp_path / "x.csv"), "--axis", "X,0,mm"], tmp_path)
    assert run.returncode != 0 and "argument --axis: axis scale 0.0" in run.stderr, run.stderr
