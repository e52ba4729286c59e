"""The Modbus TCP gateway against pymodbus's client, on a simulated bus paced at 115200 baud."""

from __future__ import annotations

import asyncio
import socket
import struct
import threading
import time

import pytest
from pymodbus.client import ModbusTcpClient

from zetmotion import log as zlog
from zetmotion.serve.line import adapter as ops
from zetmotion.serve.faces import modbus_gateway as gw
from zetmotion.serve.plant import GatewayOptions, Plant
from zetmotion.serve.line.worker import Urgency
from zetmotion.sim import SimulatedBus

from conftest import Server, logged_simulator


@pytest.fixture(scope="module")
def server(tmp_path_factory, port_logs):
    folder = tmp_path_factory.mktemp("gateway")
    program, log = logged_simulator(folder)
    ops.log_to(str(port_logs))   # as serve --sim does
    with SimulatedBus(slaves=(1, 2), program=program, pace=True) as sim:
        s = gateway_server(sim, log, GatewayOptions("127.0.0.1", 0, None, writes=True))
        try:
            yield s
        finally:
            s.close()
            zlog.set_folder(port_logs)


def gateway_server(sim: SimulatedBus, log, options: GatewayOptions) -> Server:
    """The server with the gateway of options; .gateway and .address name it."""
    s = Server(sim, log, Plant(gateway=options))
    s.gateway = s.client.server.app["plant"].faces["gateway"]
    s.address = ("127.0.0.1", options.port)
    return s


def modbus_client_call(server: Server, call):
    client = ModbusTcpClient(*server.address, timeout=5, retries=0)
    assert client.connect()
    try:
        return call(client)
    finally:
        client.close()


def modbus(server: Server, calls):
    """calls(client) in a thread with its own pymodbus client, while the server's loop runs."""
    return server.run(asyncio.to_thread(modbus_client_call, server, calls))


def registers_by_api(server: Server, slave: int, first: int, count: int) -> list[int]:
    return [server.call("GET", f"/drives/1/{slave}/registers/{r}")[1]["value"]
            for r in range(first, first + count)]


def writes(log) -> list[str]:
    return [r for r in log.requests() if r.split()[1] in ("06", "10")]


@pytest.mark.parametrize("first, count", [(1000, 16), (1000, 15), (1004, 7), (1002, 2),
                                          (5080, 2), (1017, 1), (4, 3)])
def test_reads_match_what_the_library_reads(server, first, count):
    server.call("PUT", "/drives/1/1/parameters/40", {"value": 0x12345678})
    reply = modbus(server, lambda c: c.read_holding_registers(first, count, slave=1))
    assert not reply.isError(), reply
    assert reply.registers == registers_by_api(server, 1, first, count)


def test_writes_go_through_the_functions_that_write_those_registers(server):
    def session(c):
        return [c.write_registers(5082, [0xFFFF, 0xFFFB], slave=1),      # parameter 41 = -5
                c.write_register(2033, 1, slave=1),                       # servo on
                c.write_register(1043, 0x55, slave=1),                    # output 2
                c.write_registers(2004, [0, 50000, 0, 3000, 2], slave=1)]  # absolute move
    replies = modbus(server, session)
    assert not any(r.isError() for r in replies), replies
    assert server.call("GET", "/drives/1/1/parameters/41")[1]["value"] == -5
    assert "01 06 04 13 00 55" in " | ".join(server.log.requests())
    deadline = time.monotonic() + 5
    while server.call("GET", "/drives/1/1")[1]["actual"] != 3000:
        assert time.monotonic() < deadline, "the move did not arrive"
        server.run(asyncio.sleep(0.05))
    reply = modbus(server, lambda c: c.write_register(2032, 1, slave=1))
    # The stop, then the status read that confirms the drive stands (before the reply).
    last = server.log.requests()[-2:]
    assert not reply.isError() and last[0].startswith("01 06 07 F0 00 01") and \
        last[1].startswith("01 03 03 E8")


@pytest.mark.parametrize("code, logging", [(2, True), (3, True), (4, True), (2, False)],
                         ids=["2", "3", "4", "2-log-off"])
def test_the_drives_exception_codes_pass_through(server, code, logging):
    """The code comes from the library, not from the port log: also with the log off."""
    server.sim.set_fault(1, "exception", 1100, 5091, code)   # up to parameter 45
    zlog.enable(logging)
    try:
        read = modbus(server, lambda c: c.read_holding_registers(1100, 2, slave=1))
        write = modbus(server, lambda c: c.write_registers(5090, [0, 7], slave=1))
    finally:
        zlog.enable(True)
        server.sim.clear_faults(1)
    assert read.isError() and read.exception_code == code
    assert write.isError() and write.exception_code == code


@pytest.mark.parametrize("what, request_, code", [
    ("a unit that is no attached drive", lambda c: c.read_holding_registers(1000, 2, slave=9), 0x0A),
    ("a function the gateway does not serve", lambda c: c.read_coils(0, 8, slave=1), 0x01),
    ("more than 125 registers", lambda c: c.read_holding_registers(1000, 126, slave=1), 0x03),
    ("past the last register", lambda c: c.read_holding_registers(65535, 2, slave=1), 0x02),
    ("a register no library function writes", lambda c: c.write_register(3000, 1, slave=1), 0x02),
    ("half a parameter", lambda c: c.write_register(5001, 1, slave=1), 0x02),
    ("a move block cut short", lambda c: c.write_registers(2004, [0, 1, 0, 1], slave=1), 0x02),
    ("stop with another value", lambda c: c.write_register(2032, 2, slave=1), 0x03),
    ("servo with another value", lambda c: c.write_register(2033, 5, slave=1), 0x03),
    ("a move of another kind", lambda c: c.write_registers(2004, [0, 1, 0, 1, 7], slave=1), 0x03),
    ("a move at 0 counts/s", lambda c: c.write_registers(2004, [0, 0, 0, 100, 2], slave=1), 0x03),
    ("a velocity move at 0 counts/s", lambda c: c.write_registers(2012, [0, 0, 1, 1], slave=1),
     0x03),
    ("a velocity move's direction of 2", lambda c: c.write_registers(2012, [0, 9, 2, 1], slave=1),
     0x03),
    ("a velocity move without a watchdog", lambda c: c.write_registers(2012, [0, 9, 1, 1], slave=1),
     0x04),
])
def test_requests_the_gateway_cannot_serve_send_nothing(server, what, request_, code):
    before = writes(server.log)
    reply = modbus(server, request_)
    assert reply.isError() and reply.exception_code == code, what
    server.sim.wait_idle()
    assert writes(server.log) == before


def test_a_silent_drive_answers_gateway_target_failed_to_respond(server):
    server.sim.set_fault(2, "silent")
    try:
        reply = modbus(server, lambda c: c.read_holding_registers(1000, 2, slave=2))
    finally:
        server.sim.clear_faults(2)
    assert reply.isError() and reply.exception_code == 0x0B


def test_read_only_refuses_every_write(server):
    server.gateway.writes = False
    try:
        before = writes(server.log)
        replies = modbus(server, lambda c: [c.write_register(2032, 1, slave=1),
                                            c.write_registers(5082, [0, 1], slave=1)])
        read = modbus(server, lambda c: c.read_holding_registers(1000, 2, slave=1))
    finally:
        server.gateway.writes = True
    assert [r.exception_code for r in replies] == [0x01, 0x01] and not read.isError()
    assert writes(server.log) == before


def test_a_greedy_client_gets_busy_beyond_its_bound(server):
    """Twelve requests sent at once: the ones past the bound are answered 0x06 at once."""
    def flood():
        with socket.create_connection(server.address, 5) as s:
            frames = b"".join(struct.pack(">HHHBBHH", tid, 0, 6, 1, 3, 1000, 16) for tid in range(12))
            s.sendall(frames)
            replies, data = {}, b""
            while len(replies) < 12:
                data += s.recv(4096)
                while len(data) >= 7 and len(data) >= 6 + struct.unpack(">H", data[4:6])[0]:
                    size = 6 + struct.unpack(">H", data[4:6])[0]
                    frame, data = data[:size], data[size:]
                    replies[struct.unpack(">H", frame[:2])[0]] = frame[7:]
            return replies
    replies = server.run(asyncio.to_thread(flood))
    busy = [tid for tid, pdu in replies.items() if pdu == bytes([0x83, gw.BUSY])]
    served = [tid for tid, pdu in replies.items() if pdu[0] == 0x03]
    assert len(busy) >= 12 - gw.PER_CLIENT - 1 and len(served) >= gw.PER_CLIENT
    assert len(busy) + len(served) == 12


def test_eight_pollers_leave_the_dashboards_emergency_stop_within_two_round_trips(server):
    """Each poller reads the status block in a loop; the E-STOP frame follows within two frames."""
    running = threading.Event()
    running.set()
    polls = [0] * 8

    def poller(i: int) -> None:
        client = ModbusTcpClient(*server.address, timeout=5, retries=0)
        client.connect()
        try:
            while running.is_set():
                client.read_holding_registers(1000, 15, slave=1 + i % 2)
                polls[i] += 1
        finally:
            client.close()

    threads = [threading.Thread(target=poller, args=(i,), daemon=True) for i in range(8)]

    async def scenario():
        for t in threads:
            t.start()
        await asyncio.sleep(0.3)
        frames_at, since = len(server.log.requests()), time.monotonic()
        await asyncio.sleep(1.0)
        frames_before = len(server.log.requests())
        began = time.monotonic()
        round_trip = (began - since) / max(1, frames_before - frames_at)
        status, _ = await server.acall("POST", "/drives/1/1/emergency-stop", {})
        latency = time.monotonic() - began
        requests = server.log.requests()
        running.clear()
        await asyncio.sleep(0.3)
        return status, latency, frames_before, requests, round_trip

    try:
        status, latency, frames_before, requests, round_trip = server.run(scenario())
    finally:
        running.clear()
        for t in threads:
            t.join(5)
    stop_at = next(i for i in range(frames_before, len(requests))
                   if requests[i].startswith("01 06 07 F0 00 01"))
    print(f"\n8 pollers: {sum(polls)} polls, a line round trip of {round_trip * 1000:.1f} ms; "
          f"E-STOP answered in {latency * 1000:.1f} ms, {stop_at - frames_before} frames after "
          f"it was asked")
    assert status == 200 and all(polls)
    assert stop_at - frames_before <= 2


def test_a_gateway_client_that_stops_reading_or_vanishes_never_delays_a_stop(server):
    """One client floods requests and reads nothing, then drops its connection with a reset."""
    server.call("POST", "/drives/1/1/servo", {"on": True})
    flood = socket.create_connection(server.address, 5)
    frame = struct.pack(">HHHBBHH", 1, 0, 6, 1, 3, 1000, 15)
    latencies = []
    try:
        flood.sendall(frame * 2000)
        server.run(asyncio.sleep(0.3))
        for _ in range(3):
            began = time.monotonic()
            assert server.call("POST", "/drives/1/1/stop", {})[0] == 200
            latencies.append(time.monotonic() - began)
    finally:
        flood.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        flood.close()
    server.run(asyncio.sleep(0.1))
    began = time.monotonic()
    assert server.call("POST", "/drives/1/1/stop", {})[0] == 200
    latencies.append(time.monotonic() - began)
    print(f"\nstops beside a client that does not read, then vanishes: "
          f"max {max(latencies) * 1000:.1f} ms")
    assert max(latencies) < 0.5
    assert server.gateway.clients == 0


def test_a_move_queued_through_the_gateway_is_dropped_by_a_stop_and_not_worth_retrying(server):
    """Behind a slow read, a gateway move waits; a stop drops it (0x04) and it never runs."""
    server.call("POST", "/drives/1/1/servo", {"on": True})
    line = server.bus.lines[server.port]

    async def scenario():
        slow = asyncio.ensure_future(server.acall("GET", "/drives/1/1/parameters?first=0&count=30"))
        await asyncio.sleep(0.05)
        move = asyncio.ensure_future(asyncio.to_thread(
            modbus_client_call, server, lambda c: c.write_registers(2004, [0, 9000, 1, 34463, 2],
                                                                    slave=1)))
        deadline = time.monotonic() + 5
        while line.worker.pending(Urgency.COMMAND) < 1:
            assert time.monotonic() < deadline and not move.done() and not slow.done(), \
                (move.done(), slow.done())
            await asyncio.sleep(0.002)
        stopped = await server.acall("POST", "/drives/1/1/stop", {})
        return stopped, await move, await slow

    server.sim.set_fault(1, "delay", 5)
    try:
        before = len(server.log.requests())
        (stop_status, _), reply, _ = server.run(scenario())
    finally:
        server.sim.clear_faults(1)
    assert stop_status == 200
    assert reply.isError() and reply.exception_code == gw.DEVICE_FAILURE
    assert not any(r.startswith("01 10 07 D4") for r in server.log.requests()[before:])



PAGE = {"X-Zetmotion-Client": "page-0123456789", "X-Zetmotion-Client-Name": "dashboard page"}
MOVE_BLOCK = [0, 20000, 0, 500, 1]   # velocity 20000, 500 counts incremental


def latch(server: Server) -> None:
    assert server.call("POST", "/drives/1/1/emergency-stop", {}, headers=PAGE)[0] == 200


def hold(server: Server) -> None:
    status, _ = server.call("POST", "/drives/1/1/move",
                            {"kind": "inc", "position": 500, "velocity": 20000}, headers=PAGE)
    assert status == 200


@pytest.mark.parametrize("setup, says", [(latch, "emergency stop latched"),
                                         (hold, "held by dashboard page")])
@pytest.mark.parametrize("write", [
    lambda c: c.write_registers(2004, MOVE_BLOCK, slave=1),   # a move
    lambda c: c.write_register(2031, 1, slave=1),             # home
    lambda c: c.write_register(2033, 0, slave=1),             # servo off
])
def test_motion_through_the_gateway_obeys_the_latch_and_the_claim(server, setup, says, write):
    """Refused with 0x04 (not worth retrying), nothing sent, the reason in the port log."""
    server.call("POST", "/drives/1/1/servo", {"on": True})
    setup(server)
    server.sim.wait_idle()
    before = writes(server.log)
    reply = modbus(server, write)
    assert reply.isError() and reply.exception_code == gw.DEVICE_FAILURE
    server.sim.wait_idle()
    assert writes(server.log) == before
    log = server.call("GET", "/ports/1/log?lines=20")[1]["lines"]
    assert any("gateway: Modbus TCP client 127.0.0.1:" in x and "refused" in x and says in x
               for x in log), log
    stop = modbus(server, lambda c: c.write_register(2032, 1, slave=1))   # always allowed
    assert not stop.isError()


def test_a_gateway_client_holds_what_it_moves_until_it_goes_away(server):
    server.call("POST", "/drives/1/1/servo", {"on": True})
    client = ModbusTcpClient(*server.address, timeout=5, retries=0)

    def move():
        assert client.connect()
        return client.write_registers(2004, MOVE_BLOCK, slave=1)

    try:
        assert not server.run(asyncio.to_thread(move)).isError()
        claim = server.call("GET", "/drives/1/1")[1]["claim"]
        assert claim["by"].startswith("Modbus TCP client 127.0.0.1:")
        status, body = server.call("POST", "/drives/1/1/move",
                                   {"kind": "inc", "position": 500, "velocity": 20000}, headers=PAGE)
        assert status == 409 and "held by Modbus TCP client" in body["error"]["message"]
    finally:
        client.close()
    deadline = time.monotonic() + 5
    while server.call("GET", "/drives/1/1")[1]["claim"] is not None:
        assert time.monotonic() < deadline, "the claim outlived the connection"
        server.run(asyncio.sleep(0.02))
    status, _ = server.call("POST", "/drives/1/1/move",
                            {"kind": "inc", "position": 500, "velocity": 20000}, headers=PAGE)
    assert status == 200


def test_a_request_the_gateway_trips_over_is_answered_and_the_connection_goes_on(server):
    """Direction words 2 to 255 once ended the connection's task; now 0x03, and the next
    request on the same connection is served."""
    def session(c):
        return [c.write_registers(2012, [0, 1000, direction, 1], slave=1)
                for direction in (2, 7, 255)] + [c.read_holding_registers(1000, 2, slave=1)]
    *refused, read = modbus(server, session)
    assert all(r.isError() and r.exception_code == 0x03 for r in refused), refused
    assert not read.isError()


def test_one_address_holds_a_bounded_number_of_connections(server):
    held: list[socket.socket] = []

    def session() -> None:
        held.extend(socket.create_connection(server.address, timeout=5)
                    for _ in range(gw.PER_ADDRESS))
        # Once the gateway has taken all of those, the next ones are closed at once.
        held[-1].sendall(struct.pack(">HHHBBHH", 1, 0, 6, 1, 0x03, 1000, 2))
        assert held[-1].recv(64)[7] == 0x03
        extra = [socket.create_connection(server.address, timeout=5) for _ in range(3)]
        held.extend(extra)
        for sock in extra:
            assert sock.recv(16) == b""
        # Those within the bound are served.
        held[0].sendall(struct.pack(">HHHBBHH", 2, 0, 6, 1, 0x03, 1000, 2))
        reply = held[0].recv(64)
        assert reply[7] == 0x03 and len(reply) == 13, reply.hex()

    try:
        server.run(asyncio.to_thread(session))
        assert server.gateway.refused >= 3
    finally:
        for sock in held:
            sock.close()


# ---------------------------------------------------------------- the watchdog
WATCHDOG_S = 0.5


@pytest.fixture(scope="module")
def watched(tmp_path_factory):
    """A gateway with a communication-loss watchdog, on a bus of its own."""
    program, log = logged_simulator(tmp_path_factory.mktemp("gateway-watchdog"))
    with SimulatedBus(slaves=(1,), program=program, pace=True) as sim:
        s = gateway_server(sim, log, GatewayOptions("127.0.0.1", 0, None, writes=True,
                                                    watchdog=WATCHDOG_S))
        try:
            yield s
        finally:
            s.close()


def velocity_move(sock: socket.socket) -> None:
    """Velocity 5000 counts/s, positive, on unit 1 (0x10 to 2012), answered."""
    sock.sendall(struct.pack(">HHHBBHHB4H", 7, 0, 15, 1, 0x10, 2012, 4, 8, 0, 5000, 1, 1))
    reply = sock.recv(64)
    assert reply[7] == 0x10, reply.hex()


def until_standing(server: Server, what: str) -> float:
    """Seconds until drive 1 stands; then waits for the connection's claim to end too (it
    ends once the watchdog's stop is confirmed)."""
    began = time.monotonic()
    deadline = began + 10
    while server.call("GET", f"/drives/{server.port}/1")[1]["flags"]["moving"]:
        assert time.monotonic() < deadline, f"the drive still moves after {what}"
        server.run(asyncio.sleep(0.02))
    standing = time.monotonic() - began
    while server.call("GET", f"/drives/{server.port}/1")[1]["claim"] is not None:
        assert time.monotonic() < deadline, f"the claim outlived the connection after {what}"
        server.run(asyncio.sleep(0.02))
    return standing


@pytest.mark.parametrize("loss", ["closed", "silent"])
def test_the_watchdog_stops_what_a_lost_connection_moved(watched, loss):
    assert watched.call("POST", f"/drives/{watched.port}/1/servo", {"on": True})[0] == 200
    sock = socket.create_connection(watched.address, timeout=5)
    try:
        watched.run(asyncio.to_thread(velocity_move, sock))
        assert watched.call("GET", f"/drives/{watched.port}/1")[1]["flags"]["moving"]
        if loss == "closed":
            sock.close()
        seconds = until_standing(watched, f"its connection was {loss}")
        if loss == "silent":   # and the gateway has closed the silent connection
            assert sock.recv(16) == b""
            assert seconds >= WATCHDOG_S * 0.8
        print(f"\ngateway watchdog: connection {loss}: standing {seconds * 1000:.0f} ms later "
              f"(watchdog {WATCHDOG_S} s)")
        log = watched.call("GET", f"/ports/{watched.port}/log?lines=30")[1]["lines"]
        assert any("stopping unit 1" in x for x in log), log
    finally:
        sock.close()


def test_a_connection_that_keeps_asking_keeps_its_move(watched):
    assert watched.call("POST", f"/drives/{watched.port}/1/servo", {"on": True})[0] == 200
    sock = socket.create_connection(watched.address, timeout=5)
    try:
        watched.run(asyncio.to_thread(velocity_move, sock))

        def poll() -> None:
            for n in range(int(3 * WATCHDOG_S / 0.1)):
                sock.sendall(struct.pack(">HHHBBHH", n, 0, 6, 1, 0x03, 1000, 2))
                assert sock.recv(64)[7] == 0x03
                time.sleep(0.1)
        watched.run(asyncio.to_thread(poll))
        assert watched.call("GET", f"/drives/{watched.port}/1")[1]["flags"]["moving"]
    finally:
        sock.close()
    until_standing(watched, "its connection closed")
