"""Traces of a move, their CSV and plot, and the trace command."""
import csv
import os
import subprocess
import sys
from pathlib import Path

import pytest

import zetmotion
from zetmotion import trace
from zetmotion.trace import Trace

PACKAGE_ROOT = Path(__file__).resolve().parents[1]


def run_trace(args, cwd):
    """python3 -m zetmotion trace ARGS, with this package importable, in cwd
    (where the port's log lands)."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(PACKAGE_ROOT)] + sys.path))
    return subprocess.run([sys.executable, "-m", "zetmotion", "trace"] + args, capture_output=True,
                          text=True, cwd=cwd, env=env, timeout=60)


def test_trace_of_a_move_ends_at_the_target(drive):
    t = drive.trace_move("abs", 3000, 20000, period_ms=5)
    assert t.samples["actual_pos"][-1] == t.samples["command_pos"][-1] == t.target == 3000
    assert all(b > a for a, b in zip(t.times, t.times[1:]))
    assert 0 < t.marks["move_start"] < t.marks["move_end"] <= t.times[-1]
    assert t.marks["move_end"] - t.marks["move_start"] >= 0.14  # 3000 counts at 20000/s
    assert max(t.samples["velocity"]) == 20000
    assert t.peak_following_error > 0 and t.settle_time() is not None
    assert t.period.requested == 5 and t.period.minimum > 0 and len(t) == len(t.samples["velocity"])
    assert t.summary().startswith(f"{len(t)} samples, period ")


def test_a_subset_of_signals_and_a_plain_trace(drive):
    t = drive.trace(0.05, period_ms=10, signals=("actual_pos",))
    assert t.signals == ("actual_pos",) and list(t.samples) == ["actual_pos"]
    assert 1 <= len(t) <= 6 and t.settle_time() is None and t.marks == {}
    with pytest.raises(ValueError):
        drive.trace(0.01, signals=("torque",))


def test_a_move_that_does_not_end_is_stopped(drive):
    with pytest.raises(zetmotion.WaitTimeout) as e:
        drive.trace_move("abs", 10**6, 1000, timeout=0.1)
    assert len(e.value.trace) > 0 and not drive.snapshot().busy


def test_a_refused_move_is_an_alarm(sim_port):
    drive = sim_port[1]  # servo off
    with pytest.raises(zetmotion.DriveAlarmError) as e:
        drive.trace_move("abs", 1000, 10000)
    assert e.value.alarm == 1 and "move_end" in e.value.trace.marks


def test_csv(drive, tmp_path):
    t = drive.trace_move("inc", -500, 50000, period_ms=5)
    t.to_csv(tmp_path / "run.csv")
    with open(tmp_path / "run.csv") as f:
        rows = list(csv.reader(f))
    assert rows[0] == ["time_s", "command_pos", "actual_pos", "position_error", "velocity"]
    assert len(rows) == len(t) + 1
    assert float(rows[1][0]) == pytest.approx(t.times[0], abs=1e-6) and rows[-1][2] == "-500"


def plotted(path):
    PIL = pytest.importorskip("PIL.Image")
    with PIL.open(path) as im:
        im.load()
        return im.size, len(set(im.convert("L").getdata()))


def test_plot_is_a_picture_of_the_move(drive, tmp_path):
    pytest.importorskip("matplotlib")
    t = drive.trace_move("abs", 2000, 40000, period_ms=5)
    t.plot(tmp_path / "run.png")
    size, shades = plotted(tmp_path / "run.png")
    assert size == (800, 800)  # 8 x 8 inches at 100 dpi: three panels
    assert shades > 20  # lines, text and axes, not a blank page
    t.plot(tmp_path / "run.svg")
    assert (tmp_path / "run.svg").read_text().lstrip().startswith("<?xml")


def test_the_plot_shows_its_whole_title_and_both_velocities():
    """A long summary wraps inside the figure; the velocity panel names the command's and the actual."""
    pytest.importorskip("matplotlib")
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    n = 200
    times = [i * 0.005 for i in range(n)]
    cmd = [min(i, 100) * 50 for i in range(n)]
    act = [max(0, c - 120) if i <= 100 else 5000 for i, c in enumerate(cmd)]
    t = Trace(signals=trace.SIGNALS, times=times, drive="drive 1 on port 3", move="abs 5000 at 10000 counts/s",
              samples={"command_pos": cmd, "actual_pos": act, "position_error": [c - a for c, a in zip(cmd, act)],
                       "velocity": [10000 if 0 < i <= 100 else 0 for i in range(n)]}, marks={"move_start": 0.0})
    fig = t.plot()
    renderer = FigureCanvasAgg(fig).get_renderer()
    fig.draw(renderer)
    box, inside = fig._suptitle.get_window_extent(renderer), fig.bbox
    assert inside.x0 <= box.x0 and box.x1 <= inside.x1 and box.y1 <= inside.y1, (box, inside)
    title = fig._suptitle.get_text()
    assert title.count("\n") >= 2 and "steady-state error" in title and "drive 1 on port 3" in title
    velocity = fig.axes[-1]
    assert [x.get_text() for x in velocity.get_legend().get_texts()] == \
        ["command (from the command position)", "actual"]
    command_t, command_v = velocity.get_lines()[0].get_data()
    assert max(command_v) == pytest.approx(10000) and command_t[0] == pytest.approx(0.0025)


def test_plot_without_matplotlib_says_so(drive, tmp_path, monkeypatch):
    t = drive.trace(0.02)
    monkeypatch.setitem(sys.modules, "matplotlib", None)
    with pytest.raises(ImportError, match="plotting needs matplotlib"):
        t.plot(tmp_path / "x.png")


def test_trace_command(sim_bus, tmp_path):
    pytest.importorskip("matplotlib")
    run = run_trace(["--device", sim_bus.device, "--slave", "1", "--servo-on", "--move", "abs", "10000",
                     "50000", "--csv", str(tmp_path / "run.csv"), "--plot", str(tmp_path / "run.png")],
                    tmp_path)
    assert run.returncode == 0, run.stderr
    assert run.stdout.count("\n") == 1 and "samples, period" in run.stdout and "settle time" in run.stdout
    last = (tmp_path / "run.csv").read_text().splitlines()[-1].split(",")
    assert last[1:3] == ["10000", "10000"]
    assert plotted(tmp_path / "run.png")[1] > 20


@pytest.mark.parametrize("args, code, message", [
    (["--move", "abs", "10"], 1, "--move abs takes POS VEL"),
    (["--move", "spin"], 1, "the kind is one of"),
    (["--period-ms", "fast"], 1, "invalid float value"),
    (["--move", "abs", "1000", "-5000"], 1, "--move abs: VEL is 0 to 4294967295, not -5000"),
    (["--move", "inc", str(2**31), "10"], 1, "DIST is -2147483648 to 2147483647"),
    (["--move", "table", "1735"], 1, "ITEM is 0 to 1734"),
    (["--slave", "31"], 1, "--slave is 0 to 30"),
    (["--seconds", "inf"], 1, "--seconds is above 0 to 3600 s"),
    (["--signals", "torque"], 1, "unknown --signals"),
    (["--slave", "7", "--move", "home"], 2, "did not answer the identification request"),
    (["--move", "abs", "100", "1000"], 5, "servo off (motion refused) (is the servo on? --servo-on"),
])
def test_trace_command_errors(sim_bus, tmp_path, args, code, message):
    run = run_trace(["--device", sim_bus.device] + args, tmp_path)
    assert run.returncode == code and message in run.stderr


def test_the_docs_example_writes_its_plot(tmp_path):
    pytest.importorskip("matplotlib")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(PACKAGE_ROOT)] + sys.path))
    run = subprocess.run([sys.executable, str(PACKAGE_ROOT / "examples" / "trace_move.py"),
                          str(tmp_path / "move.png"), str(tmp_path / "move.csv")],
                         capture_output=True, text=True, cwd=tmp_path, env=env, timeout=60)
    assert run.returncode == 0, run.stderr
    assert plotted(tmp_path / "move.png")[0] == (800, 800)
    assert (tmp_path / "move.csv").read_text().splitlines()[-1].split(",")[1:3] == ["8000", "8000"]


@pytest.mark.parametrize("args, end", [(("table", 2), 700), (("limit", 10**8, "-"), -10**7),
                                       (("inc", -300, 10**5), -300), (("home",), 0)])
def test_every_move_kind_can_be_traced(drive, args, end):
    drive.table[2] = zetmotion.TableItem(dw0=700, dw4=100000)
    t = drive.trace_move(*args)
    assert t.samples["actual_pos"][-1] == end and "move_end" in t.marks
