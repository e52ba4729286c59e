"""A simulated bus of drives, for tests and notebooks without hardware.

    from zetmotion.sim import SimulatedBus
    with SimulatedBus(slaves=(1, 2)) as bus:
        with bus.connect() as port:          # a Port with drives 1 and 2 attached
            port[1].servo_on()
            bus.set_fault(2, "silent")       # from now on drive 2 does not answer

``SimulatedBus`` starts the project's simulator program (``zetmotion-sim``) on a
new pseudo-terminal, maps a port number to it (``bus.port_number``,
``bus.device``) and stops it on exit; the program also ends by itself when this
process goes away. POSIX only.

Faults, per slave, at start (``faults={2: "silent", 3: ("delay", 150)}``) or at
any time (``set_fault``): ``silent``, ``bad-crc``, ``("delay", ms)`` before each
reply, ``("byte-delay", ms)`` between reply bytes, ``("wrong-slave", n)``,
``("wrong-function", f)``, ``("cut", n)`` bytes missing, ``("exception", first,
last[, code])`` for requests touching those registers. ``clear_faults(slave)``
ends them. The pytest fixture ``sim_bus`` (``zetmotion.pytest_plugin``) gives a
started bus to a test.

Finding the program: ``ZETMOTION_SIM``, the package's folder, ``<prefix>/bin``
of the install prefix the package lies under (``cmake --install``), the build
tree (``build/posix/sim``), then ``PATH``.
"""
from __future__ import annotations

import os
import shutil
import subprocess
import threading
from typing import Iterable, List, Mapping, Optional, Sequence, Tuple, Union

from . import _loader, checks, lib
from .port import Port, release_number, take_number

# A fault as set_fault takes it: "silent", or ("delay", 150).
Fault = Union[str, Tuple]
PROGRAM = "zetmotion-sim"


class SimulatorError(RuntimeError):
    """The simulator program is missing, did not start, or refused a command."""


def find_program() -> str:
    tried = []
    env = os.environ.get("ZETMOTION_SIM")
    places = ([env] if env else []) + [str(_loader.PACKAGE_DIR / PROGRAM)] + \
        [str(d / PROGRAM) for d in _loader.prefix_dirs("bin")] + \
        [str(d / "sim" / PROGRAM) for d in _loader.build_dirs("linux")[:1]]
    for p in places:
        if os.access(p, os.X_OK) and os.path.isfile(p):
            return p
        tried.append(p)
    found = shutil.which(PROGRAM)
    if found:
        return found
    raise SimulatorError("zetmotion: the simulator program was not found. Looked at: "
                         + ", ".join(tried) + ", and PATH. Set ZETMOTION_SIM, install it (cmake --install) or run ./run build.")


def _fault_words(fault: Fault) -> List[str]:
    if isinstance(fault, str):
        return fault.replace("_", "-").split()
    return [str(fault[0]).replace("_", "-")] + [str(int(v)) for v in fault[1:]]


class SimulatedBus:
    """A bus of simulated drives ``slaves`` on a pseudo-terminal.

    ``baud`` is the rate ports open at (``connect``); ``pace`` also makes the
    simulator answer as slowly as a real line at that rate. ``port`` chooses the
    port number (default: one no Port of this process uses)."""

    def __init__(self, slaves: Iterable[int] = (1,), baud: int = 115200,
                 faults: Optional[Mapping[int, Union[Fault, Sequence[Fault]]]] = None,
                 port: Optional[int] = None, pace: bool = False, program: Optional[str] = None):
        self.slaves: Tuple[int, ...] = tuple(checks.uint8(s, "slaves") for s in slaves)
        self.baud = checks.baud(baud)
        if port is not None:
            checks.port_number(port, "port")
        self.pace = pace
        self._faults = dict(faults or {})
        self._wanted_port = port
        self._program = program
        self._proc: Optional[subprocess.Popen] = None
        self._lock = threading.Lock()  # one control command at a time
        self.device: str = ""
        self.port_number: int = -1

    # ------------------------------------------------------------ life cycle
    def start(self) -> "SimulatedBus":
        if self._proc is not None:
            return self
        cmd = [self._program or find_program(), "--slaves", ",".join(map(str, self.slaves)),
               "--control", "--quiet"]
        if self.pace:
            cmd += ["--baud", str(self.baud)]
        self._proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, text=True, bufsize=1)
        first = self._proc.stdout.readline().strip()
        if not first.startswith("/"):
            err = self._proc.stderr.read() if self._proc.poll() is not None else ""
            self._kill()
            raise SimulatorError(f"zetmotion: the simulator did not start: {first or err.strip()}")
        self.device = first
        self.port_number = take_number(self._wanted_port, self, bus=True)
        if not lib.WINDOWS:
            lib.ZET_SetPortDevice(self.port_number, self.device.encode())
        try:
            for slave, faults in self._faults.items():
                if isinstance(faults, (str, tuple)):
                    faults = [faults]
                for fault in faults:
                    self.set_fault(slave, *([fault] if isinstance(fault, str) else fault))
        except BaseException:
            self.stop()
            raise
        return self

    def stop(self) -> None:
        """Stops the simulator (closing its input ends it) and drops the mapping."""
        if self._proc is None:
            return
        try:
            self._proc.stdin.close()
            self._proc.wait(timeout=5)
        except (OSError, subprocess.TimeoutExpired):
            pass
        self._kill()
        if self.port_number >= 0:
            release_number(self.port_number, self, bus=True)
            self.port_number = -1

    def _kill(self) -> None:
        p, self._proc = self._proc, None
        if p is None:
            return
        if p.poll() is None:
            p.kill()
            p.wait()
        for f in (p.stdin, p.stdout, p.stderr):
            try:
                f.close()
            except (OSError, ValueError):
                pass

    def __enter__(self) -> "SimulatedBus":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()

    @property
    def running(self) -> bool:
        return self._proc is not None and self._proc.poll() is None

    # ------------------------------------------------------------ using it
    def connect(self, slaves: Optional[Iterable[int]] = None) -> Port:
        """An open Port on the bus with ``slaves`` (default: all) attached; use it
        in a with-block or close it."""
        return Port(self.port_number, self.device, self.baud,
                    slaves=self.slaves if slaves is None else slaves).open()

    # ------------------------------------------------------------ faults and drive state
    def command(self, line: str) -> None:
        """Sends one control line to the simulator (see sim/src/control_commands.h)."""
        with self._lock:
            if not self.running:
                raise SimulatorError("zetmotion: the simulator is not running")
            self._proc.stdin.write(line + "\n")
            self._proc.stdin.flush()
            answer = self._proc.stdout.readline().strip()
        if answer != "ok":
            raise SimulatorError(f"zetmotion: the simulator refused '{line}': {answer or 'no answer'}")

    def set_fault(self, slave: int, kind: str, *values: int) -> None:
        """Adds a fault to a drive: ``set_fault(2, "silent")``, ``set_fault(2, "delay", 150)``,
        ``set_fault(2, "exception", 1000, 1017, 2)``."""
        checks.uint8(slave, "slave"), checks.text(kind, "kind")
        for k, v in enumerate(values):
            checks.uint32(v, f"values[{k}]")
        self.command(" ".join(["fault", str(slave)] + _fault_words((kind,) + values)))

    def clear_faults(self, slave: int) -> None:
        """Drive ``slave`` answers normally again."""
        self.command(f"clear {checks.uint8(slave, 'slave')}")

    def wait_idle(self, timeout: float = 5.0) -> None:
        """Waits until the simulator has answered every request on the line,
        late replies of delay faults included (before the next test step)."""
        timeout = checks.seconds(timeout, "timeout", 600.0, zero=True)
        self.command(f"idle {int(timeout * 1000)}")

    def raise_alarm(self, slave: int, alarm: int) -> None:
        """The drive raises alarm ``alarm`` as a fault in it would (servo off, motion ends)."""
        self.command(f"alarm {checks.uint8(slave, 'slave')} {checks.uint16(alarm, 'alarm')}")

    def set_inputs(self, slave: int, inputs: int) -> None:
        """The drive's input status word."""
        self.command(f"inputs {checks.uint8(slave, 'slave')} {checks.uint32(inputs, 'inputs')}")

    def __repr__(self) -> str:
        return f"<SimulatedBus slaves={self.slaves} device={self.device or '-'} port={self.port_number}>"
