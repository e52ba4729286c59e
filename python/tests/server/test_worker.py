"""The port worker's order: stops ahead of queued commands, commands in arrival
order, live polls last; a stop drops what was queued for its drive, an emergency
stop what was queued on its port: motion only, the reads stay."""

from __future__ import annotations

import threading

import pytest

from clocks import FakeClock
from zetmotion.serve.line.worker import MAX_QUEUED_PER_OWNER, Busy, Cancelled, PortWorker, Urgency

A, B = (1, 1), (1, 2)   # two drives on the port

# (what, the stop's key, whom it cancels, the order the calls ran in)
CASES = [
    ("stop without cancelling", A, None, ["stop", "move A", "move B", "read A", "poll A"]),
    ("stop of drive A", A, lambda k: k == A, ["stop", "move B", "read A", "poll A"]),
    ("emergency stop of the port", A, lambda k: True, ["stop", "read A", "poll A"]),
]


@pytest.mark.parametrize("what, key, cancel, order", CASES, ids=[c[0] for c in CASES])
def test_order_and_cancelling(what, key, cancel, order):
    worker = PortWorker("test port")
    ran, started, gate = [], threading.Event(), threading.Event()
    try:
        busy = worker.submit(lambda: (started.set(), gate.wait()))   # a call holds the line
        started.wait(5)
        queued = [worker.submit(lambda n=name: ran.append(n), urgency, k, motion=motion)
                  for name, urgency, k, motion in (("poll A", Urgency.POLL, A, False),
                                                   ("move A", Urgency.COMMAND, A, True),
                                                   ("move B", Urgency.COMMAND, B, True),
                                                   ("read A", Urgency.COMMAND, A, False))]
        stop = worker.submit(lambda: ran.append("stop"), Urgency.URGENT, key, cancel)
        gate.set()
        busy.result(5)
        stop.result(5)
        for f in queued:
            try:
                f.result(5)
            except Cancelled:
                pass
        assert ran == order
        dropped = sum(1 for f in queued if isinstance(f.exception(), Cancelled))
        assert dropped == 5 - len(order)
        assert all(not isinstance(f.exception(), Cancelled) for f in (queued[0], queued[3]))
    finally:
        worker.close()


def test_a_failing_call_reaches_its_caller_and_the_worker_goes_on():
    worker = PortWorker("test port")
    try:
        with pytest.raises(ZeroDivisionError):
            worker.submit(lambda: 1 / 0).result(5)
        assert worker.submit(lambda: "next").result(5) == "next"
    finally:
        worker.close()
    with pytest.raises(Cancelled):
        worker.submit(lambda: None).result(5)


def test_an_overdue_poll_goes_before_commands_and_one_client_queues_a_bounded_number():
    clock = FakeClock()
    worker = PortWorker("test port", clock)
    ran, started, gate = [], threading.Event(), threading.Event()
    try:
        worker.submit(lambda: (started.set(), gate.wait()))
        started.wait(5)
        commands = [worker.submit(lambda n=n: ran.append(f"read {n}"), owner="script")
                    for n in range(MAX_QUEUED_PER_OWNER)]
        with pytest.raises(Busy):
            worker.submit(lambda: None, owner="script").result(5)
        other = worker.submit(lambda: ran.append("other client"), owner="page")
        owed = worker.submit(lambda: ran.append("owed poll"), Urgency.POLL, B, due_in=0.05)
        clock.t += 0.06   # its period passed while it waited behind the commands
        fresh = worker.submit(lambda: ran.append("poll"), Urgency.POLL, A, due_in=0.05)
        gate.set()
        for f in (*commands, other, fresh, owed):
            f.result(5)
        assert ran[0] == "owed poll" and ran[-1] == "poll"
        assert ran[1:-1] == [f"read {n}" for n in range(MAX_QUEUED_PER_OWNER)] + ["other client"]
    finally:
        worker.close()
