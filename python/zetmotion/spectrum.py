"""The amplitude spectrum of a sampled signal (a capture's following error or
velocity): which frequencies a loop rings or hunts at.

    s = spectrum(times, values)
    s.peak_frequency, s.peak_amplitude      # Hz, the signal's unit
    zip(s.frequencies, s.amplitudes)

Samples taken over a serial line are not evenly spaced, so the signal is first
put on an even grid by linear interpolation: N points (the next power of two at
or above the number of samples) from the first sample's time to the last's.
Its mean is taken off, a Hann window applied, and the amplitudes scaled so that
a sine of amplitude A centred on a frequency bin reads A (between two bins the
window's scalloping loses at most 15 %). The bins lie 1 / (N * step) apart, up
to half the samples' own mean rate (the grid's finer step shows nothing the
samples did not hold). Interpolation damps what comes close to the sampling
rate (a sine of frequency f by about sinc^2(f * period)): read the spectrum up
to a fifth of the sampling rate or so.

The transform is numpy's where numpy is installed, else a radix-2 FFT of this
module's own; both compute the same numbers.
"""
from __future__ import annotations

import cmath
import dataclasses
import math
from typing import List, Optional, Sequence


@dataclasses.dataclass(frozen=True)
class Spectrum:
    frequencies: List[float]   # Hz, from 0 up to half the samples' mean rate
    amplitudes: List[float]    # peak amplitude of a sine at each frequency
    step: float                # s, the even grid's sample spacing
    points: int                # N, the grid's length
    peak_frequency: Optional[float]
    peak_amplitude: Optional[float]

    @property
    def resolution(self) -> float:
        """Hz between two bins."""
        return 1.0 / (self.points * self.step)

    def to_json(self) -> dict:
        return {**dataclasses.asdict(self), "resolution": self.resolution}


def _grid(times: Sequence[float], values: Sequence[float], n: int) -> tuple[list[float], float]:
    t0, t1 = times[0], times[-1]
    step = (t1 - t0) / (n - 1)
    out, j = [], 0
    for k in range(n):
        t = t0 + k * step
        while j < len(times) - 2 and times[j + 1] < t:
            j += 1
        a, b = times[j], times[j + 1]
        f = 0.0 if b == a else min(1.0, max(0.0, (t - a) / (b - a)))
        out.append(values[j] + (values[j + 1] - values[j]) * f)
    return out, step


def fft(x: Sequence[complex]) -> List[complex]:
    """The discrete Fourier transform of a sequence whose length is a power of
    two (iterative radix-2)."""
    n = len(x)
    if n & (n - 1):
        raise ValueError(f"fft: the length must be a power of two, not {n}")
    a = list(map(complex, x))
    j = 0
    for i in range(1, n):  # bit-reversed order
        bit = n >> 1
        while j & bit:
            j ^= bit
            bit >>= 1
        j |= bit
        if i < j:
            a[i], a[j] = a[j], a[i]
    size = 2
    while size <= n:
        w_step = cmath.exp(-2j * math.pi / size)
        half = size // 2
        twiddles = [w_step ** k for k in range(half)]
        for start in range(0, n, size):
            for k in range(half):
                u, v = a[start + k], a[start + k + half] * twiddles[k]
                a[start + k], a[start + k + half] = u + v, u - v
        size *= 2
    return a


def _magnitudes(x: List[float]) -> List[float]:
    """|X_k| for k = 0 .. N/2 of a real sequence."""
    try:
        import numpy
    except ImportError:
        return [abs(c) for c in fft(x)[:len(x) // 2 + 1]]
    return [float(v) for v in numpy.abs(numpy.fft.rfft(numpy.asarray(x, dtype=float)))]


def spectrum(times: Sequence[float], values: Sequence[float]) -> Spectrum:
    """The amplitude spectrum of values sampled at times (seconds, ascending)."""
    n = min(len(times), len(values))
    if n < 4 or times[n - 1] <= times[0]:
        raise ValueError("spectrum: at least 4 samples over a time span above 0")
    points = 1 << (n - 1).bit_length()
    grid, step = _grid(times[:n], values[:n], points)
    mean = sum(grid) / points
    window = [0.5 - 0.5 * math.cos(2 * math.pi * k / points) for k in range(points)]
    gain = sum(window)
    mags = _magnitudes([(v - mean) * w for v, w in zip(grid, window)])
    amplitudes = [m * (1 if k in (0, points // 2) else 2) / gain for k, m in enumerate(mags)]
    # Up to half the samples' own mean rate: the grid's finer step adds nothing above it.
    nyquist = 0.5 * (n - 1) / (times[n - 1] - times[0])
    keep = max(2, sum(1 for k in range(len(amplitudes)) if k / (points * step) <= nyquist * (1 + 1e-9)))
    amplitudes = amplitudes[:keep]
    frequencies = [k / (points * step) for k in range(keep)]
    peak = max(range(1, len(amplitudes)), key=lambda k: amplitudes[k]) if len(amplitudes) > 1 else None
    return Spectrum(frequencies, amplitudes, step, points,
                    None if peak is None else frequencies[peak],
                    None if peak is None else amplitudes[peak])
