"""Drive actions for the server's clients that are not HTTP requests (MQTT, the Modbus TCP gateway).

Each one runs on the drive's port worker exactly as the JSON API's handler for the
same action does: stops and emergency stops as URGENT (a stop drops the commands
queued for its drive, an emergency stop those queued on its port), everything
else as a COMMAND in arrival order, and a line in the port log saying who asked.
So the rules the server applies to its commands apply to these clients too.
Arguments are checked by the caller before it calls here: nothing reaches the
line from a request that does not fit.
"""

from __future__ import annotations

from typing import Any, Callable

from . import adapter as ops
from .bus import Bus
from .worker import Urgency


async def on_drive(bus: Bus, port: int, slave: int, work: Callable[[Any], Any], note: str | None,
                   urgency: Urgency = Urgency.COMMAND, cancel: str | None = None) -> Any:
    """work(drive) on the drive's port; cancel "drive" or "port" drops queued commands first."""
    line, drive = bus.drive(port, slave)
    key = (line.number, int(slave))
    drop = {"drive": lambda k: k == key, "port": lambda k: True, None: None}[cancel]
    return await line.run(lambda: ops.logged(line.number, note, work, drive), urgency, key, drop)


async def stop(bus: Bus, port: int, slave: int, who: str) -> None:
    await on_drive(bus, port, slave, lambda d: d.stop(), f"{who}: stop", Urgency.URGENT, "drive")


async def emergency_stop(bus: Bus, port: int, slave: int, who: str) -> None:
    await on_drive(bus, port, slave, lambda d: d.emergency_stop(), f"{who}: emergency stop",
                   Urgency.URGENT, "port")


async def servo(bus: Bus, port: int, slave: int, on: bool, who: str) -> None:
    await on_drive(bus, port, slave, lambda d: d.servo(on), f"{who}: servo {'on' if on else 'off'}")


async def alarm_reset(bus: Bus, port: int, slave: int, who: str) -> None:
    await on_drive(bus, port, slave, lambda d: d.reset_alarm(), f"{who}: alarm reset")


MOVES = {
    "abs": lambda d, a: d.move_abs(a["position"], a["velocity"]),
    "inc": lambda d, a: d.move_inc(a["position"], a["velocity"]),
    "vel": lambda d, a: d.move_velocity(a["velocity"], a["direction"]),
    "limit": lambda d, a: d.move_to_limit(a["velocity"], a["direction"]),
    "home": lambda d, a: d.home(),
}


async def move(bus: Bus, port: int, slave: int, kind: str, args: dict, who: str) -> None:
    """kind is a key of MOVES; args holds its checked position, velocity and direction."""
    work = MOVES[kind]
    await on_drive(bus, port, slave, lambda d: work(d, args), f"{who}: move {kind} {args}")


async def get_parameter(bus: Bus, port: int, slave: int, number: int, who: str) -> int:
    return await on_drive(bus, port, slave, lambda d: d.get_param(number), None)


async def set_parameter(bus: Bus, port: int, slave: int, number: int, value: int, who: str) -> None:
    await on_drive(bus, port, slave, lambda d: d.set_param(number, value),
                   f"{who}: parameter {number} = {value}")


async def save_parameters(bus: Bus, port: int, slave: int, who: str) -> None:
    await on_drive(bus, port, slave, lambda d: d.save_params(), f"{who}: parameters saved to ROM")


async def set_output(bus: Bus, port: int, slave: int, index: int, value: int, who: str) -> None:
    await on_drive(bus, port, slave, lambda d: d.set_output(index, value),
                   f"{who}: output {index} = {value}")

