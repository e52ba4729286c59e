"""The frequency response of a drive's position loop, measured over the line:
a stepped sine on the position command, the actual position's answer, gain and
phase per frequency (a Bode plot's points).

    bode = frequency_response.measure(drive, amplitude=200, frequencies=[1, 2, 4, 8])
    for p in bode.points: print(p.frequency, p.gain_db, p.phase_deg)

For each frequency the drive is sent absolute moves one after the other, each
to where a sine of that frequency and ``amplitude`` (counts, about the position
the axis stood at) will be one update later, at the speed that gets it there;
every update also reads the status. The drive's own command position (which
its profile makes of those targets) and its actual position are then fitted
with a sine of the frequency (least squares with an offset and a drift), over
whole periods after the first ones (the transient): the gain is the ratio of
the two amplitudes, the phase the actual's lag behind the command.

The line sets the limit: one update is a status read and a move, so a sine
needs about ten updates per period; frequencies above a tenth of the update
rate measured at the start are refused, naming the rate (at 115200 baud an
update takes about 7 ms: up to about 14 Hz; the simulator's pseudo-terminal
allows far more). The axis swings about where it stands; a sweep that fails or
is interrupted stops the drive before the error goes on.

``predicted(gain, feed_forward, velocity_bandwidth, f)`` is the closed loop of
zetmotion.tuning's model, for comparison; ``plot(bode, path, model=...)`` draws
the Bode plot (gain and phase over a logarithmic frequency axis).
"""
from __future__ import annotations

import cmath
import dataclasses
import math
import os
import time
from typing import TYPE_CHECKING, List, Optional, Sequence, Tuple

from . import checks

if TYPE_CHECKING:
    from .drive import Drive

UPDATES_PER_PERIOD = 10
TRANSIENT_PERIODS = 1


@dataclasses.dataclass(frozen=True)
class Point:
    frequency: float   # Hz
    gain_db: float     # 20 log10(|actual| / |command|)
    phase_deg: float   # the actual's phase against the command's (negative: lagging)
    command_amplitude: float  # counts, of the drive's command position
    samples: int


@dataclasses.dataclass(frozen=True)
class Bode:
    points: List[Point]
    update_ms: float   # the line's time for one update (status read and move)
    amplitude: int

    def to_json(self) -> dict:
        return dataclasses.asdict(self)


def _solve(m: List[List[float]], v: List[float]) -> List[float]:
    """m x = v by Gaussian elimination with partial pivoting (a small system)."""
    n = len(v)
    a = [row[:] + [v[i]] for i, row in enumerate(m)]
    for c in range(n):
        p = max(range(c, n), key=lambda r: abs(a[r][c]))
        a[c], a[p] = a[p], a[c]
        if a[c][c] == 0:
            raise ValueError("the samples do not determine a sine (too few, or all at one time)")
        for r in range(c + 1, n):
            f = a[r][c] / a[c][c]
            for k in range(c, n + 1):
                a[r][k] -= f * a[c][k]
    x = [0.0] * n
    for r in range(n - 1, -1, -1):
        x[r] = (a[r][n] - sum(a[r][k] * x[k] for k in range(r + 1, n))) / a[r][r]
    return x


def phasor(times: Sequence[float], values: Sequence[float], frequency: float) -> complex:
    """The complex amplitude R e^(j phi) of the sine R sin(2 pi f t + phi) that,
    with an offset and a linear drift, fits the samples best."""
    w = 2 * math.pi * frequency
    rows = [(math.sin(w * t), math.cos(w * t), 1.0, t) for t in times]
    m = [[sum(r[i] * r[j] for r in rows) for j in range(4)] for i in range(4)]
    v = [sum(r[i] * y for r, y in zip(rows, values)) for i in range(4)]
    s, c, _, _ = _solve(m, v)
    return complex(s, c)


def response(times: Sequence[float], command: Sequence[float], actual: Sequence[float],
             frequency: float) -> Point:
    """Gain and phase of actual against command at one frequency."""
    c, a = phasor(times, command, frequency), phasor(times, actual, frequency)
    if abs(c) < 0.5:  # below half a count: nothing a whole-count position can show
        raise ValueError(f"the command did not move at {frequency:g} Hz (amplitude {abs(c):.2g} counts)")
    ratio = a / c
    return Point(frequency, 20 * math.log10(max(abs(ratio), 1e-12)), math.degrees(cmath.phase(ratio)),
                 abs(c), len(times))


def predicted(gain: float, feed_forward: float, velocity_bandwidth: float, frequency: float,
              integral_gain: float = 0.0) -> Tuple[float, float]:
    """(gain dB, phase deg) of zetmotion.tuning's model from command to actual:
    wv (K + Ki / s + f s) / (s^2 + wv s + wv (K + Ki / s)), s = j 2 pi f."""
    s = 2j * math.pi * frequency
    wv, k = velocity_bandwidth, gain + integral_gain / s
    h = wv * (k + feed_forward / 100.0 * s) / (s * s + wv * s + wv * k)
    return 20 * math.log10(abs(h)), math.degrees(cmath.phase(h))


def _update_ms(drive: "Drive", updates: int = 5) -> float:
    """What one update costs on this line: a status read and a move (here to the
    command position the drive already has, which moves nothing)."""
    start = time.monotonic()
    for _ in range(updates):
        drive.move_abs(drive.snapshot().command_pos, 1)
    return (time.monotonic() - start) / updates * 1000


def measure(drive: "Drive", amplitude: int, frequencies: Sequence[float], periods: int = 4,
            max_velocity: int = 1_000_000, max_acceleration: Optional[int] = None) -> Bode:
    """Stepped-sine response of the drive's position loop (see the module).
    ``amplitude`` in counts, ``frequencies`` in Hz, ``periods`` measured per
    frequency after the transient. The sine's peak speed 2 pi f A must stay
    within ``max_velocity`` counts/s, and its peak acceleration (2 pi f)^2 A
    within ``max_acceleration`` counts/s^2 when given: the drive's profile
    cannot follow a sine faster than its acceleration parameter, and the points
    beyond it measure the profile, not the loop."""
    amplitude = checks.integer(amplitude, "amplitude", 1, checks.INT32[1])
    periods = checks.integer(periods, "periods", 1, 1000)
    max_velocity = checks.integer(max_velocity, "max_velocity", 1, checks.UINT32[1])
    freqs = []
    for k, f in enumerate(frequencies):
        if isinstance(f, bool) or not isinstance(f, (int, float)) or not math.isfinite(f) or f <= 0:
            raise ValueError(f"frequencies[{k}] must be a number of Hz above 0, not {f!r}")
        if 2 * math.pi * f * amplitude > max_velocity:
            raise ValueError(f"frequencies[{k}]: {f:g} Hz at amplitude {amplitude} peaks at "
                             f"{2 * math.pi * f * amplitude:.0f} counts/s, above max_velocity {max_velocity}")
        if max_acceleration is not None and (2 * math.pi * f) ** 2 * amplitude > max_acceleration:
            raise ValueError(f"frequencies[{k}]: {f:g} Hz at amplitude {amplitude} accelerates at "
                             f"{(2 * math.pi * f) ** 2 * amplitude:.0f} counts/s^2, above "
                             f"max_acceleration {max_acceleration}")
        freqs.append(float(f))
    if not freqs:
        raise ValueError("frequencies: name at least one")
    update_ms = _update_ms(drive)
    limit = 1000 / update_ms / UPDATES_PER_PERIOD
    too_fast = [f for f in freqs if f > limit]
    if too_fast:
        raise ValueError(f"frequencies {', '.join(f'{f:g}' for f in too_fast)} Hz: the line allows about "
                         f"{limit:.1f} Hz (an update, status read and move, takes {update_ms:.1f} ms; a sine "
                         f"needs {UPDATES_PER_PERIOD} updates a period)")
    centre = drive.snapshot().command_pos
    points = []
    try:
        for f in freqs:
            points.append(_one_frequency(drive, centre, amplitude, f, periods, update_ms / 1000))
    finally:
        getattr(drive, "stop_until_standing", drive.stop)()
    return Bode(points, round(update_ms, 3), amplitude)


def _one_frequency(drive: "Drive", centre: int, amplitude: int, f: float, periods: int,
                   lead: float) -> Point:
    w = 2 * math.pi * f
    skip = max(TRANSIENT_PERIODS / f, 0.1)
    length = skip + periods / f
    times: List[float] = []
    command: List[int] = []
    actual: List[int] = []
    start = time.monotonic()
    last_target, last_update = centre, 0.0
    while True:
        before = time.monotonic() - start
        # Targets one update ahead, by what the updates take now (a busy host slows them).
        lead = 0.8 * lead + 0.2 * max(before - last_update, 1e-4) if last_update else lead
        last_update = before
        snap = drive.snapshot()
        now = (before + time.monotonic() - start) / 2
        if now >= skip:
            times.append(now)
            command.append(snap.command_pos)
            actual.append(snap.actual_pos)
        if now >= length:
            break
        target = round(centre + amplitude * math.sin(w * (now + lead)))
        # The sine's own speed there, or what reaches the target in one update.
        speed = max(1, round(max(abs(target - last_target) / lead,
                                 amplitude * w * abs(math.cos(w * (now + lead))))))
        drive.move_abs(target, speed)
        last_target = target
    # Whole periods only, from the first sample after the transient.
    end = times[0] + math.floor((times[-1] - times[0]) * f) / f
    keep = [i for i, t in enumerate(times) if t <= end + 1e-9]
    return response([times[i] for i in keep], [command[i] for i in keep], [actual[i] for i in keep], f)


def plot(bode: Bode, path=None, model: Optional[Tuple[float, float, float]] = None,
         title: Optional[str] = None):
    """The Bode plot: gain (dB) and phase (degrees) of the measured points over a
    logarithmic frequency axis; with ``model`` = (gain, feed_forward,
    velocity_bandwidth), the model's curve beside them. Written to ``path`` when
    given (PNG or SVG by the suffix); returns the matplotlib Figure."""
    try:
        import matplotlib
        from matplotlib.figure import Figure
    except ImportError as e:
        raise ImportError("zetmotion: plotting needs matplotlib (Debian: apt-get install "
                          "python3-matplotlib; elsewhere pip install matplotlib)") from e
    fig = Figure(figsize=(7, 6), layout="constrained")
    gain_ax, phase_ax = fig.subplots(2, 1, sharex=True)
    f = [p.frequency for p in bode.points]
    gain_ax.semilogx(f, [p.gain_db for p in bode.points], "o", label="measured")
    phase_ax.semilogx(f, [p.phase_deg for p in bode.points], "o", label="measured")
    if model is not None:
        low, high = min(f) / 2, max(f) * 2
        grid = [low * (high / low) ** (i / 199) for i in range(200)]
        curve = [predicted(*model, x) for x in grid]
        label = f"model: gain {model[0]:g}/s, feed-forward {model[1]:g} %, velocity loop {model[2]:g} rad/s"
        gain_ax.semilogx(grid, [c[0] for c in curve], "-", label=label)
        phase_ax.semilogx(grid, [c[1] for c in curve], "-", label=label)
    gain_ax.set_ylabel("gain (dB)")
    phase_ax.set_ylabel("phase (degrees)")
    phase_ax.set_xlabel("frequency (Hz)")
    for ax in (gain_ax, phase_ax):
        ax.grid(True, which="both", alpha=0.3)
        ax.legend(loc="best", fontsize=8)
    fig.suptitle(title or f"Position loop, command to actual: amplitude {bode.amplitude} counts, "
                          f"an update every {bode.update_ms:g} ms", fontsize=9)
    if path is not None:
        with matplotlib.rc_context({"svg.fonttype": "none"}):
            fig.savefig(os.fspath(path), dpi=100)
    return fig
