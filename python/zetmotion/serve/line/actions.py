"""Drive actions for the server's clients that are not HTTP requests (MQTT, the Modbus TCP gateway).

Each client gets an Actions bound to its own identity (a control.Who), and every
action goes through the server's rules exactly as the JSON API's handler for the
same action does (control.Control):

- stop and emergency stop are confirmed (sent again until the drive is seen
  standing) and answer each drive's outcome; an emergency stop latches;
- a move or home takes the drive's claim for this client; servo on or off only
  checks it; both are refused (ApiError 409) while the drive is latched or held
  by another client, and nothing is sent;
- everything else is a command in arrival order, bounded per client.

Every action leaves a line in the port log saying who asked. Arguments are
checked by the caller before it calls here: nothing reaches the line from a
request that does not fit.
"""

from __future__ import annotations

from typing import Any, Callable

from . import adapter as ops
from .control import Control, Who
from ..support.inputs import whole
from .worker import Urgency

MOVES = {
    "abs": lambda d, a: d.move_abs(a["position"], a["velocity"]),
    "inc": lambda d, a: d.move_inc(a["position"], a["velocity"]),
    "vel": lambda d, a: d.move_velocity(a["velocity"], a["direction"]),
    "limit": lambda d, a: d.move_to_limit(a["velocity"], a["direction"]),
    "home": lambda d, a: d.home(),
}


class Actions:
    def __init__(self, control: Control, who: Who) -> None:
        self.control = control
        self.bus = control.bus
        self.who = who

    def _note(self, what: str) -> str:
        return f"{self.who.label}: {what}"

    # ------------------------------------------------------------ stops (always allowed)
    async def stop(self, port: int, slave: int, emergency: bool = False) -> dict:
        """A confirmed stop (or emergency stop, which latches) of one drive: its outcome."""
        kind = "emergency stop" if emergency else "stop"
        return await self.control.stop(port, slave, self.who, f"{kind} by {self.who.label}",
                                       emergency)

    async def stop_all(self, emergency: bool = False) -> list[dict]:
        """Every drive of every port at once: each drive's outcome."""
        kind = "emergency stop" if emergency else "stop"
        return await self.control.stop_all(self.who, f"{kind} of every drive by {self.who.label}",
                                           emergency)

    def reset_latch(self, keys: list[tuple[int, int]] | None = None) -> list[list[int]]:
        return self.control.reset_latch(self.who, keys)

    def release(self, port: int, slave: int) -> bool:
        line, _ = self.bus.drive(port, slave)
        return self.control.release((line.number, whole(slave)), self.who)

    # ------------------------------------------------------------ motion (the rules decide)
    async def motion(self, port: int, slave: int, work: Callable[[Any], Any], what: str,
                     take: bool = True) -> Any:
        """work(drive) as motion: take=True claims the drive (a move), False only checks (servo)."""
        return await self.control.motion(port, slave, self.who, work, self._note(what), take)

    async def move(self, port: int, slave: int, kind: str, args: dict) -> None:
        """kind is a key of MOVES; args holds its checked position, velocity and direction."""
        work = MOVES[kind]
        await self.motion(port, slave, lambda d: work(d, args), f"move {kind} {args}")

    async def servo(self, port: int, slave: int, on: bool) -> None:
        await self.motion(port, slave, lambda d: ops.servo(d, on),
                          f"servo {'on' if on else 'off'}", take=False)

    # ------------------------------------------------------------ commands
    async def command(self, port: int, slave: int, work: Callable[[Any], Any],
                      what: str | None) -> Any:
        """work(drive) as a command of this client (reads pass what=None: no log line)."""
        line, drive = self.bus.drive(port, slave)
        note = None if what is None else self._note(what)
        return await line.run(lambda: ops.logged(line.number, note, work, drive),
                              Urgency.COMMAND, (line.number, whole(slave)), owner=self.who.id)

    async def alarm_reset(self, port: int, slave: int) -> None:
        await self.command(port, slave, lambda d: d.reset_alarm(), "alarm reset")

    async def get_parameter(self, port: int, slave: int, number: int) -> int:
        return await self.command(port, slave, lambda d: d.get_param(number), None)

    async def set_parameter(self, port: int, slave: int, number: int, value: int) -> None:
        await self.command(port, slave, lambda d: d.set_param(number, value),
                           f"parameter {number} = {value}")

    async def save_parameters(self, port: int, slave: int) -> None:
        await self.command(port, slave, lambda d: d.save_params(), "parameters saved to ROM")
