"""zetmotion.remote against the server: the Drive interface over the API, a script
beside the dashboard."""

from __future__ import annotations

import asyncio

import pytest

from zetmotion import CommandError, TableItem, ZetError, lib
from zetmotion.remote import Port


def remotely(server, script):
    """Runs script(port) on a thread while the server's loop serves it."""
    port = Port(f"http://{server.host}/", server.token)
    return server.run(asyncio.to_thread(script, port))


def test_a_script_moves_a_drive_and_edits_it(server):
    def script(port):
        drive = port[2]
        drive.servo_on()
        drive.move_abs(1500, 200000)
        end = drive.wait_in_position(timeout=5)
        drive.params[9] = 321
        drive.table[4] = TableItem(dw0=77, w12=1)
        trace = drive.trace_move("inc", 500, 200000, period_ms=10)
        return end.actual_pos, drive.params[9], drive.table[4], trace, drive.info().name

    actual, param, item, trace, name = remotely(server, script)
    assert actual == 1500 and param == 321
    assert (item.dw0, item.w12) == (77, 1)
    assert trace.target == 2000 and trace.samples["actual_pos"][-1] == 2000
    assert trace.times == sorted(trace.times) and "move_end" in trace.marks
    assert name


@pytest.mark.parametrize("what, call, error, words", [
    ("drive refuses", lambda p: p[2].get_param(3), CommandError, "refused"),
    ("no such drive", lambda p: p[9], LookupError, "drive 9"),
    ("bad input", lambda p: p[2].move_abs(2**31, 1), ValueError, "position"),
    ("wrong token", lambda p: Port(p.url, "guess").ports(), PermissionError, "token"),
])
def test_failures_keep_their_kind(server, what, call, error, words):
    server.sim.set_fault(2, "exception", 5000, 5600, 2)
    try:
        with pytest.raises(error, match=words) as caught:
            remotely(server, call)
    finally:
        server.sim.clear_faults(2)
    if error is CommandError:
        assert (caught.value.code, caught.value.function, caught.value.slave) == \
            (130, "ZET_GetParameter", 2)
        # The drive's own code, as a local Drive's CommandError has it.
        assert caught.value.exception_code == (2 if lib.HAS_EXCEPTION_CODE else None)


def test_a_drive_a_script_moves_is_held_by_it(server):
    def scripts(first):
        second = Port(first.url, server.token)
        first[1].servo_on()
        first[1].move_velocity(2000)
        with pytest.raises(ZetError, match="held by script") as refused:
            second[1].move_velocity(2000, 0)
        second[1].stop()                      # a stop is for everyone
        first[1].release()
        second[1].move_inc(10, 400000)        # now the second may move it
        second[1].stop()
        return refused.value

    remotely(server, scripts)
    assert server.call("GET", f"/drives/{server.port}/1")[1]["claim"]["by"].startswith("script")


def test_the_remote_table_offers_the_local_ones_calls(server, tmp_path):
    def script(client):
        table = client[2].table
        table[10] = TableItem(dw0=-5, w12=3)
        table.write_field(10, "dw0", 4000)
        fields = table.read_field(10, "dw0"), table.read_field(10, "w12")
        path = tmp_path / "table.csv"
        table.dump_csv(path, items=[10])
        table.write_field(10, "dw0", 1)
        return fields, table.load_csv(path), table[10]

    fields, written, item = remotely(server, script)
    assert fields == (4000, 3)
    assert (item.dw0, item.w12) == (4000, 3) and written == {10: item}


def test_a_scripts_failed_emergency_stop_is_kept_and_sent_again_by_the_server(server):
    """The script's E-STOP fails on a silent drive: it is told so, the drive stays on the
    server's list (motion refused), and once it answers the server stops it."""
    server.sim.set_fault(2, "silent")

    def failing(port):
        port[1].servo_on()
        with pytest.raises(ZetError) as failed:
            port.emergency_stop()
        with pytest.raises(ZetError) as refused:
            port[1].move_velocity(1000, "+")
        return str(failed.value), str(refused.value)

    try:
        failed, refused = remotely(server, failing)
    finally:
        server.sim.clear_faults(2)
    assert "drive 2" in failed and "pending" in failed, failed
    assert "latched" in refused

    async def held():
        while server.control.pending:
            await asyncio.sleep(0.02)
    server.run(asyncio.wait_for(held(), 15))
    assert remotely(server, lambda port: port[2].snapshot().busy) is False
    server.call("POST", "/emergency-stop/reset")
