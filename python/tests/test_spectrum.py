"""The amplitude spectrum against sines of known frequency and amplitude."""
import math
import random

import pytest

from zetmotion import spectrum as sp
from zetmotion.trace import Trace


def sine(n, dt, f, amplitude, jitter=0.0, offset=0.0, seed=1):
    rnd = random.Random(seed)
    times = [k * dt + (rnd.uniform(-jitter, jitter) if 0 < k < n - 1 else 0) for k in range(n)]
    return times, [offset + amplitude * math.sin(2 * math.pi * f * t) for t in times]


def test_a_sine_on_a_bin_reads_its_amplitude_and_frequency():
    n, dt = 1024, 0.001
    step = (n - 1) * dt / (n - 1)
    f = 40 / (n * step)                       # exactly on bin 40
    s = sp.spectrum(*sine(n, dt, f, 50.0, offset=1234))
    assert s.points == n and s.resolution == pytest.approx(1 / (n * dt))
    assert s.peak_frequency == pytest.approx(f) and s.peak_amplitude == pytest.approx(50.0, rel=1e-3)
    assert s.frequencies[-1] == pytest.approx(0.5 / dt)
    assert s.amplitudes[0] == pytest.approx(0, abs=1e-6)   # the mean (offset) is taken off


def test_uneven_samples_and_two_tones():
    """Times jittered by a fifth of the period (as over a serial line), two sines far apart."""
    n, dt = 700, 0.005
    times, a = sine(n, dt, 12.0, 30.0, jitter=0.001)
    b = [10.0 * math.sin(2 * math.pi * 31.0 * t) for t in times]
    s = sp.spectrum(times, [x + y for x, y in zip(a, b)])
    assert s.points == 1024 and 100 - s.resolution < s.frequencies[-1] <= 100   # half of 200 Hz
    assert s.peak_frequency == pytest.approx(12.0, abs=s.resolution)
    assert s.peak_amplitude == pytest.approx(30.0, rel=0.16)     # within the window's scalloping
    near = max((amp, f) for f, amp in zip(s.frequencies, s.amplitudes) if 25 < f < 40)
    # Interpolating between samples 5 ms apart damps 31 Hz by about sinc^2(31 * 0.005).
    assert near[1] == pytest.approx(31.0, abs=s.resolution) and near[0] == pytest.approx(10.0, rel=0.2)


def test_the_own_fft_is_the_discrete_fourier_transform():
    rnd = random.Random(7)
    x = [complex(rnd.uniform(-1, 1), rnd.uniform(-1, 1)) for _ in range(64)]
    direct = [sum(v * complex(math.cos(-2 * math.pi * k * j / 64), math.sin(-2 * math.pi * k * j / 64))
                  for j, v in enumerate(x)) for k in range(64)]
    assert all(abs(a - b) < 1e-9 for a, b in zip(sp.fft(x), direct))
    with pytest.raises(ValueError, match="power of two"):
        sp.fft([1, 2, 3])


def test_without_numpy_the_same_spectrum(monkeypatch):
    pytest.importorskip("numpy")
    times, values = sine(300, 0.002, 23.0, 7.0, jitter=0.0004)
    with_numpy = sp.spectrum(times, values)
    import builtins
    real_import = builtins.__import__
    monkeypatch.setattr(builtins, "__import__", lambda name, *a, **k: (_ for _ in ()).throw(ImportError(name))
                        if name == "numpy" else real_import(name, *a, **k))
    without = sp.spectrum(times, values)
    assert without.frequencies == with_numpy.frequencies
    assert all(abs(a - b) < 1e-9 for a, b in zip(without.amplitudes, with_numpy.amplitudes))


def test_a_trace_gives_the_spectrum_of_its_following_error():
    times, err = sine(512, 0.002, 20.0, 15.0)
    trace = Trace(signals=("command_pos", "actual_pos"), times=times,
                  samples={"command_pos": [1000 + round(e) for e in err], "actual_pos": [1000] * 512})
    s = trace.spectrum()
    assert s.peak_frequency == pytest.approx(20.0, abs=s.resolution) and s.peak_amplitude > 12
    with pytest.raises(ValueError, match="no signal 'velocity'"):
        trace.spectrum("velocity")
    with pytest.raises(ValueError, match="at least 4"):
        sp.spectrum([0, 1], [0, 1])
