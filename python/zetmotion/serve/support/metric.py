"""A figure a part of the server reports of itself, for /metrics (faces/metrics.py)."""

from __future__ import annotations

from dataclasses import dataclass, field


@dataclass
class Metric:
    """One figure of a face: a gauge (a level now) or a counter (a count since the start),
    with one value per set of labels."""
    name: str
    kind: str     # "gauge" or "counter"
    help: str
    labels: tuple[str, ...] = ()
    values: list[tuple[tuple[str, ...], float]] = field(default_factory=list)

    @staticmethod
    def one(name: str, kind: str, help: str, value: float) -> "Metric":
        return Metric(name, kind, help, (), [((), value)])

    @staticmethod
    def by(name: str, kind: str, help: str, label: str, values: dict) -> "Metric":
        return Metric(name, kind, help, (label,), [((k,), v) for k, v in values.items()])
