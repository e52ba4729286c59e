import os
import sys

import pytest

import zetmotion.log
from zetmotion.sim import SimulatedBus, find_program
# The package's own fixtures (sim_bus, sim_port), the way the docs say: loaded
# once whether or not an installed package registered the plugin already.
pytest_plugins = ["zetmotion.pytest_plugin"]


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


@pytest.fixture(scope="module")
def traced_bus(tmp_path_factory):
    """A simulated bus (drives 1 and 2) whose simulator writes every request it
    receives to ``bus.request_log`` (its own trace, lines "<- 01 03 ..."), so a
    test sees what reached the line."""
    folder = tmp_path_factory.mktemp("traced")
    log = folder / "requests.log"
    log.write_text("")
    program = find_program()
    wrapper = folder / "zetmotion-sim-traced"
    wrapper.write_text(
        f"#!{sys.executable}\n"
        "import os, sys\n"
        f"fd = os.open({str(log)!r}, os.O_WRONLY | os.O_APPEND)\n"
        "os.dup2(fd, 2)\n"
        f"os.execv({program!r}, [{program!r}] + [a for a in sys.argv[1:] if a != '--quiet'])\n")
    os.chmod(wrapper, 0o755)
    with SimulatedBus(slaves=(1, 2), program=str(wrapper)) as bus:
        bus.request_log = log
        yield bus


@pytest.fixture
def traced_port(traced_bus):
    with traced_bus.connect() as port:
        yield port
