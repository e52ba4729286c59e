import os
import shutil
import socket
import subprocess
import sys
import time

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


def simulator_with(folder, extra=(), log=None) -> str:
    """A wrapper of the simulator program that adds ``extra`` options and, with
    ``log``, writes its request trace ("<- 01 03 ...") to that file."""
    program = find_program()
    wrapper = folder / "zetmotion-sim-wrapped"
    lines = [f"#!{sys.executable}", "import os, sys",
             "args = sys.argv[1:]"]
    if log is not None:
        lines += [f"fd = os.open({str(log)!r}, os.O_WRONLY | os.O_CREAT | os.O_APPEND)",
                  "os.dup2(fd, 2)", "args = [a for a in args if a != '--quiet']"]
    lines.append(f"os.execv({program!r}, [{program!r}] + args + {list(extra)!r})")
    wrapper.write_text("\n".join(lines) + "\n")
    os.chmod(wrapper, 0o755)
    return str(wrapper)


@pytest.fixture
def wrap_simulator():
    """``simulator_with`` for tests that build their own wrapped simulator."""
    return simulator_with


@pytest.fixture(scope="module")
def traced_bus(tmp_path_factory):
    """A simulated bus (drives 1 and 2) whose simulator writes every request it
    receives to ``bus.request_log``, so a test sees what reached the line."""
    folder = tmp_path_factory.mktemp("traced")
    log = folder / "requests.log"
    log.write_text("")
    with SimulatedBus(slaves=(1, 2), program=simulator_with(folder, log=log)) as bus:
        bus.request_log = log
        yield bus


@pytest.fixture
def traced_port(traced_bus):
    with traced_bus.connect() as port:
        yield port


def holder(port: int, pid: int) -> str:
    """Who holds the TCP port: "process" (pid listens on it), "other" (a socket
    of another program has it as its own end: pid cannot have it) or "" (nobody
    yet). The sockets of /proc/net/tcp (state 0A listening; inode 0 is one
    closed, waiting out its time) against pid's descriptors; looking there does
    not connect."""
    wanted = ":%04X" % port
    # The table first, then the descriptors: a socket pid makes meanwhile is
    # then among its descriptors already, never taken for another program's.
    sockets = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as lines:
            for line in list(lines)[1:]:
                fields = line.split()
                if fields[1].endswith(wanted) and fields[9] != "0":
                    sockets.append((fields[3], fields[9]))
    own = set()
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        fds = []
    for fd in fds:
        try:
            own.add(os.readlink(f"/proc/{pid}/fd/{fd}"))
        except OSError:
            pass   # closed meanwhile (the listing's own descriptor among them)
    found = ""
    for state, inode in sockets:
        if f"socket:[{inode}]" not in own:
            return "other"
        if state == "0A":
            found = "process"
    return found


@pytest.fixture
def ser2net(tmp_path, sim_bus):
    """``ser2net(accepter)`` starts ser2net in front of the simulated bus on a
    free port of 127.0.0.1 with that accepter ("tcp", "tcp(nodelay)",
    "telnet(rfc2217),tcp(nodelay)") and returns the port; stopped after the test."""
    if shutil.which("ser2net") is None:
        pytest.skip("ser2net is not installed")
    servers = []

    def start(accepter: str) -> int:
        # ser2net cannot pick its port and does not say when it is taken (it runs
        # on without it): a port another program holds is left for a fresh one.
        for _ in range(5):
            with socket.socket() as s:
                s.bind(("127.0.0.1", 0))
                port = s.getsockname()[1]
            config = tmp_path / f"ser2net-{port}.yaml"
            config.write_text("connection: &line\n"
                              f"  accepter: {accepter},127.0.0.1,{port}\n"
                              f"  connector: serialdev,{sim_bus.device},115200n81,local\n"
                              "  options:\n"
                              "    chardelay: false\n")
            out = tmp_path / f"ser2net-{port}.out"
            with open(out, "w") as f:
                server = subprocess.Popen(["ser2net", "-n", "-c", str(config), "-P",
                                           str(tmp_path / f"ser2net-{port}.pid")],
                                          stdout=f, stderr=subprocess.STDOUT)
            servers.append(server)
            deadline = time.monotonic() + 20
            while not (held := holder(port, server.pid)):
                if time.monotonic() > deadline:
                    pytest.fail("ser2net did not listen: " + out.read_text())
                time.sleep(0.02)
            if held == "process":
                return port
        pytest.fail(f"ser2net found its port taken 5 times: {out.read_text()}")

    yield start
    for s in servers:
        s.terminate()
        try:
            s.wait(5)
        except subprocess.TimeoutExpired:
            s.kill()
            s.wait()

