"""A port log replayed by the simulator answers the library as the recorded
drives did: the same values, and the same failures (refused, damaged, partial,
from another slave, silent), matched by request."""
import pytest

import zetmotion.log
from zetmotion import errors
from zetmotion.sim import PARAM_POSITION_GAIN, SimulatedBus


def outcome(call):
    """What the library answered: the value, or the kind of failure and its code."""
    try:
        return ("ok", call())
    except errors.ZetError as e:
        return (type(e).__name__, int(e.code) if e.code is not None else None)


def session(bus, port, faults=True):
    """Reads, writes and a move on drive 1; on drive 2 each fault the log can
    hold, set on the recording bus between the calls (a replay needs none)."""
    d1, d2 = port[1], port[2]
    got = [outcome(lambda: d1.get_param(PARAM_POSITION_GAIN))]
    got.append(outcome(lambda: d1.set_param(PARAM_POSITION_GAIN, 700)))
    got.append(outcome(lambda: d1.get_param(PARAM_POSITION_GAIN)))
    got.append(outcome(lambda: d1.servo_on()))
    got.append(outcome(lambda: d1.move_inc(20000, 100000)))
    for _ in range(5):
        got.append(outcome(lambda: repr(d1.snapshot())))
        got.append(outcome(lambda: (d1.actual_pos, d1.command_pos, d1.velocity,
                                    d1.position_error, int(d1.status))))
    got.append(outcome(lambda: d1.stop()))
    cases = [("exception", 1000, 1017, 2), ("bad-crc",), ("cut", 3), ("wrong-slave", 9),
             ("babble", 2), ("babble forever",), ("silent",)]
    for case in cases:
        if faults:
            bus.set_fault(2, *case)
        got.append(outcome(lambda: d2.actual_pos))
        got.append(outcome(lambda: d2.stop()))
        if faults:
            bus.clear_faults(2)
            bus.wait_idle()
        got.append(outcome(lambda: d2.alarm))
    return got


@pytest.fixture
def level3_logs(tmp_path, port_logs):
    zetmotion.log.set_folder(tmp_path)
    zetmotion.log.set_level(zetmotion.log.READS)
    yield tmp_path
    zetmotion.log.set_level(zetmotion.log.NONE)
    zetmotion.log.set_folder(port_logs)


def test_a_replayed_log_answers_as_the_drives_did(level3_logs):
    with SimulatedBus(slaves=(1, 2)) as bus:
        with bus.connect() as port:
            recorded = session(bus, port)
        number = bus.port_number
    (log,) = level3_logs.glob(f"*_Port{number}.txt")
    kinds = {k for k, _ in recorded}
    assert {"ok", "CommandError", "CorruptReplyError", "NoResponseError", "WrongReplyError"} <= kinds, recorded

    with SimulatedBus(replay=log) as replay:
        assert replay.slaves == (1, 2)
        with replay.connect() as port:
            replayed = session(replay, port, faults=False)
            status = replay.replay_status()
            assert replayed == recorded
            assert status["unmatched"] == 0 and status["remaining"] == 0, status
            # The log is used up: a further request gets no answer, as from an
            # absent drive, and is counted.
            assert outcome(lambda: port[1].actual_pos)[0] == "NoResponseError"
            assert replay.replay_status()["unmatched"] == 1


def test_a_log_without_exchanges_is_refused(tmp_path):
    empty = tmp_path / "empty.txt"
    empty.write_text("[27-01-04 00:00:00]LOG START\r\n[27-01-04 00:00:00]OpenPort(P1) Port opened\r\n")
    with pytest.raises(Exception, match="no exchange"):
        SimulatedBus(replay=empty).start()
