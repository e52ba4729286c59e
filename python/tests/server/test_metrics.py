"""GET /metrics read by prometheus_client's own parser, while the test makes traffic."""

from __future__ import annotations

import asyncio

import pytest
from prometheus_client.parser import text_string_to_metric_families
from pymodbus.client import ModbusTcpClient

from zetmotion import Axis
from zetmotion.serve.plant import GatewayOptions, Plant
from zetmotion.sim import SimulatedBus

from conftest import Server, logged_simulator

READ_ONLY = "scraper-token-0123456789"


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    program, log = logged_simulator(tmp_path_factory.mktemp("metrics"))
    with SimulatedBus(slaves=(1, 2), program=program) as sim:
        gateway = GatewayOptions("127.0.0.1", 0)
        s = Server(sim, log, Plant(gateway=gateway, metrics_token=READ_ONLY))
        s.gateway_address = ("127.0.0.1", gateway.port)
        try:
            yield s
        finally:
            s.close()


def scrape(server: Server, token: str | None = None) -> dict:
    """{(name, labels as a sorted tuple): value} of every sample on the page."""
    async def get():
        headers = {"Authorization": f"Bearer {token or server.token}"}
        async with server.client.get("/metrics", headers=headers) as r:
            assert r.status == 200 and r.headers["Content-Type"].startswith("text/plain")
            return await r.text()
    text = server.run(get())
    return {(s.name, tuple(sorted(s.labels.items()))): s.value
            for family in text_string_to_metric_families(text) for s in family.samples}


def value(samples: dict, name: str, **labels) -> float:
    return samples.get((name, tuple(sorted(labels.items()))), 0.0)


def test_each_drive_is_labelled_with_its_axis(server):
    """A drive with an axis: its name, unit and scale as labels; one without: counts."""
    line = server.bus.lines[server.port]
    line.axes[2] = Axis("Y table", 4096 / 360, "deg")
    try:
        samples = scrape(server)
    finally:
        line.axes.clear()
    drives = {labels: v for (name, labels), v in samples.items() if name == "zetmotion_drive_axis"}
    port = str(server.port)
    assert drives == {
        (("axis", ""), ("counts_per_unit", "1"), ("port", port), ("slave", "1"), ("unit", "counts")): 1,
        (("axis", "Y table"), ("counts_per_unit", "11.3778"), ("port", port), ("slave", "2"),
         ("unit", "deg")): 1}


def test_the_counters_move_with_the_traffic(server):
    before = scrape(server)
    for _ in range(5):
        assert server.call("GET", "/drives/1/1")[0] == 200
    server.call("POST", "/drives/1/1/stop", {})
    server.sim.set_fault(2, "silent")
    try:
        assert server.call("GET", "/drives/1/2")[0] == 502
    finally:
        server.sim.clear_faults(2)
    after = scrape(server)
    calls = {u: value(after, "zetmotion_port_calls_total", port="1", urgency=u)
             - value(before, "zetmotion_port_calls_total", port="1", urgency=u)
             for u in ("command", "urgent")}
    assert calls == {"command": 6, "urgent": 2}   # the stop and the read that confirms it
    assert value(after, "zetmotion_port_call_failures_total", port="1", code="RETURN_R_NORESPONSE") \
        == value(before, "zetmotion_port_call_failures_total", port="1", code="RETURN_R_NORESPONSE") + 1
    assert value(after, "zetmotion_port_call_seconds_count", port="1") \
        - value(before, "zetmotion_port_call_seconds_count", port="1") == 8
    assert ("zetmotion_port_queued", (("port", "1"), ("urgency", "poll"))) in after
    assert value(after, "zetmotion_live_rate_asked") == 0   # no page, no MQTT


def test_the_gateways_clients_and_refusals_are_counted(server):
    def session():
        client = ModbusTcpClient(*server.gateway_address, timeout=5, retries=0)
        client.connect()
        try:
            return [client.read_holding_registers(1000, 2, slave=1),
                    client.read_holding_registers(1000, 2, slave=9)]
        finally:
            client.close()
    before = scrape(server)
    replies = server.run(asyncio.to_thread(session))
    after = scrape(server)
    assert not replies[0].isError() and replies[1].exception_code == 0x0A
    assert value(after, "zetmotion_gateway_requests_total") - \
        value(before, "zetmotion_gateway_requests_total") == 2
    assert value(after, "zetmotion_gateway_exceptions_total", code="0x0A") - \
        value(before, "zetmotion_gateway_exceptions_total", code="0x0A") == 1


def test_the_read_only_token_opens_the_metrics_and_nothing_else(server):
    assert value(scrape(server, READ_ONLY), "zetmotion_live_clients") == 0

    async def ask(method: str, path: str, token: str | None):
        headers = {"Authorization": f"Bearer {token}"} if token else {}
        async with server.client.request(method, path, headers=headers) as r:
            return r.status

    assert server.run(ask("GET", "/metrics", None)) == 401
    assert server.run(ask("GET", "/metrics", "not-the-token")) == 401
    assert server.run(ask("POST", "/metrics", READ_ONLY)) == 405
    before = server.log.quiet_count()
    assert server.run(ask("POST", "/api/v1/drives/1/1/stop", READ_ONLY)) == 401
    assert server.run(ask("GET", "/api/v1/ports", READ_ONLY)) == 401
    assert server.log.quiet_count() == before


def test_the_achieved_live_rate_is_the_same_for_every_reader(server):
    """Two scrapers right after each other read the poller's rate, not the time between them."""
    async def scraped() -> float:
        async with server.client.get("/metrics", headers=server.headers()) as r:
            text = await r.text()
        return next(s.value for family in text_string_to_metric_families(text)
                    for s in family.samples if s.name == "zetmotion_live_rate_achieved")

    async def two_readers():
        async with server.client.ws_connect("/api/v1/live?rate=10", headers=server.headers()) \
                as ws:
            statuses = 0
            while statuses < 60:   # the rate's window full of rounds at 10 a second
                if (await ws.receive_json(timeout=5)).get("type") == "status":
                    statuses += 1
            return await scraped(), await scraped()

    first, second = server.run(asyncio.wait_for(two_readers(), 60))
    assert 7 <= first <= 12 and 7 <= second <= 12, (first, second)
    assert abs(first - second) < 1.0, (first, second)
