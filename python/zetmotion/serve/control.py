"""The server's rules for motion, one set for every client (page, script, and any
gateway the server runs): confirmed stops, the emergency-stop latch, one operator
per drive, and the log of what happened.

- A stop is confirmed: after it is sent, the drive's status is read; while the
  drive shows it did not take the stop (still busy under its command and not
  slowing down) the stop is sent again, until the drive stands or it has not
  answered for LOST_AFTER_S (the port is then declared lost for this stop). A
  drive that decelerates has taken the stop: it is watched, not sent more
  stops, while it slows down. The outcome goes to every page.
- An emergency stop latches the drives it was sent to: motion commands from
  every client are refused until someone resets the latch.
- A drive has one operator for motion at a time: starting a jog or a move takes
  the drive's claim; it ends on release, after CLAIM_IDLE_S without motion, or
  when the page that holds it goes away. Others cannot start motion meanwhile.
  Stops and emergency stops are always allowed, from everyone.

Every client goes through the same calls, with a Who naming it:
stop(port, slave, who, reason, emergency=False) and stop_all(who, reason, emergency)
for stops (their outcome as a dict per drive), motion(port, slave, who, work) for a
motion command (work(drive) runs on the port's worker once the rules allow it),
reset_latch(who) and release(key, who). The application keeps its Control as
app["control"].
"""

from __future__ import annotations

import asyncio
import collections
import hashlib
import re
import time
from dataclasses import dataclass
from typing import Any, Callable

from . import adapter as ops
from .bus import Bus, Line
from .inputs import whole
from .replies import ApiError
from .worker import Busy, Cancelled, Urgency
from ..errors import TransportError
from ..status import BUSY

LOST_AFTER_S = 3.0          # a drive silent this long during a stop: the port is lost
KEEPS_MOVING_S = 3.0        # a drive that answers but keeps moving this long: the stop failed
DECELERATION_WATCH_S = 30.0  # how long a decelerating drive is followed until it stands
RETRY_PAUSE_S = 0.01        # between two reads of a stop's confirmation
SLOWING_PAUSE_S = 0.5       # a decelerating drive not slower for this long gets the stop again
CLAIM_IDLE_S = 10.0         # a claim ends after this long without motion
EVENTS_KEPT = 500

CLIENT_ID = re.compile(r"[A-Za-z0-9_.:-]{6,80}")


@dataclass(frozen=True)
class Who:
    """A client: id is its private identity (a page's or a script's), label what others see."""
    id: str
    label: str

    @property
    def public(self) -> str:
        """What other clients may see of the id (a page knows its own from the hello)."""
        return hashlib.sha256(self.id.encode()).hexdigest()[:12]

    @staticmethod
    def of(client_id: str | None, name: str | None, fallback_id: str, fallback_label: str) -> "Who":
        if client_id is None:
            return Who(fallback_id, fallback_label)
        if not CLIENT_ID.fullmatch(client_id):
            raise ApiError(400, "the client id must be 6 to 80 letters, digits or _.:-")
        label = (name or "").strip()
        if not label or len(label) > 60 or not label.isprintable():
            label = f"client {client_id[:6]}"
        return Who(client_id, label)


SERVER = Who("server", "the server")


def stop_failures(outcomes: list[dict]) -> str | None:
    """The failed stops among outcomes, named for a reply; None when every drive took its stop."""
    failed = [o for o in outcomes if not o["ok"]]
    if not failed:
        return None
    return "; ".join(f"drive {o['slave']} on port {o['port']}: {o['kind']} failed: {o['message']}"
                     for o in failed)


@dataclass
class Claim:
    who: Who
    since: float        # wall clock, for people
    active: float       # monotonic: last motion command or last status seen busy
    jog: bool = False   # held by a jog: released with it, or idle like any other


class Control:
    def __init__(self, bus: Bus) -> None:
        self.bus = bus
        self.latched: dict[tuple[int, int], dict] = {}
        self.claims: dict[tuple[int, int], Claim] = {}
        self.events: collections.deque = collections.deque(maxlen=EVENTS_KEPT)
        self._listeners: list[Callable[[dict], None]] = []
        self._serial = 0
        self.exit_stops: list[dict] = []   # the outcome of the stops on exit

    # ------------------------------------------------------------ events
    def listen(self, listener: Callable[[dict], None]) -> None:
        """listener(event) for every event (on the event loop; it must not block)."""
        self._listeners.append(listener)

    def emit(self, event: str, keep: bool = True, **details: Any) -> dict:
        """An event to every listener; kept in the log unless keep is False (progress)."""
        self._serial += 1
        message = {"type": "event", "event": event, "id": self._serial,
                   "time": round(time.time(), 3), **details}
        if keep:
            self.events.append(message)
        for listener in list(self._listeners):
            listener(message)
        return message

    # ------------------------------------------------------------ state of a drive
    def state(self, key: tuple[int, int]) -> dict:
        """What every page shows beside a drive's status: the latch and who holds it."""
        self._expire(key)
        claim = self.claims.get(key)
        latch = self.latched.get(key)
        return {"latched": latch is not None,
                "latch": latch,
                "claim": None if claim is None else {"by": claim.who.label, "id": claim.who.public,
                                                     "since": claim.since, "jog": claim.jog}}

    def seen(self, key: tuple[int, int], busy: bool) -> None:
        """A status read: a drive still moving keeps its claim alive."""
        claim = self.claims.get(key)
        if claim is not None and busy:
            claim.active = time.monotonic()

    # ------------------------------------------------------------ claims and the latch
    def check_motion(self, key: tuple[int, int], who: Who) -> None:
        """Refuses motion (409) while the drive is latched or held by another client."""
        latch = self.latched.get(key)
        if latch is not None:
            raise ApiError(409, f"drive {key[1]} on port {key[0]}: emergency stop latched (by "
                                f"{latch['by']}): reset it first (the Reset E-STOP button, or "
                                f"POST /api/v1/emergency-stop/reset)")
        self._expire(key)
        claim = self.claims.get(key)
        if claim is not None and claim.who.id != who.id:
            raise ApiError(409, f"drive {key[1]} on port {key[0]} is held by {claim.who.label}: "
                                f"motion is refused until they release it (stop is always allowed)")

    def take(self, key: tuple[int, int], who: Who, jog: bool = False) -> None:
        """Checks, then takes (or keeps) the drive's claim for who."""
        self.check_motion(key, who)
        claim = self.claims.get(key)
        now = time.monotonic()
        if claim is None:
            self.claims[key] = Claim(who, round(time.time(), 3), now, jog)
            self.emit("claim", port=key[0], slave=key[1], by=who.label, holder=who.public)
        else:
            claim.active, claim.jog = now, jog

    def keep(self, key: tuple[int, int], who: Who) -> None:
        claim = self.claims.get(key)
        if claim is not None and claim.who.id == who.id:
            claim.active = time.monotonic()

    def release(self, key: tuple[int, int], who: Who, why: str = "released") -> bool:
        claim = self.claims.get(key)
        if claim is None or claim.who.id != who.id:
            return False
        del self.claims[key]
        self.emit("claim-ended", port=key[0], slave=key[1], by=who.label, why=why)
        return True

    def release_all(self, who: Who, why: str) -> None:
        for key in [k for k, c in self.claims.items() if c.who.id == who.id]:
            self.release(key, who, why)

    def expire_all(self) -> None:
        for key in list(self.claims):
            self._expire(key)

    def _expire(self, key: tuple[int, int]) -> None:
        claim = self.claims.get(key)
        if claim is not None and time.monotonic() - claim.active > CLAIM_IDLE_S:
            self.release(key, claim.who, f"idle for {CLAIM_IDLE_S:g} s")

    def reset_latch(self, who: Who, keys: list[tuple[int, int]] | None = None) -> list[list[int]]:
        """Ends the emergency-stop latch of the given drives (all when None)."""
        reset = [k for k in (self.latched if keys is None else keys) if k in self.latched]
        for key in reset:
            del self.latched[key]
        if reset:
            self.emit("latch-reset", by=who.label, drives=[list(k) for k in sorted(reset)])
        return [list(k) for k in sorted(reset)]

    # ------------------------------------------------------------ motion
    def submit_motion(self, line: Line, slave: int, who: Who, work: Callable[[Any], Any],
                      note: str | None = None, jog: bool = False, take: bool = True):
        """Checks and claims (take: False only checks), then queues work(drive) as motion;
        the worker's future."""
        key = (line.number, slave)
        if take:
            self.take(key, who, jog)
        else:
            self.check_motion(key, who)
        drive = line.drives[slave]
        return line.worker.submit(lambda: ops.logged(line.number, note, work, drive),
                                  Urgency.COMMAND, key, motion=True, owner=who.id)

    async def motion(self, port: int | str, slave: int | str, who: Who,
                     work: Callable[[Any], Any], note: str | None = None, take: bool = True) -> Any:
        """Runs a motion command for who: refused (409) while latched or held by another.
        A move takes the drive's claim; take=False (servo, alarm reset) only checks it."""
        line, _ = self.bus.drive(port, slave)
        future = self.submit_motion(line, whole(slave), who, work, note, take=take)
        try:
            return await asyncio.wrap_future(future)
        except Busy as error:
            raise ApiError(429, str(error)) from None

    # ------------------------------------------------------------ stops
    async def stop(self, port: int | str, slave: int | str, who: Who, reason: str = "stop",
                   emergency: bool = False) -> dict:
        """A confirmed stop (or emergency stop, which also latches) of one drive."""
        line, _ = self.bus.drive(port, slave)
        slave = whole(slave)
        if emergency:
            self._latch([(line.number, slave)], who)
        return await self._confirmed(line, slave, who, reason, emergency,
                                     lambda k: k == (line.number, slave))

    async def stop_all(self, who: Who, reason: str = "stop of every drive",
                       emergency: bool = False) -> list[dict]:
        """Every drive at once: each port's worker takes the stops ahead of its queue."""
        drives = [(line, slave) for line, slave, _ in self.bus.each_drive()]
        if emergency:
            self._latch([(line.number, slave) for line, slave in drives], who)

        def cancel(line: Line, slave: int):
            if emergency:   # everything queued on the port
                return lambda k: k[0] == line.number
            return lambda k: k == (line.number, slave)

        return list(await asyncio.gather(
            *(self._confirmed(line, slave, who, reason, emergency, cancel(line, slave))
              for line, slave in drives)))

    def _latch(self, keys: list[tuple[int, int]], who: Who) -> None:
        since = round(time.time(), 3)
        for key in keys:
            self.latched[key] = {"by": who.label, "since": since}
        self.emit("latched", by=who.label, drives=[list(k) for k in keys])

    async def _confirmed(self, line: Line, slave: int, who: Who, reason: str, emergency: bool,
                         cancel: Callable[[Any], bool]) -> dict:
        """Sends the stop until the drive's status shows it taken; the outcome, also as an event."""
        key = (line.number, slave)
        drive = line.drives[slave]
        kind = "emergency stop" if emergency else "stop"
        send = drive.emergency_stop if emergency else drive.stop
        note = f"server: {kind} ({reason}, by {who.label})"
        started = time.monotonic()
        last_answer = started
        last_progress = started    # the last read that showed the drive slowing down (or the start)
        reference: int | None = None   # |velocity| at the first read after the latest send
        lowest = 0
        sent = 0
        must_send = True
        problem = ""
        outcome = "failed"
        while True:
            if must_send:
                must_send, reference = False, None
                sent += 1
                try:
                    await line.run(lambda: ops.logged(line.number, note,
                                                      lambda d: _reaching(d, send), drive),
                                   Urgency.URGENT, key, cancel)
                except Cancelled as error:   # the worker is closed: nothing more can be sent
                    problem = str(error)
                    break
                except Exception as error:   # not sent, lost, or refused: the read tells
                    problem = f"{kind} not acknowledged: {error}"
            try:
                s = await line.run(lambda: _reaching(drive, drive.snapshot), Urgency.URGENT, key)
            except Cancelled as error:
                problem = str(error)
                break
            except Exception as error:
                problem = f"no status: {error}"
                if time.monotonic() - last_answer > LOST_AFTER_S:
                    problem = (f"port {line.number} lost: drive {slave} has not answered for "
                               f"{LOST_AFTER_S:g} s ({error})")
                    break
                must_send = True
                await asyncio.sleep(RETRY_PAUSE_S)
                continue
            now = time.monotonic()
            last_answer = now
            if not s.status & BUSY:
                outcome = "standing"
                break
            speed = abs(s.velocity)
            if reference is None:
                # Still busy: a drive that took the stop is slower at the next read.
                reference = lowest = speed
            elif speed < lowest:
                lowest, last_progress = speed, now     # decelerating: taken, no more stops
                if now - started > DECELERATION_WATCH_S:
                    outcome = "decelerating"
                    break
            elif lowest >= reference or now - last_progress > SLOWING_PAUSE_S:
                must_send = True                      # not slowing down: not taken
            if now - last_progress > KEEPS_MOVING_S:
                problem = (f"drive {slave} answers but keeps moving at {s.velocity} counts/s "
                           f"after {sent} {kind}(s)")
                break
            await asyncio.sleep(RETRY_PAUSE_S)
        result = {"port": line.number, "slave": slave, "ok": outcome != "failed",
                  "outcome": outcome, "kind": kind, "reason": reason, "by": who.label,
                  "sent": sent, "ms": round(1000 * (time.monotonic() - started))}
        if outcome == "failed":
            result["message"] = problem
        self.emit("stop", **result)
        return result

    async def shutdown(self) -> list[dict]:
        """On exit: a confirmed stop of every drive, so nothing the server moved keeps moving."""
        for claim_key in list(self.claims):
            claim = self.claims[claim_key]
            self.release(claim_key, claim.who, "the server is shutting down")
        self.exit_stops = await self.stop_all(SERVER, reason="the server is shutting down")
        return self.exit_stops


def _reaching(drive, call: Callable[[], Any]) -> Any:
    """call(); after a transport failure the drive is attached again (that reopens a
    channel the failure closed), so the next try can reach it."""
    try:
        return call()
    except TransportError:
        ops.attach_again(drive)
        raise
