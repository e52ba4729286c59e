"""pytest fixtures for tests against a simulated bus. Installed with pip, the
package registers this plugin (entry point ``zetmotion.pytest_plugin``): nothing
to do. Otherwise (a source tree, a ``cmake --install`` copy) add
``pytest_plugins = ["zetmotion.pytest_plugin"]`` to the root conftest.py, or run
``pytest -p zetmotion.pytest_plugin``; with both, the plugin is loaded once.
Importing it loads no native library: a test session that uses no fixture of it
runs without one.

    def test_move(sim_bus):
        with sim_bus.connect() as port:
            ...

    @pytest.mark.sim_bus(slaves=(1, 2), faults={2: "silent"})
    def test_two(sim_port):                  # an open Port with the drives attached
        ...

``sim_bus``: a started ``SimulatedBus`` (slave 1 unless the ``sim_bus`` marker
says otherwise; its keywords are SimulatedBus's), stopped after the test.
``sim_port``: an open ``Port`` on it with every slave attached, closed after.
The ports' log files go to a folder of the session's temporary directory
(``zetmotion-logs``), not the current folder, unless the test process chose a
log folder itself (``zetmotion.log.set_folder``) before.
"""
from __future__ import annotations

import pytest

from . import log
from .sim import SimulatedBus


def pytest_configure(config) -> None:
    config.addinivalue_line("markers", "sim_bus(**options): options of the sim_bus fixture "
                                       "(slaves, baud, faults, pace)")


@pytest.fixture(scope="session")
def zetmotion_log_folder(tmp_path_factory):
    """Where the port logs of the session go (None: the folder the process chose)."""
    if log.folder_chosen():
        return None
    folder = tmp_path_factory.getbasetemp() / "zetmotion-logs"
    folder.mkdir(exist_ok=True)
    log.set_folder(folder, chosen=False)
    return folder


@pytest.fixture
def sim_bus(request, zetmotion_log_folder):
    marker = request.node.get_closest_marker("sim_bus")
    options = dict(marker.kwargs) if marker else {}
    with SimulatedBus(**options) as bus:
        yield bus


@pytest.fixture
def sim_port(sim_bus):
    with sim_bus.connect() as port:
        yield port
