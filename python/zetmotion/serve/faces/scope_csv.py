"""The columns of a scope capture in its CSV: the time, each channel as captured
(counts, counts/s, bits) and, for a drive with a scale (serve/line/axes.py), each
position and velocity again in the unit; the names as zetmotion.axis.header
makes them, "actual position (mm)"."""

from __future__ import annotations

from ...axis import Axis, header

# A channel's unit as captured, and the kind of value it is.
KIND_OF = {"counts": "position", "counts/s": "velocity"}


def axis_of(capture: dict) -> Axis | None:
    """The capture's axis, from its JSON ({"name", "unit", "counts_per_unit"}), or None."""
    return Axis.from_json(capture["axis"]) if capture.get("axis") else None


def axis_text(capture: dict) -> str:
    """" of X (1000 counts per mm)" for the capture's comment line; "" without an axis."""
    axis = axis_of(capture)
    if axis is None:
        return ""
    scale = f" ({axis.scale:g} counts per {axis.unit})" if axis.scaled else ""
    return f" of {axis.name or 'the drive'}{scale}"


class Columns:
    """One capture's columns, with a suffix on each name (" #3" beside others)."""

    def __init__(self, capture: dict, suffix: str = "") -> None:
        self.capture, self.suffix = capture, suffix
        axis = axis_of(capture)
        self.axis = axis if axis is not None and axis.scaled else None
        self.scaled = [ch for ch in capture["channels"]
                       if self.axis is not None and ch["unit"] in KIND_OF]

    def header(self) -> list[str]:
        names = [header("time", "s")] + [header(ch["label"], ch["unit"])
                                         for ch in self.capture["channels"]]
        names += [header(ch["label"], self.axis.unit_of(KIND_OF[ch["unit"]])) for ch in self.scaled]
        return [name + self.suffix for name in names]

    def row(self, i: int) -> list[str]:
        c = self.capture
        if i >= len(c["times"]):
            return [""] * (1 + len(c["channels"]) + len(self.scaled))
        return [f"{c['times'][i]:.6f}"] + [str(ch["values"][i]) for ch in c["channels"]] + \
            [str(self.axis.units(ch["values"][i])) for ch in self.scaled]
