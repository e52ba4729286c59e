"""A drive's axis as people name it: a name ("X", "table") and a scale (counts per
unit, and the unit's name: "mm", "deg").

    from zetmotion import Axis
    x = Axis("X", 1000, "mm")            # 1000 counts per mm
    x.units(12345)                       # 12.345 (mm)
    x.counts(12.5, "position")           # 12500; 12.3456 is refused: not a whole count

The library and the drives stay in counts: an axis only changes what the faces
show (titles, plots, CSV headers, the server's status) and how a value typed in
units becomes counts. ``Axis()`` is a drive without a name or scale, shown as
"drive 2 on port 1" and in counts, as before axes existed.

The column names of CSV files with units (``header``) are defined here once, for
traces, the scope's export and the dashboard's files.
"""
from __future__ import annotations

import math
import re
from dataclasses import dataclass
from fractions import Fraction
from typing import Optional, Tuple

from . import checks

NAME = re.compile(r"[^\x00-\x1f\x7f,=<>&\"]{1,32}")   # printable, at most 32, no , = < > & "
UNIT = re.compile(r"[^\x00-\x1f\x7f\s,=/()<>&\"]{1,12}")
# A value in units is a whole count when it is this close to one (what a decimal
# typed in units loses in binary floating point).
WHOLE_TOLERANCE = 1e-6
KINDS = ("position", "velocity")   # what a value is: counts, or counts per second


def header(label: str, unit: str) -> str:
    """A CSV column of a value in a unit: "actual position (mm)"."""
    return f"{label} ({unit})"


@dataclass(frozen=True)
class Axis:
    """``name``: what people call the axis (empty: none). ``scale``: counts per
    ``unit`` (None: the axis is shown in counts)."""
    name: str = ""
    scale: Optional[float] = None
    unit: str = ""

    def __post_init__(self):
        if self.name and not NAME.fullmatch(self.name):
            raise ValueError(f"axis name {self.name[:40]!r}: 1 to 32 printable characters, "
                             "without , = < > & or \"")
        if self.scale is None:
            if self.unit:
                raise ValueError(f"axis unit {self.unit!r} needs a scale (counts per {self.unit})")
            return
        if isinstance(self.scale, bool) or not isinstance(self.scale, (int, float)) or \
                not math.isfinite(self.scale) or not 1e-6 <= self.scale <= 1e9:
            raise ValueError(f"axis scale {self.scale!r}: counts per unit, a number from "
                             "0.000001 to 1000000000")
        if not UNIT.fullmatch(self.unit or ""):
            raise ValueError(f"axis unit {self.unit!r}: a name of 1 to 12 characters "
                             "(mm, deg, in), without blanks, , = / < > & \" or brackets")
        object.__setattr__(self, "scale", float(self.scale))

    @property
    def scaled(self) -> bool:
        return self.scale is not None

    def unit_of(self, kind: str = "position") -> str:
        """The unit of a position ("mm", else "counts") or a velocity ("mm/s")."""
        base = self.unit if self.scaled else "counts"
        return base if kind == "position" else f"{base}/s"

    def units(self, counts: float) -> float:
        """counts (or counts/s) in the axis's unit (unchanged without a scale)."""
        if not self.scaled:
            return counts
        return round(counts / self.scale, self.decimals() + 3)

    def decimals(self) -> int:
        """Decimals that show one count (3 for 1000 counts/mm)."""
        return max(0, math.ceil(math.log10(self.scale) - 1e-9)) if self.scaled else 0

    def counts(self, value: float, what: str, bounds: Tuple[int, int] = checks.INT32,
               kind: str = "position") -> int:
        """value in the axis's unit as a whole number of counts within bounds;
        ValueError naming ``what`` when it is no number, not a whole count, or out
        of range (nothing is rounded: a move is sent as typed, or not at all)."""
        unit = self.unit_of(kind)
        if isinstance(value, bool) or not isinstance(value, (int, float)) or \
                not math.isfinite(value):
            raise ValueError(f"{what}: {value!r} is not a number of {unit}")
        exact = value * self.scale if self.scaled else value
        n = round(exact)
        if abs(exact - n) > WHOLE_TOLERANCE * max(1.0, abs(exact)):
            one = f"; 1 count is {1 / self.scale:.{self.decimals() + 1}g} {self.unit}" \
                if self.scaled else ""
            raise ValueError(f"{what}: {value:g} {unit} is {exact:.6g} counts, not a whole "
                             f"count{one}")
        lo, hi = bounds
        if not lo <= n <= hi:
            shown = f"{value:g} {unit} is {n} counts" if self.scaled else f"{n} counts"
            raise ValueError(f"{what}: {shown}, out of range {lo} to {hi} counts")
        return int(n)

    def title(self, port: Optional[int], slave: int) -> str:
        """"X (drive 2 on port 1)", or "drive 2 on port 1" without a name."""
        where = f"drive {slave}" + ("" if port is None else f" on port {port}")
        return f"{self.name} ({where})" if self.name else where

    def to_json(self) -> Optional[dict]:
        """{"name", "unit", "counts_per_unit"} (what it has), None for ``Axis()``."""
        out: dict = {}
        if self.name:
            out["name"] = self.name
        if self.scaled:
            out.update(unit=self.unit, counts_per_unit=self.scale)
        return out or None

    @classmethod
    def from_json(cls, given: Optional[dict]) -> "Axis":
        """The Axis ``to_json`` described (``Axis()`` for None)."""
        given = given or {}
        return cls(given.get("name", ""), given.get("counts_per_unit"), given.get("unit", ""))


NONE = Axis()


def parse_scale(text: str) -> float:
    """"1000", "12.5" or "4096/360" (counts per unit, as a fraction)."""
    try:
        return float(Fraction(text.strip()))
    except (ValueError, ZeroDivisionError):
        raise ValueError(f"scale {text!r}: counts per unit, as 1000, 12.5 or 4096/360") from None


def parse(text: str) -> Axis:
    """"NAME", "NAME,SCALE,UNIT" or ",SCALE,UNIT" (no name): an Axis."""
    parts = [p.strip() for p in text.split(",")]
    if len(parts) == 1:
        return Axis(parts[0])
    if len(parts) != 3:
        raise ValueError(f"{text!r}: NAME, or NAME,COUNTS_PER_UNIT,UNIT (as X,1000,mm)")
    return Axis(parts[0], parse_scale(parts[1]), parts[2])
