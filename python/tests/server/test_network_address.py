"""A port whose device is a network address: Port(device="tcp://...") and the
server started with --device tcp://..., against ser2net bridging to the
simulator. The address comes from whoever starts the program; nothing in the
server's API names a device or a host."""

from __future__ import annotations

import asyncio
import shutil

import pytest
from aiohttp.test_utils import TestClient, TestServer

from zetmotion import Port
from zetmotion.port import release_number, take_number
from zetmotion.serve.app import make_app
from zetmotion.serve.line.bus import Bus
from zetmotion.serve.cli import arguments, lines_of
from zetmotion.status import AxisStatus
from zetmotion.serve.support.security import allowed_hosts, new_token

pytestmark = pytest.mark.skipif(shutil.which("ser2net") is None, reason="ser2net is not installed")


@pytest.fixture
def address(ser2net):
    """tcp://127.0.0.1:PORT of a ser2net in raw mode in front of the simulated bus."""
    return f"tcp://127.0.0.1:{ser2net('tcp')}"


@pytest.fixture
def number():
    """A port number no other Port of this process holds, kept for the test's own
    Port or server (held the way a simulated bus holds its number beside them)."""
    holder = object()
    n = take_number(None, holder, bus=True)
    yield n
    release_number(n, holder, bus=True)


def test_port_with_a_network_address(address, number):
    with Port(number, address, slaves=[1]) as port:
        assert port.device == address
        drive = port[1]
        drive.servo_on()
        assert drive.status & AxisStatus.SERVO_ON
        drive.servo_off()


def test_server_serves_the_address_it_was_started_with_and_no_other(address, number):
    args = arguments(["--port", str(number), "--device", address])
    bus = Bus(lines_of(args, None))
    bus.open([1])
    token = new_token()
    hosts: set[str] = set()
    loop = asyncio.new_event_loop()

    async def session():
        client = TestClient(TestServer(make_app(bus, token, hosts), host="127.0.0.1"))
        await client.start_server()
        hosts.update(allowed_hosts("127.0.0.1", client.port))
        headers = {"Authorization": f"Bearer {token}"}
        try:
            async with client.get("/api/v1/ports", headers=headers) as r:
                ports = (await r.json())["ports"]
            # A scan names a served port only; a body naming a device is not read.
            async with client.post(f"/api/v1/ports/{number}/scan", headers=headers,
                                   json={"device": "tcp://127.0.0.2:1", "port": number + 1}) as r:
                scanned = r.status, await r.json()
            async with client.post(f"/api/v1/ports/{number + 1}/scan", headers=headers) as r:
                other = r.status
            return ports, scanned, other
        finally:
            await client.close()

    try:
        ports, (status, body), other = loop.run_until_complete(session())
    finally:
        bus.close()
        loop.close()
    assert [(p["port"], p["device"]) for p in ports] == [(number, address)]
    assert status == 200 and body["found"] == [1]
    assert other == 404
