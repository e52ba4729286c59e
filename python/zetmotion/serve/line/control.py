"""The server's rules for motion, one set for every client (page, script, and any
gateway the server runs): confirmed stops, the emergency-stop latch, one operator
per drive, and the log of what happened.

- A stop is confirmed: after it is sent, the drive's status is read; while the
  drive shows it did not take the stop (still busy under its command and not
  slowing down) the stop is sent again, until the drive stands or it has not
  answered for LOST_AFTER_S (the port is then declared lost for this stop). A
  drive that decelerates has taken the stop: it is watched, not sent more
  stops, while it slows down. The outcome goes to every page.
- A stop that failed (the drive silent, the line lost or reopened onto other
  drives, the stop refused) is not forgotten: the drive stays on the list of
  pending stops, shown with its status on every page, and motion is refused for
  it. The stop is sent again as soon as the drive answers (the live view seeing
  it, or a try every PENDING_RETRY_S), and confirmed as any stop, until the
  drive stands. A lost line is opened again on its own, with a back-off of
  REOPEN_FIRST_S doubling up to REOPEN_MAX_S (bus.Line checks its drives).
- A failed stop is also an alarm of the server's: every page shows it, also one
  opened later, until someone acknowledges it (acknowledge(id, who), an event
  that names who).
- An emergency stop latches the drives it was sent to: motion commands from
  every client are refused until someone resets the latch.
- A drive has one operator for motion at a time: starting a jog or a move takes
  the drive's claim; it ends on release, after CLAIM_IDLE_S without motion, or
  when the page that holds it goes away. Others cannot start motion meanwhile.
  Stops and emergency stops are always allowed, from everyone.
- A motion that runs until stopped (a velocity move, a jog) is held by its
  client's claim, and that claim must be kept alive (keep(), keep_all(): the
  client's motion, its requests for the drive, its keep-alives) at least every
  hold_s; the drive's own status does not keep it; a confirmed stop ends what
  it held (the claim then lives as any other). When such a claim ends
  without a release (not kept alive, its page gone), the drive is stopped with a
  confirmed stop (pending when it fails): a program that stops waiting stops
  what it moved. A claim of a move that ends by itself keeps CLAIM_IDLE_S and
  ends without a stop.
- Motion the server runs as many commands (a frequency response's sweep) is a
  Run: begin_run takes the claim, and each of its commands goes through
  run_motion, which refuses once the run has ended. A stop or emergency stop of
  the drive (from anyone) and the end of the claim (released, the page gone,
  the server shutting down) end it, at once, before the stop is sent: no
  command of the run follows the stop.

Every client goes through the same calls, with a Who naming it:
stop(port, slave, who, reason, emergency=False) and stop_all(who, reason, emergency)
for stops (their outcome as a dict per drive), motion(port, slave, who, work) for a
motion command (work(drive) runs on the port's worker once the rules allow it),
reset_latch(who), release(key, who) and acknowledge(alarm id, who). start()
(on the application's start) begins reopening lost lines and sending pending
stops. The application keeps its Control as app["control"].
"""

from __future__ import annotations

import asyncio
import collections
import hashlib
import re
import sys
import time
from dataclasses import dataclass
from typing import Any, Callable

from . import adapter as ops
from .bus import OK, Bus, ForeignLine, Line
from .clock import Clock
from ..support.inputs import whole
from ..support.replies import ApiError
from .worker import Busy, Cancelled, Urgency
from ...errors import exception_words
from ...status import BUSY

LOST_AFTER_S = 3.0          # a drive silent this long during a stop: the port is lost
KEEPS_MOVING_S = 3.0        # a drive that answers but keeps moving this long: the stop failed
DECELERATION_WATCH_S = 30.0  # how long a decelerating drive is followed until it stands
RETRY_PAUSE_S = 0.01        # between two reads of a stop's confirmation
SLOWING_PAUSE_S = 0.5       # a decelerating drive not slower for this long gets the stop again
CLAIM_IDLE_S = 10.0         # a claim ends after this long without motion
HOLD_S = 2.0                # a velocity move's claim ends (and stops it) after this long not kept
PENDING_RETRY_S = 0.25      # a pending stop is tried this often while its drive is silent
REOPEN_FIRST_S = 0.05       # a lost line is opened again after this, then twice as long ...
REOPEN_MAX_S = 1.0          # ... up to this between two tries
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


def stop_error(outcomes: list[dict]) -> dict | None:
    """The error body of a reply whose stops failed (status 502, the failures named); for
    one failed drive also its port, slave and the exception code it refused the stop with.
    None when every drive took its stop."""
    failed = [o for o in outcomes if not o["ok"]]
    if not failed:
        return None
    message = "; ".join(
        f"drive {o['slave']} on port {o['port']}: {o['kind']} failed: {o['message']}"
        + (" (pending: the server sends it again when the drive answers)" if o.get("pending")
           else "")
        for o in failed)
    error = {"status": 502, "message": message}
    if len(failed) == 1:
        error.update(port=failed[0]["port"], slave=failed[0]["slave"])
        if failed[0].get("exception_code") is not None:
            error["exception_code"] = failed[0]["exception_code"]
    return error


@dataclass
class Claim:
    who: Who
    since: float        # wall clock, for people
    active: float       # control's clock: last motion command, keep-alive or status seen busy
    jog: bool = False   # held by a jog: released with it
    runs: bool = False  # its latest motion runs until stopped: it must be kept alive


class RunEnded(Exception):
    """A run's command refused: the run was ended (by a stop, or its claim ended)."""

    def __init__(self, why: str, by_stop: bool) -> None:
        super().__init__(why)
        self.by_stop = by_stop


class Run:
    """Motion of many commands held by one client (see the module)."""

    def __init__(self, key: tuple[int, int], who: Who) -> None:
        self.key, self.who = key, who
        self.ended: str | None = None   # why, once ended
        self.by_stop = False            # ended by a stop, which stops the drive itself


class Control:
    def __init__(self, bus: Bus, clock: Clock | None = None, hold_s: float = HOLD_S) -> None:
        self.bus = bus
        # The time of the stops' confirmation, the pending stops, the reopening and the claims.
        self.clock = clock or Clock()
        self.hold_s = hold_s
        self._ending: set[tuple[int, int]] = set()   # drives stopped because their claim ended
        self._stopping: collections.Counter = collections.Counter()   # stops under way, by drive
        self.latched: dict[tuple[int, int], dict] = {}
        self.claims: dict[tuple[int, int], Claim] = {}
        self.runs: dict[tuple[int, int], Run] = {}
        self.events: collections.deque = collections.deque(maxlen=EVENTS_KEPT)
        self._listeners: list[Callable[[dict], None]] = []
        self._serial = 0
        self.exit_stops: list[dict] = []   # the outcome of the stops on exit
        # Stops that did not reach their drive, by drive: sent again until it stands.
        self.pending: dict[tuple[int, int], dict] = {}
        # Failed stops, by alarm id, until someone acknowledges them.
        self.alarms: dict[int, dict] = {}
        self._alarm_serial = 0
        self._loop: asyncio.AbstractEventLoop | None = None
        self._keeper: asyncio.Task | None = None
        self._tasks: set[asyncio.Task] = set()   # the keeper's reopens and retries under way
        self._wake: asyncio.Event | None = None
        self._reopen_due: dict[int, float] = {}
        self._foreign_said: dict[int, str] = {}
        for line in bus.lines.values():
            line.on_change = self._line_changed

    # ------------------------------------------------------------ the keeper
    async def start(self, app: Any = None) -> None:
        """Begins reopening lost lines and sending pending stops (on the event loop)."""
        self._loop = asyncio.get_running_loop()
        self._wake = asyncio.Event()
        self._keeper = asyncio.ensure_future(self._keep())

    def _nudge(self) -> None:
        if self._wake is not None:
            self._wake.set()

    def _line_changed(self, line: Line) -> None:
        """From a port's worker thread: the line was lost, reopened or found foreign."""
        if self._loop is not None and not self._loop.is_closed():
            state, problem, tries = line.state, line.problem, line.reopens
            lost_for = time.monotonic() - line.lost_since
            self._loop.call_soon_threadsafe(self._on_line, line, state, problem, tries, lost_for)

    def _on_line(self, line: Line, state: str, problem: str, tries: int, lost_for: float) -> None:
        if state == "lost":
            print(f"zetmotion serve: port {line.number} lost ({problem}); opening it again "
                  f"every {REOPEN_FIRST_S:g} to {REOPEN_MAX_S:g} s", file=sys.stderr, flush=True)
            self._reopen_due[line.number] = self.clock.now() + REOPEN_FIRST_S
        elif state == "foreign":
            if self._foreign_said.get(line.number) == problem:
                return   # each try of the reopener finds the same: said once
            self._foreign_said[line.number] = problem
            print(f"zetmotion serve: {problem}", file=sys.stderr, flush=True)
            self.emit("port-foreign", port=line.number, message=problem)
        else:
            self._foreign_said.pop(line.number, None)
            print(f"zetmotion serve: port {line.number} open again after {lost_for:.1f} s, its "
                  f"drives checked ({tries} tries)", file=sys.stderr, flush=True)
            self.emit("port-reopened", port=line.number, tries=tries, after_s=round(lost_for, 3))
        self._nudge()

    def _spawn(self, work) -> None:
        task = asyncio.ensure_future(work)
        self._tasks.add(task)
        task.add_done_callback(self._tasks.discard)

    async def _keep(self) -> None:
        """Reopens lost lines with a back-off and sends the pending stops again; each
        try runs as a task of its own, so a slow one holds up no other line."""
        while True:
            try:
                await self._keep_once()
            except asyncio.CancelledError:
                raise
            except Exception as error:   # said, and the keeper goes on: it owes the stops
                print(f"zetmotion serve: the stop keeper failed: {error!r}", file=sys.stderr,
                      flush=True)
                await self.clock.sleep(PENDING_RETRY_S)

    async def _keep_once(self) -> None:
        """Starts the tries that are due, then waits for the next one (or a nudge)."""
        self.expire_all()   # a velocity move not kept alive is stopped also with no page open
        now = self.clock.now()
        waits = [1.0] + [c.active + self.hold_s - now for c in self.claims.values() if c.runs]
        for line in self.bus.lines.values():
            if line.state == OK:
                self._reopen_due.pop(line.number, None)
                continue
            due = self._reopen_due.setdefault(line.number, now + REOPEN_FIRST_S)
            if due == float("inf"):
                continue   # a try is under way
            if now >= due:
                self._reopen_due[line.number] = float("inf")
                self._spawn(self._reopen(line))
            else:
                waits.append(due - now)
        for key, entry in list(self.pending.items()):
            line = self.bus.lines.get(key[0])
            if line is None or line.state != OK or entry["trying"]:
                continue
            if now >= entry["next"]:
                entry["trying"] = True
                self._spawn(self._try_again(line, key[1], entry))
            else:
                waits.append(entry["next"] - now)
        self._wake.clear()
        await self.clock.wait(self._wake, max(0.005, min(waits)))

    async def _reopen(self, line: Line) -> None:
        """One try at a lost line; the next after REOPEN_FIRST_S, twice as long after
        each failed try, at most REOPEN_MAX_S."""
        try:
            await line.try_reopen()
        except Exception:
            pass
        finally:
            pause = min(REOPEN_MAX_S, REOPEN_FIRST_S * 2 ** max(0, line.reopens - 1))
            self._reopen_due[line.number] = self.clock.now() + pause
            self._nudge()

    async def _try_again(self, line: Line, slave: int, entry: dict) -> None:
        """One try of a pending stop: sent; if the drive took it, confirmed as any stop."""
        key = (line.number, slave)
        drive = line.drives[slave]
        send = drive.emergency_stop if entry["emergency"] else drive.stop
        entry["tries"] += 1
        try:
            await line.run(send, Urgency.URGENT, key, lambda k: k == key, unchecked=True)
        except Exception:
            entry["next"] = self.clock.now() + PENDING_RETRY_S
            entry["trying"] = False
            self._nudge()
            return
        try:
            await self._confirmed(line, slave, SERVER, f"sent again: {entry['reason']}",
                                  entry["emergency"], lambda k: k == key, again=True)
        finally:
            entry["trying"] = False
            entry["next"] = self.clock.now() + PENDING_RETRY_S
            self._nudge()

    # ------------------------------------------------------------ pending stops and alarms
    def _stop_failed(self, result: dict, emergency: bool) -> dict:
        """Puts the drive on the pending list and raises (or renews) its alarm."""
        key = (result["port"], result["slave"])
        entry = self.pending.get(key)
        if entry is None:
            entry = self.pending[key] = {
                "port": key[0], "slave": key[1], "kind": result["kind"], "emergency": emergency,
                "reason": result["reason"], "by": result["by"], "since": round(time.time(), 3),
                "message": result["message"], "tries": 0, "next": 0.0, "trying": False}
        else:
            entry["emergency"] = entry["emergency"] or emergency
            entry["message"] = result["message"]
        entry["next"] = self.clock.now() + PENDING_RETRY_S
        alarm = self._alarm_of(key)
        if alarm is None:
            self._alarm_serial += 1
            alarm = self.alarms[self._alarm_serial] = {
                "id": self._alarm_serial, "port": key[0], "slave": key[1],
                "kind": result["kind"], "reason": result["reason"], "by": result["by"],
                "time": round(time.time(), 3)}
        alarm.update(message=result["message"], pending=True, standing_since=None)
        result["alarm"], result["pending"] = alarm["id"], True
        self._nudge()
        return alarm

    def _stop_held(self, result: dict) -> dict | None:
        key = (result["port"], result["slave"])
        if self.pending.pop(key, None) is None:
            return None
        alarm = self._alarm_of(key)
        if alarm is not None:
            alarm.update(pending=False, standing_since=round(time.time(), 3))
        return alarm

    def _alarm_of(self, key: tuple[int, int]) -> dict | None:
        return next((a for a in self.alarms.values() if (a["port"], a["slave"]) == key), None)

    def pending_stops(self) -> list[dict]:
        return [{k: v for k, v in e.items() if k not in ("next", "trying")}
                for _, e in sorted(self.pending.items())]

    def acknowledge(self, alarm_id: int, who: Who) -> dict:
        """Ends a failed stop's alarm for every page; the event names who."""
        alarm = self.alarms.pop(alarm_id, None)
        if alarm is None:
            raise ApiError(404, f"no alarm {alarm_id} (open alarms: "
                                f"{', '.join(map(str, self.alarms)) or 'none'})")
        self.emit("stop-alarm-acknowledged", id=alarm_id, port=alarm["port"],
                  slave=alarm["slave"], by=who.label, pending=alarm["pending"])
        return alarm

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
        pending = self.pending.get(key)
        line = self.bus.lines.get(key[0])
        return {"latched": latch is not None,
                "latch": latch,
                "stop_pending": None if pending is None else
                {k: pending[k] for k in ("kind", "reason", "by", "since", "message")},
                "line": None if line is None else line.state,
                "claim": None if claim is None else {"by": claim.who.label, "id": claim.who.public,
                                                     "since": claim.since, "jog": claim.jog}}

    def seen(self, key: tuple[int, int], busy: bool) -> None:
        """A status read: a drive still moving keeps its claim alive."""
        claim = self.claims.get(key)
        if claim is not None and busy and not claim.runs:
            claim.active = self.clock.now()
        entry = self.pending.get(key)
        if entry is not None and not entry["trying"]:   # it answers: send the stop now
            entry["next"] = 0.0
            self._nudge()

    # ------------------------------------------------------------ claims and the latch
    def check_motion(self, key: tuple[int, int], who: Who) -> None:
        """Refuses motion (409) while the drive is latched or held by another client."""
        latch = self.latched.get(key)
        if latch is not None:
            raise ApiError(409, f"drive {key[1]} on port {key[0]}: emergency stop latched (by "
                                f"{latch['by']}): reset it first (the Reset E-STOP button, or "
                                f"POST /api/v1/emergency-stop/reset)")
        pending = self.pending.get(key)
        if pending is not None:
            raise ApiError(409, f"drive {key[1]} on port {key[0]}: its {pending['kind']} has not "
                                f"been confirmed ({pending['message']}); it is sent again when "
                                f"the drive answers, and motion is refused until it stands")
        self._expire(key)
        if key in self._ending:
            raise ApiError(409, f"drive {key[1]} on port {key[0]}: the claim of its velocity "
                                f"move ended and it is being stopped: try again once it stands")
        claim = self.claims.get(key)
        if claim is not None and claim.who.id != who.id:
            raise ApiError(409, f"drive {key[1]} on port {key[0]} is held by {claim.who.label}: "
                                f"motion is refused until they release it (stop is always allowed)")

    def take(self, key: tuple[int, int], who: Who, jog: bool = False, runs: bool = False) -> None:
        """Checks, then takes (or keeps) the drive's claim for who. runs: the motion runs
        until stopped (a jog always does): the claim must then be kept alive."""
        self.check_motion(key, who)
        claim = self.claims.get(key)
        now = self.clock.now()
        if claim is None:
            self.claims[key] = Claim(who, round(time.time(), 3), now, jog, runs or jog)
            self.emit("claim", port=key[0], slave=key[1], by=who.label, holder=who.public)
        else:
            claim.active, claim.jog, claim.runs = now, jog, runs or jog

    def keep(self, key: tuple[int, int], who: Who) -> bool:
        """Keeps who's claim of the drive alive; False when who holds none."""
        self._expire(key)
        claim = self.claims.get(key)
        if claim is None or claim.who.id != who.id:
            return False
        claim.active = self.clock.now()
        return True

    def keep_all(self, who: Who) -> list[list[int]]:
        """Keeps who's claims of motions that run until stopped alive: those drives.
        (A claim of a move that ends by itself lives on the drive's status.)"""
        return [list(k) for k in sorted(self.claims)
                if self.claims[k].runs and self.keep(k, who)]

    def release(self, key: tuple[int, int], who: Who, why: str = "released") -> bool:
        claim = self.claims.get(key)
        if claim is None or claim.who.id != who.id:
            return False
        del self.claims[key]
        self.end_run(key, f"the claim ended ({why})")
        self.emit("claim-ended", port=key[0], slave=key[1], by=who.label, why=why)
        return True

    def release_all(self, who: Who, why: str) -> None:
        for key in [k for k, c in self.claims.items() if c.who.id == who.id]:
            self.release(key, who, why)

    def abandon_all(self, who: Who, why: str) -> None:
        """who went away: its claims end, and what runs under them is stopped."""
        for key in [k for k, c in self.claims.items() if c.who.id == who.id]:
            self._abandon(key, why)

    def expire_all(self) -> None:
        for key in list(self.claims):
            self._expire(key)

    def _expire(self, key: tuple[int, int]) -> None:
        claim = self.claims.get(key)
        if claim is None:
            return
        limit = self.hold_s if claim.runs else CLAIM_IDLE_S
        if self.clock.now() - claim.active > limit:
            self._abandon(key, f"not kept alive for {limit:g} s" if claim.runs
                          else f"idle for {limit:g} s")

    def _abandon(self, key: tuple[int, int], why: str) -> None:
        """Ends a claim that was not released; a motion that runs until stopped gets a
        confirmed stop (pending when it fails)."""
        claim = self.claims[key]
        self.release(key, claim.who, why)
        if claim.runs and key not in self.pending and not self._stopping[key]:
            # (a stop under way, or pending and sent again, already owns the drive)
            self._ending.add(key)
            self._spawn(self._stop_ended(key, f"the claim of {claim.who.label} ended: {why}"))

    async def _stop_ended(self, key: tuple[int, int], reason: str) -> None:
        try:
            await self.stop(key[0], key[1], SERVER, reason)
        finally:
            self._ending.discard(key)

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
                      note: str | None = None, jog: bool = False, take: bool = True,
                      runs: bool = False):
        """Checks and claims (take: False only checks; runs: see take), then queues
        work(drive) as motion; the worker's future."""
        key = (line.number, slave)
        if take:
            self.take(key, who, jog, runs)
        else:
            self.check_motion(key, who)
        drive = line.drives[slave]
        return line.submit(lambda: ops.logged(line.number, note, work, drive),
                           Urgency.COMMAND, key, motion=True, owner=who.id)

    async def motion(self, port: int | str, slave: int | str, who: Who,
                     work: Callable[[Any], Any], note: str | None = None, take: bool = True,
                     runs: bool = False) -> Any:
        """Runs a motion command for who: refused (409) while latched or held by another.
        A move takes the drive's claim; take=False (servo, alarm reset) only checks it;
        runs: a velocity move, whose claim must be kept alive."""
        line, _ = self.bus.drive(port, slave)
        future = self.submit_motion(line, whole(slave), who, work, note, take=take, runs=runs)
        try:
            return await asyncio.wrap_future(future)
        except Busy as error:
            raise ApiError(429, str(error)) from None

    # ------------------------------------------------------------ runs
    def begin_run(self, key: tuple[int, int], who: Who) -> Run:
        """Takes the drive's claim for a run of who's (refused as any motion)."""
        self.take(key, who)
        running = self.runs.get(key)
        if running is not None and running.ended is None:
            raise ApiError(409, f"drive {key[1]} on port {key[0]} already runs a sweep of "
                                f"{running.who.label}'s: stop it first")
        run = self.runs[key] = Run(key, who)
        return run

    def end_run(self, key: tuple[int, int], why: str, by_stop: bool = False) -> None:
        run = self.runs.pop(key, None)
        if run is not None and run.ended is None:
            run.ended, run.by_stop = why, by_stop

    async def run_motion(self, run: Run, work: Callable[[Any], Any], motion: bool = True) -> Any:
        """One command of a run (motion: a move, which keeps the claim; else a read),
        refused with RunEnded once the run has ended. The check and the queuing are
        one step on the event loop, so a stop's end of the run comes before or after
        both, and a command queued before it is cancelled by the stop."""
        if run.ended is not None:
            raise RunEnded(run.ended, run.by_stop)
        line, slave = self.bus.lines[run.key[0]], run.key[1]
        if motion:
            try:
                future = self.submit_motion(line, slave, run.who, work)
            except ApiError as error:   # latched, a pending stop: the run cannot go on
                self.end_run(run.key, str(error))
                raise RunEnded(str(error), False) from None
        else:
            future = line.submit(lambda: work(line.drives[slave]), Urgency.COMMAND, run.key)
        try:
            return await asyncio.wrap_future(future)
        except Cancelled:
            raise RunEnded(run.ended or "cancelled", run.by_stop) from None

    # ------------------------------------------------------------ stops
    async def stop(self, port: int | str, slave: int | str, who: Who, reason: str = "stop",
                   emergency: bool = False) -> dict:
        """A confirmed stop (or emergency stop, which also latches) of one drive."""
        line, _ = self.bus.drive(port, slave)
        slave = whole(slave)
        self.end_run((line.number, slave), f"{'emergency stop' if emergency else 'stop'} by {who.label}",
                     by_stop=True)
        if emergency:
            self._latch([(line.number, slave)], who)
        return await self._confirmed(line, slave, who, reason, emergency,
                                     lambda k: k == (line.number, slave))

    async def stop_all(self, who: Who, reason: str = "stop of every drive",
                       emergency: bool = False) -> list[dict]:
        """Every drive at once: each port's worker takes the stops ahead of its queue."""
        drives = [(line, slave) for line, slave, _ in self.bus.each_drive()]
        for line, slave in drives:
            self.end_run((line.number, slave), f"{'emergency stop' if emergency else 'stop'} by {who.label}",
                         by_stop=True)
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
                         cancel: Callable[[Any], bool], again: bool = False) -> dict:
        """Sends the stop until the drive's status shows it taken; the outcome, also as an event.
        A failed one goes on the pending list (again: a try of the list, counted there).

        The stop itself goes to whatever the line leads to; the status that confirms
        it is read only from a drive known again after a reopen (bus.Line)."""
        key = (line.number, slave)
        self._stopping[key] += 1
        try:
            return await self._confirm(line, slave, who, reason, emergency, cancel, again)
        finally:
            self._stopping[key] -= 1
            if not self._stopping[key]:
                del self._stopping[key]

    async def _confirm(self, line: Line, slave: int, who: Who, reason: str, emergency: bool,
                       cancel: Callable[[Any], bool], again: bool) -> dict:
        key = (line.number, slave)
        drive = line.drives[slave]
        kind = "emergency stop" if emergency else "stop"
        send = drive.emergency_stop if emergency else drive.stop
        note = f"server: {kind} ({reason}, by {who.label})"
        started = self.clock.now()
        last_answer = started
        last_progress = started    # the last read that showed the drive slowing down (or the start)
        reference: int | None = None   # |velocity| at the first read after the latest send
        lowest = 0
        sent = 0
        must_send = True
        problem = ""
        refused: int | None = None   # the drive's exception code for the latest stop it refused
        outcome = "failed"
        while True:
            if must_send:
                must_send, reference = False, None
                sent += 1
                try:
                    await line.run(lambda: ops.logged(line.number, note, lambda d: send(), drive),
                                   Urgency.URGENT, key, cancel, unchecked=True)
                except Cancelled as error:   # the worker is closed: nothing more can be sent
                    problem = str(error)
                    break
                except Exception as error:   # not sent, lost, or refused: the read tells
                    problem = f"{kind} not acknowledged: {error}"
                    refused = getattr(error, "exception_code", None)
                else:
                    refused = None
            try:
                s = await line.run(drive.snapshot, Urgency.URGENT, key)
            except Cancelled as error:
                problem = str(error)
                break
            except ForeignLine as error:
                problem = f"not confirmed: {error.message}"
                break
            except Exception as error:
                problem = f"no status: {error}"
                if self.clock.now() - last_answer > LOST_AFTER_S:
                    problem = (f"port {line.number} lost: drive {slave} has not answered for "
                               f"{LOST_AFTER_S:g} s ({error})")
                    break
                must_send = True
                await self.clock.sleep(RETRY_PAUSE_S)
                continue
            now = self.clock.now()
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
            await self.clock.sleep(RETRY_PAUSE_S)
        result = {"port": line.number, "slave": slave, "ok": outcome != "failed",
                  "outcome": outcome, "kind": kind, "reason": reason, "by": who.label,
                  "sent": sent, "ms": round(1000 * (self.clock.now() - started))}
        alarm = None
        if outcome == "failed":
            if refused is not None:
                result["exception_code"] = refused
                if "Modbus exception" not in problem:   # the latest words were not the refusal's
                    problem += f" ({exception_words(refused)})"
            result["message"] = problem
            if not problem.startswith("the server is shutting down"):
                alarm = self._stop_failed(result, emergency)
        else:
            alarm = self._stop_held(result)
            claim = self.claims.get(key)
            if claim is not None:   # what ran until stopped is over: its claim lives as any
                claim.runs = False
        if again:
            result["again"] = True
        self.emit("stop", **result)
        if alarm is not None:
            self.emit("stop-alarm", alarm=dict(alarm))
        return result

    async def shutdown(self) -> list[dict]:
        """On exit: a confirmed stop of every drive, so nothing the server moved keeps moving."""
        if self._keeper is not None:
            self._keeper.cancel()
        for task in list(self._tasks):   # the stops on exit replace the pending ones
            task.cancel()
        for claim_key in list(self.claims):
            claim = self.claims[claim_key]
            self.release(claim_key, claim.who, "the server is shutting down")
        self.exit_stops = await self.stop_all(SERVER, reason="the server is shutting down")
        return self.exit_stops
