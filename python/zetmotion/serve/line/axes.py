"""The server's named axes: `--axis PORT/SLAVE=NAME[,COUNTS_PER_UNIT,UNIT]` gives a
drive a name and a scale (zetmotion.Axis), which every face that shows the drive
to people uses: the page and the scope, the status (JSON API, WebSocket, MQTT:
the values in the unit beside the counts), the description of the ports, the
scope's CSV and the metrics' labels. The commands stay in counts, and so do the
library and the Modbus TCP gateway. A drive without an axis shows as before.
"""

from __future__ import annotations

import argparse

from ... import axis as axes_of
from ...axis import NONE, Axis

# The status's values that are positions (counts) or a velocity (counts/s).
POSITIONS = ("command", "actual", "error")
VELOCITY = "velocity"


def add_arguments(p: argparse.ArgumentParser) -> None:
    p.add_argument("--axis", metavar="PORT/SLAVE=NAME[,COUNTS_PER_UNIT,UNIT]", action="append",
                   type=parse_option, default=[],
                   help="name a drive and give it a scale, e.g. 1/2=X,1000,mm (1000 counts per "
                        "mm) or 1/3=turntable,4096/360,deg; repeat for each drive")


def parse_option(text: str) -> tuple[int, int, Axis]:
    where, sep, axis_text = text.partition("=")
    port, slash, slave = where.partition("/")
    if not sep or not slash or not port.strip().isdigit() or not slave.strip().isdigit():
        raise argparse.ArgumentTypeError(f"{text!r}: PORT/SLAVE=NAME[,COUNTS_PER_UNIT,UNIT], "
                                         "e.g. 1/2=X,1000,mm")
    if not 0 <= int(slave) <= 30:
        raise argparse.ArgumentTypeError(f"{text!r}: slave numbers are 0 to 30")
    try:
        return int(port), int(slave), axes_of.parse(axis_text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(f"{text!r}: {error}") from None


def assign(bus, given: list[tuple[int, int, Axis]]) -> str | None:
    """Gives each line its drives' axes; what is wrong (a port not served, a drive
    named twice), or None."""
    seen = set()
    for port, slave, axis in given:
        if port not in bus.lines:
            return f"--axis {port}/{slave}: port {port} is not served here (ports: " \
                   f"{', '.join(map(str, bus.lines))})"
        if (port, slave) in seen:
            return f"--axis {port}/{slave}: given twice"
        seen.add((port, slave))
        bus.lines[port].axes[slave] = axis
    return None


def describe(axes: dict[int, Axis]) -> list[dict]:
    """The axes of a line's drives, for its description: [{"slave", "name", "unit",
    "counts_per_unit"}] (what each has)."""
    return [{"slave": slave, **axis.to_json()} for slave, axis in sorted(axes.items())
            if axis.to_json()]


def status_fields(axis: Axis | None, status: dict) -> dict:
    """What a drive's status carries of its axis: "name", and with a scale "unit",
    "counts_per_unit" and (when the drive answered) "in_units", the positions and
    the velocity (unit/s) in the unit. Nothing for a drive without an axis."""
    axis = axis or NONE
    out = axis.to_json() or {}
    if axis.scaled and status.get("ok"):
        out["in_units"] = {k: axis.units(status[k]) for k in (*POSITIONS, VELOCITY)}
    return out


def metric_labels(axis: Axis | None) -> list[str]:
    """The axis's labels of a drive's metrics: its name ("" without one), unit and
    counts per unit ("counts" and "1" without a scale)."""
    axis = axis or NONE
    return [axis.name, axis.unit_of("position"), f"{axis.scale:g}" if axis.scaled else "1"]
