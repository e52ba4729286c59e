"""pytest fixtures for tests against a simulated bus. Installed with the package
as a pytest plugin (entry point ``zetmotion``); without installing, add
``pytest_plugins = ["zetmotion.pytest_plugin"]`` to a conftest.py.

    def test_move(sim_bus):
        with sim_bus.connect() as port:
            ...

    @pytest.mark.sim_bus(slaves=(1, 2), faults={2: "silent"})
    def test_two(sim_port):                  # an open Port with the drives attached
        ...

``sim_bus``: a started ``SimulatedBus`` (slave 1 unless the ``sim_bus`` marker
says otherwise; its keywords are SimulatedBus's), stopped after the test.
``sim_port``: an open ``Port`` on it with every slave attached, closed after.
"""
from __future__ import annotations

import pytest

from .sim import SimulatedBus


def pytest_configure(config) -> None:
    config.addinivalue_line("markers", "sim_bus(**options): options of the sim_bus fixture "
                                       "(slaves, baud, faults, pace)")


@pytest.fixture
def sim_bus(request):
    marker = request.node.get_closest_marker("sim_bus")
    options = dict(marker.kwargs) if marker else {}
    with SimulatedBus(**options) as bus:
        yield bus


@pytest.fixture
def sim_port(sim_bus):
    with sim_bus.connect() as port:
        yield port
