"""The clock a drive's waits, traces and sweeps run on: the monotonic clock, or
the simulated time of a ``SimulatedBus(sim_time=True)``, whose ports carry a
clock (``port.clock``) whose ``sleep`` advances the bus."""
from __future__ import annotations

import time
from typing import Any


class RealTime:
    """The monotonic clock; sleeping is waiting."""
    simulated = False

    @staticmethod
    def now() -> float:
        return time.monotonic()

    @staticmethod
    def sleep(seconds: float) -> None:
        time.sleep(seconds)


def of(drive: Any):
    """The clock of ``drive``'s port: simulated time when the port has one, else real time."""
    return getattr(getattr(drive, "port", None), "clock", None) or RealTime
