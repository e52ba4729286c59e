"""Motion traces: signals sampled at a fixed period with real timestamps, the
move's start and end marked, written as CSV or plotted.

    trace = drive.trace_move("abs", 10000, 5000, period_ms=5)
    trace.to_csv("run.csv")
    trace.plot("run.png")                 # PNG or SVG by the file name; returns the Figure
    print(trace.summary())                # peak following error, overshoot, settle time, ...
    trace.figures().rise_time             # the figures themselves (zetmotion.step_response)

Each sample is one ``ZET_GetAllStatus`` transaction, so all its signals come
from the same moment; its time is the monotonic clock halfway through the call,
in seconds from the start of the trace. When a call takes longer than the period
the sampler skips to the next slot rather than bunching up; ``Trace.period``
says what was achieved. On a ``SimulatedBus`` that runs on simulated time the
trace is taken in simulated time: the sampler advances the bus by one period
between samples, and each sample's time is the simulated time it was read at.

The CSV is the one ``zet move ... --wait --record FILE`` writes: a header
``t,command,actual,following_error,velocity`` (the signals a trace has), then one
row per sample. ``Trace.from_csv`` reads either, and ``python3 -m zetmotion plot
run.csv`` plots one.
"""
from __future__ import annotations

import csv
import os
import statistics
import sys
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Dict, List, Optional, Sequence, Tuple

from . import checks, clock
from .errors import WaitTimeout, where
from .status import AxisStatus

if TYPE_CHECKING:
    from .drive import Drive
    from .spectrum import Spectrum
    from .step_response import StepFigures

DPI = 100  # a figure of three panels is 800 x 800 pixels
TITLE_CHARACTERS = 105  # a title line at 9 points that fits 8 inches
SIGNALS: Tuple[str, ...] = ("command_pos", "actual_pos", "position_error", "velocity")
# The CSV's column for each signal, as zet's --record writes them; "t" is the time.
CSV_COLUMNS: Dict[str, str] = {"command_pos": "command", "actual_pos": "actual",
                               "position_error": "following_error", "velocity": "velocity"}


@dataclass(frozen=True)
class PeriodStats:
    """Achieved sampling period, in milliseconds."""
    requested: float
    mean: float
    minimum: float
    maximum: float
    stdev: float
    skipped: int  # slots left out because a call ran late


@dataclass
class Trace:
    """``times`` in seconds from the start; ``samples[name]`` one value per time;
    ``marks`` times of events ('move_start', 'move_end')."""
    signals: Tuple[str, ...]
    times: List[float] = field(default_factory=list)
    samples: Dict[str, List[int]] = field(default_factory=dict)
    marks: Dict[str, float] = field(default_factory=dict)
    period: Optional[PeriodStats] = None
    target: Optional[int] = None  # the move's target position, when known
    drive: str = ""  # which drive, e.g. "drive 1 on port 3", for the plot's title
    move: str = ""   # which move, e.g. "abs 8000 at 25000 counts/s"
    window: int = 10  # the in-position window (counts) the settle time counts to

    def __len__(self) -> int:
        return len(self.times)

    def rows(self) -> List[tuple]:
        """A list of (time, value, ...) tuples, one per sample, values in the order of ``signals``."""
        return list(zip(self.times, *(self.samples[s] for s in self.signals)))

    # ------------------------------------------------------------ figures
    @property
    def peak_following_error(self) -> Optional[int]:
        """Largest absolute following error (command - actual) in the trace."""
        if "position_error" in self.samples and self.samples["position_error"]:
            return max(abs(v) for v in self.samples["position_error"])
        if "command_pos" in self.samples and "actual_pos" in self.samples and self.times:
            return max(abs(c - a) for c, a in zip(self.samples["command_pos"], self.samples["actual_pos"]))
        return None

    def figures(self, window: Optional[int] = None) -> "StepFigures":
        """The move's figures (``zetmotion.step_response``, the scope's own):
        settle time to ``window`` counts (default ``self.window``), rise time,
        damping, RMS following error during the move, steady-state error..."""
        from .step_response import figures
        if "command_pos" not in self.samples or "actual_pos" not in self.samples:
            from .step_response import StepFigures
            return StepFigures(self.window if window is None else window,
                               peak_following_error=self.peak_following_error)
        return figures(self.times, self.samples["command_pos"], self.samples["actual_pos"],
                       self.samples.get("position_error"),
                       self.window if window is None else window)

    def spectrum(self, signal: str = "position_error") -> "Spectrum":
        """The amplitude spectrum of one signal (``zetmotion.spectrum``):
        ``position_error`` (command - actual, also from the two positions when
        not sampled) or ``velocity``, or any other signal of the trace."""
        from .spectrum import spectrum
        values = self.samples.get(signal)
        if values is None and signal == "position_error" and \
                "command_pos" in self.samples and "actual_pos" in self.samples:
            values = [c - a for c, a in zip(self.samples["command_pos"], self.samples["actual_pos"])]
        if values is None:
            raise ValueError(f"spectrum: the trace has no signal {signal!r} (it has {', '.join(self.signals)})")
        return spectrum(self.times, values)

    def settle_time(self, tolerance: Optional[int] = None) -> Optional[float]:
        """Seconds from the command position reaching its final value to the
        actual position staying within ``tolerance`` counts of it (default: the
        in-position ``window``) to the end; None when it does not settle within
        the trace (or the signals are missing)."""
        return self.figures(tolerance).settle_time

    @property
    def overshoot(self) -> Optional[int]:
        """How far the actual position went past the command's final position
        after the command reached it, in the direction of the move (0 when it
        never did); None without both positions or without a finished move."""
        return self.figures().overshoot

    def command_velocity(self) -> Tuple[List[float], List[float]]:
        """(times, counts/s): the command position's rate of change between two
        samples, placed half way between them (the drive has no register for it)."""
        t, c = self.times, self.samples["command_pos"]
        pairs = [((a + b) / 2, (y - x) / (b - a)) for a, b, x, y in zip(t, t[1:], c, c[1:]) if b > a]
        return [p[0] for p in pairs], [p[1] for p in pairs]

    def summary(self) -> str:
        """One line: samples, period, peak following error, overshoot, settle
        time (to the in-position window), rise time, damping, RMS following
        error during the move, steady-state error."""
        p = self.period
        period = f"period {p.mean:.2f} ms (min {p.minimum:.2f}, max {p.maximum:.2f})" if p else "period -"
        f = self.figures()
        peak = f.peak_following_error

        def ms(v):
            return "-" if v is None else f"{v * 1000:.1f} ms"

        def num(v, unit="counts"):
            return "-" if v is None else f"{round(v, 1):g} {unit}"
        return (f"{len(self)} samples, {period}, peak following error "
                f"{'-' if peak is None else peak} counts, overshoot {num(f.overshoot)}, "
                f"settle time {ms(f.settle_time)} (window {f.window} counts), "
                f"rise time {ms(f.rise_time)}, damping "
                f"{'-' if f.damping is None else f'{f.damping:.2f}'}, RMS following error "
                f"{num(f.rms_following_error)}, steady-state error {num(f.steady_state_error)}")

    # ------------------------------------------------------------ output
    def to_csv(self, path) -> None:
        """Header row ``t,<columns>`` (``CSV_COLUMNS``: command, actual,
        following_error, velocity, as zet's ``--record`` writes them), one row per
        sample, time in seconds."""
        with open(path, "w", newline="") as f:
            f.write(",".join(("t",) + tuple(CSV_COLUMNS[s] for s in self.signals)) + "\n")
            for r in self.rows():
                f.write(f"{r[0]:.6f}," + ",".join(str(v) for v in r[1:]) + "\n")

    @classmethod
    def from_csv(cls, path) -> "Trace":
        """A trace from a CSV file as ``to_csv`` or ``zet ... --record`` wrote it.
        A file with another header, or a row that is no numbers, raises
        ValueError naming the file and line."""
        by_column = {c: s for s, c in CSV_COLUMNS.items()}
        name = os.fspath(path)
        with open(path, newline="") as f:
            rows = csv.reader(f)
            header = [h.strip() for h in next(rows, [])]
            signals = tuple(by_column.get(h) for h in header[1:])
            if not header or header[0] != "t" or not signals or None in signals \
                    or len(set(signals)) != len(signals):
                raise ValueError(f"{name}:1: the header is t followed by some of "
                                 f"{','.join(CSV_COLUMNS.values())}, not {','.join(header)!r}")
            trace = cls(signals=signals, samples={s: [] for s in signals},
                        move=os.path.basename(name))
            for line, row in enumerate(rows, start=2):
                if not row:
                    continue
                try:
                    if len(row) != len(header):
                        raise ValueError(f"{len(row)} fields, not {len(header)}")
                    t, values = float(row[0]), [int(v) for v in row[1:]]
                except ValueError as e:
                    raise ValueError(f"{name}:{line}: {e}") from None
                trace.times.append(t)
                for sig, v in zip(signals, values):
                    trace.samples[sig].append(v)
        return trace

    def plot(self, path=None, title: Optional[str] = None):
        """One figure: command against actual position, following error, and
        velocity (the command's, from the command position, beside the actual)
        over time (the panels for the signals present), with the move's start
        and end marked and named in the legend. Titled with the drive, the move
        and the summary (wrapped to the figure's width) unless ``title`` is given. Written to ``path`` when
        given (PNG or SVG by the suffix; SVG keeps its text as text); returns the
        matplotlib Figure, which a notebook shows."""
        try:
            import matplotlib
            from matplotlib.figure import Figure
        except ImportError as e:
            raise ImportError(_matplotlib_missing()) from e
        panels = []
        if "command_pos" in self.samples or "actual_pos" in self.samples:
            panels.append(("position (counts)", [s for s in ("command_pos", "actual_pos") if s in self.samples]))
        if "position_error" in self.samples:
            panels.append(("following error (counts)", ["position_error"]))
        series = {n: (self.times, self.samples[n]) for n in self.samples}
        if "velocity" in self.samples:
            names = ["velocity"]
            if "command_pos" in self.samples and len(self.times) > 1:
                series["command_vel"] = self.command_velocity()
                names.insert(0, "command_vel")
            panels.append(("velocity (counts/s)", names))
        labels = {"command_pos": "command", "actual_pos": "actual", "position_error": "command - actual",
                  "velocity": "actual", "command_vel": "command (from the command position)"}
        mark_names = {"move_start": "move start", "move_end": "move end"}
        mark_styles = {"move_start": ":", "move_end": "--"}
        if title is None:
            what = ": ".join(x for x in (self.drive, self.move) if x)
            title = "\n".join(([what] if what else []) + _wrapped(self.summary(), TITLE_CHARACTERS))
        # A Figure of its own, not pyplot's: no backend is chosen for the caller. The
        # constrained layout leaves the (wrapped) title the room it needs.
        fig = Figure(figsize=(8, 2.5 * max(1, len(panels)) + 0.5), layout="constrained")
        axes = fig.subplots(max(1, len(panels)), 1, sharex=True, squeeze=False)
        for k, (ax, (ylabel, names)) in enumerate(zip(axes[:, 0], panels)):
            for n in names:
                ax.plot(*series[n], label=labels[n],
                        linestyle="--" if n in ("command_pos", "command_vel") else "-")
            for mark, t in self.marks.items():
                # Named once, in the first panel's legend.
                ax.axvline(t, color="grey", linewidth=0.8, linestyle=mark_styles.get(mark, ":"),
                           label=mark_names.get(mark, mark) if k == 0 else None)
            ax.set_ylabel(ylabel)
            ax.grid(True, alpha=0.3)
            if k == 0 or len(names) > 1:
                ax.legend(loc="best", fontsize=8)
        axes[-1, 0].set_xlabel("time (s)")
        fig.suptitle(title, fontsize=9)
        if path is not None:
            with matplotlib.rc_context({"svg.fonttype": "none"}):
                fig.savefig(os.fspath(path), dpi=DPI)
        return fig


def _matplotlib_missing() -> str:
    """The hint for a Python that cannot import matplotlib, naming that Python:
    Debian's package serves /usr/bin/python3 (and venvs made from it with
    --system-site-packages), not a pyenv or conda interpreter first on PATH."""
    me = sys.executable or "python3"
    debian = "/usr/bin/python3"
    if os.path.realpath(sys.base_prefix) in ("/usr", "/usr/local") and os.path.exists(debian):
        how = (f"on Debian install python3-matplotlib (as root, or with sudo: apt-get install "
               f"python3-matplotlib); in a venv, make it with {debian} -m venv --system-site-packages, "
               f"or run {me} -m pip install matplotlib")
    else:
        how = (f"run {me} -m pip install matplotlib, or use {debian}, for which Debian's "
               f"python3-matplotlib is")
    return f"zetmotion: plotting needs matplotlib, which this Python ({me}) cannot import: {how}"


def _wrapped(text: str, width: int) -> List[str]:
    """The summary's comma-separated parts on lines of at most width characters."""
    lines: List[str] = []
    for part in text.split(", "):
        if lines and len(lines[-1]) + 2 + len(part) <= width:
            lines[-1] += ", " + part
        else:
            lines.append(part)
    return lines


# ------------------------------------------------------------ sampling
class _Sampler:
    def __init__(self, drive: "Drive", period_ms: float, signals: Optional[Sequence[str]]):
        chosen = checks.signals(signals, SIGNALS)
        period_ms = checks.period_ms(period_ms)
        self.drive = drive
        self.period = period_ms / 1000.0
        self.trace = Trace(signals=chosen, samples={s: [] for s in chosen}, drive=_drive_text(drive))
        # A simulated bus on simulated time gives its ports a clock whose sleep
        # advances the bus; anything else runs on the monotonic clock.
        self.clock = clock.of(drive)
        self.t0 = self.clock.now()
        self.slot = 0
        self.skipped = 0
        self.last = None

    def now(self) -> float:
        return self.clock.now() - self.t0

    def sample(self):
        """Waits for the next slot, takes one sample, returns its snapshot."""
        due = self.slot * self.period
        wait = due - self.now()
        if wait > 0:
            self.clock.sleep(wait)
        before = self.now()
        snap = self.drive.snapshot()
        t = (before + self.now()) / 2
        self.trace.times.append(t)
        for s in self.trace.signals:
            self.trace.samples[s].append(getattr(snap, s))
        late = int((self.now() - due) / self.period)  # whole slots already gone
        self.skipped += late
        self.slot += 1 + late
        self.last = snap
        return snap

    def finish(self) -> Trace:
        times = self.trace.times
        gaps = [(b - a) * 1000 for a, b in zip(times, times[1:])]
        if gaps:
            self.trace.period = PeriodStats(self.period * 1000, statistics.fmean(gaps), min(gaps), max(gaps),
                                            statistics.pstdev(gaps), self.skipped)
        return self.trace


def record(drive: "Drive", seconds: float, period_ms: float = 5,
           signals: Optional[Sequence[str]] = None) -> Trace:
    """Samples for ``seconds`` (at most an hour) without commanding anything."""
    seconds = checks.seconds(seconds, "seconds", checks.TRACE_MAX)
    s = _Sampler(drive, period_ms, signals)
    while s.now() < seconds:
        s.sample()
    return s.finish()


def _drive_text(drive) -> str:
    port = getattr(drive, "port", None)
    number = getattr(port, "number", None)
    slave = getattr(drive, "slave", None)
    if slave is None:
        return ""
    return f"drive {slave}" + (f" on port {number}" if number is not None else "")


def _move_text(kind: str, args) -> str:
    if kind in ("abs", "inc"):
        return f"{kind} {args[0]} at {args[1]} counts/s"
    if kind == "limit":
        minus = args[1] in (0, "-", "neg", "negative", "minus")
        return f"to the {'minus' if minus else 'plus'} limit at {args[0]} counts/s"
    if kind == "table":
        return f"table item {args[0]}"
    return kind


def record_move(drive: "Drive", kind: str, *args: int, period_ms: float = 5,
                signals: Optional[Sequence[str]] = None, timeout: float = 60.0, after: float = 0.1,
                before: float = 0.02) -> Trace:
    """Samples ``before`` seconds, starts the move (kind 'abs' pos vel, 'inc'
    dist vel, 'limit' vel dir, 'home', 'table' item), samples until it ended and
    ``after`` seconds more. Marks 'move_start' (the command) and 'move_end' (the
    first sample that found it over). A move still running after ``timeout`` is
    stopped and ``WaitTimeout`` raised; an alarm (such as a move refused with the
    servo off) raises ``DriveAlarmError``; both carry the trace so far as ``.trace``."""
    kind, args = checks.move(kind, args)
    timeout = checks.seconds(timeout, "timeout", checks.TRACE_MAX)
    after = checks.seconds(after, "after", checks.TRACE_MAX, zero=True)
    method = checks.MOVES[kind][0]
    s = _Sampler(drive, period_ms, signals)
    s.trace.move = _move_text(kind, args)
    first = s.sample()
    while s.now() < before:
        first = s.sample()
    if kind == "abs":
        s.trace.target = args[0]
    elif kind == "inc":
        s.trace.target = first.command_pos + args[0]
    start = s.now()
    if method == "table.run":
        drive.table.run(args[0])
    else:
        getattr(drive, method)(*args)
    s.trace.marks["move_start"] = (start + s.now()) / 2
    seen_busy = False
    while True:
        snap = s.sample()
        if snap.status & AxisStatus.ALARM:
            s.trace.marks["move_end"] = s.trace.times[-1]
            e = drive.alarm_error("trace_move")
            e.trace = s.finish()  # type: ignore[attr-defined]
            raise e
        if snap.busy:
            seen_busy = True
        elif seen_busy or (snap.status & AxisStatus.IN_POSITION and s.now() - start >= 0.2):
            s.trace.marks["move_end"] = s.trace.times[-1]
            break
        if s.now() - start > timeout:
            # On simulated time the stop's own waits run the bus's time on.
            getattr(drive, "stop_until_standing", drive.stop)()
            e = WaitTimeout(f"{where(drive.port.number, drive.slave, drive.port.device)}: the move "
                            f"did not end within {timeout:g} s; the drive was told to stop",
                            function="trace_move", port=drive.port.number, slave=drive.slave,
                            device=drive.port.device)
            e.trace = s.finish()  # type: ignore[attr-defined]
            raise e
    end = s.now()
    while s.now() - end < after:
        s.sample()
    return s.finish()
