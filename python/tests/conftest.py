import pytest

import zetmotion.log
# The package's own fixtures (sim_bus, sim_port), also when it is not installed
# and its pytest plugin entry point is therefore not registered.
from zetmotion.pytest_plugin import pytest_configure, sim_bus, sim_port  # noqa: F401


@pytest.fixture(scope="session", autouse=True)
def port_logs(tmp_path_factory):
    """The ports' log files go to a folder of the test session, not the current one."""
    folder = tmp_path_factory.mktemp("logs")
    zetmotion.log.set_folder(folder)
    return folder


@pytest.fixture
def drive(sim_port):
    """Drive 1 of a fresh simulated bus, servo on."""
    d = sim_port[1]
    d.servo_on()
    return d
