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

Replay: ``SimulatedBus(replay="Modbus_Logfile_Port1.txt")`` answers as the
drives of a port log (level 3) answered; a request the log has no answer for
gets none (``replay_status()`` counts them).

Motion: each simulated drive moves like a servo (ramps, a position loop,
decelerating stops). ``limits=(-50000, 50000)`` and ``home=1200`` put every
drive's limit and home switches there (``set_limits``, ``set_home`` change one
drive's later): places on the axis that a motion meets and stops past. The
profile: ``"stiff"`` (the default here, for tests: moves over in milliseconds),
``"servo"`` (ramps and following error a person can see, as ``zet sim`` and
``serve --sim`` start) or ``"ideal"`` (no ramps, no lag). The simulated drive
keeps its motion settings in parameters (``PARAM_*`` below), so
``drive.params[PARAM_ACCELERATION] = 200000`` changes how it moves.

Simulated time: ``SimulatedBus(sim_time=True)`` runs the drives' motion only when
the test says so: ``advance(seconds)``, or ``run_until(slave, "in-position")``;
``bus.time`` is the simulated time in seconds. A 10 s move then takes a fraction
of a second, and the same commands give the same trace every time
(``drive.trace_move`` on such a bus samples in simulated time). Replies, delay
faults and time-outs of the line stay on real time.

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
PROFILES = ("stiff", "servo", "ideal")
CONDITIONS = ("standing", "in-position", "moving", "alarm")  # what run_until waits for

# The simulated drive's motion parameters (as sim/include/zetsim/simulator.h numbers them).
PARAM_ACCELERATION = 20        # counts/s^2; 0: the velocity steps
PARAM_DECELERATION = 21        # counts/s^2, moves and stops
PARAM_QUICK_STOP = 22          # counts/s^2, a stop repeated while stopping
PARAM_POSITION_GAIN = 23       # 1/s
PARAM_INTEGRAL_GAIN = 24       # 1/s^2
PARAM_FEED_FORWARD = 25        # percent
PARAM_FOLLOWING_LIMIT = 26     # counts; beyond it alarm 2; 0: no check
PARAM_IN_POSITION_WINDOW = 27  # counts
PARAM_S_CURVE_MS = 28          # jerk time, ms; 0: trapezoid
PARAM_LIMIT_ALARM = 29         # 1: a switch reached by a move raises alarm 3
PARAM_SERVO_OFF_BRAKE = 30     # 1/s: servo off, the axis coasts; non-zero brakes dynamically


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


class SimulatedTime:
    """The clock of a bus on simulated time, which traces use: ``now()`` is the
    bus's time, ``sleep(seconds)`` advances it."""
    simulated = True

    def __init__(self, bus: "SimulatedBus"):
        self._bus = bus

    def now(self) -> float:
        return self._bus.time

    def sleep(self, seconds: float) -> None:
        self._bus.advance(seconds)


def _fault_words(fault: Fault) -> List[str]:
    if isinstance(fault, str):
        return fault.replace("_", "-").split()
    return [str(fault[0]).replace("_", "-")] + [str(int(v)) for v in fault[1:]]


class SimulatedBus:
    """A bus of simulated drives ``slaves`` on a pseudo-terminal.

    ``baud`` is the rate ports open at (``connect``); ``pace`` also makes the
    simulator answer as slowly as a real line at that rate. ``port`` chooses the
    port number (default: one no Port of this process uses). ``sim_time``: the
    motion moves on only by ``advance`` and ``run_until``."""

    def __init__(self, slaves: Iterable[int] = (1,), baud: int = 115200,
                 faults: Optional[Mapping[int, Union[Fault, Sequence[Fault]]]] = None,
                 port: Optional[int] = None, pace: bool = False, program: Optional[str] = None,
                 limits: Optional[Tuple[int, int]] = None, home: Optional[int] = None,
                 profile: str = "stiff", sim_time: bool = False,
                 replay: Optional[Union[str, os.PathLike]] = None):
        if profile not in PROFILES:
            raise ValueError(f"profile is one of {', '.join(PROFILES)}, not {profile!r}")
        if limits is not None:
            if not isinstance(limits, (tuple, list)) or len(limits) != 2:
                raise TypeError(f"limits is a pair (negative, positive), not {limits!r}")
            limits = (checks.int32(limits[0], "limits"), checks.int32(limits[1], "limits"))
            if not limits[0] < limits[1]:
                raise ValueError(f"limits are (negative, positive) with negative < positive, not {limits!r}")
        self.slaves: Tuple[int, ...] = tuple(checks.uint8(s, "slaves") for s in slaves)
        self.limits = limits
        self.home = None if home is None else checks.int32(home, "home")
        self.profile = profile
        self.baud = checks.baud(baud)
        if port is not None:
            checks.port_number(port, "port")
        self.pace = pace
        self.sim_time = bool(sim_time)
        self._micros = 0  # the simulated time, as the simulator last said
        self._faults = dict(faults or {})
        self._wanted_port = port
        self._program = program
        self.replay = None if replay is None else os.fspath(replay)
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
        if self.limits is not None:
            cmd += ["--limits", f"{self.limits[0]}:{self.limits[1]}"]
        if self.home is not None:
            cmd += ["--home", str(self.home)]
        cmd += ["--profile", self.profile]
        if self.sim_time:
            cmd += ["--sim-time"]
            self._micros = 0
        if self.replay is not None:  # the log's drives, as they answered
            cmd = [cmd[0], "--replay", self.replay, "--control", "--quiet"]
        self._proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, text=True, bufsize=1)
        first = self._proc.stdout.readline().strip()
        if not first.startswith("/"):
            if not first:  # the program closed its output: it is ending
                try:
                    self._proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    pass
            err = self._proc.stderr.read() if self._proc.poll() is not None else ""
            self._kill()
            raise SimulatorError(f"zetmotion: the simulator did not start: {first or err.strip()}")
        self.device = first
        if self.replay is not None:
            self.slaves = tuple(self.replay_status()["slaves"])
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
        port = Port(self.port_number, self.device, self.baud,
                    slaves=self.slaves if slaves is None else slaves)
        if self.sim_time:
            port.clock = SimulatedTime(self)  # traces on it sample in simulated time
        return port.open()

    # ------------------------------------------------------------ faults and drive state
    def _ask(self, line: str) -> str:
        with self._lock:
            if not self.running:
                raise SimulatorError("zetmotion: the simulator is not running")
            self._proc.stdin.write(line + "\n")
            self._proc.stdin.flush()
            return self._proc.stdout.readline().strip()

    def replay_status(self) -> dict:
        """A replaying bus (``replay=PORTLOG``): ``exchanges`` read from the log,
        ``remaining`` not yet asked for, ``unmatched`` requests it had no answer
        for (left unanswered), ``skipped`` result lines of calls it does not
        rebuild, and the ``slaves`` it answers for."""
        words = self._ask("replay").split()
        if words[:2] != ["ok", "replay"]:
            raise SimulatorError(f"zetmotion: the simulator is not replaying a log: {' '.join(words)}")
        status = {k: int(v) for k, v in zip(words[2:-2:2], words[3:-2:2])}
        status["slaves"] = [int(s) for s in words[-1].split(",") if s] if words[-2] == "slaves" else []
        return status

    def command(self, line: str) -> str:
        """Sends one control line to the simulator (see sim/src/control_commands.h);
        returns what its answer says after "ok" (the simulated time, for the
        commands of simulated time)."""
        answer = self._ask(line)
        if answer != "ok" and not answer.startswith("ok "):
            raise SimulatorError(f"zetmotion: the simulator refused '{line}': {answer or 'no answer'}")
        return answer[3:]

    # ------------------------------------------------------------ simulated time
    @property
    def time(self) -> float:
        """Seconds of simulated time since the start (0.0 on real time)."""
        return self._micros / 1e6

    def _timed(self, line: str) -> float:
        if not self.sim_time:
            raise SimulatorError("zetmotion: this bus runs on real time: SimulatedBus(sim_time=True) "
                                 "runs it on simulated time")
        try:
            self._micros = int(self.command(line))
        except SimulatorError:
            self._micros = int(self.command("time"))  # the time a failed wait ran is spent
            raise
        return self.time

    def advance(self, seconds: float) -> float:
        """Runs the motion ``seconds`` of simulated time on (to the microsecond);
        returns the simulated time."""
        seconds = checks.seconds(seconds, "seconds", 3600.0, zero=True)
        return self._timed(f"advance {round(seconds * 1e6)}")

    def run_until(self, slave_or_condition, condition: str = "standing", timeout: float = 60.0,
                  step: float = 0.001) -> float:
        """Runs the simulated time on until drive ``slave`` is ``condition``
        ('standing': no motion bit; 'in-position' and not moving; 'moving';
        'alarm'), checked at every motion step inside the simulator, or until a
        callable returns true, checked every ``step`` seconds. Returns the
        simulated seconds it ran; raises ``WaitTimeout`` when ``timeout``
        simulated seconds pass first (that time is spent)."""
        from .errors import WaitTimeout
        timeout = checks.seconds(timeout, "timeout", 3600.0)
        begin = self.time
        if callable(slave_or_condition):
            step = checks.seconds(step, "step", 60.0)
            while not slave_or_condition():
                if self.time - begin >= timeout:
                    raise WaitTimeout(f"zetmotion: the condition did not hold within {timeout:g} s of "
                                      "simulated time", function="run_until")
                self.advance(step)
            return self.time - begin
        slave = checks.uint8(slave_or_condition, "slave")
        if condition not in CONDITIONS:
            raise ValueError(f"condition is one of {', '.join(CONDITIONS)}, not {condition!r}")
        try:
            self._timed(f"until {slave} {condition} {round(timeout * 1e6)}")
        except SimulatorError as e:
            if " within " not in str(e):
                raise
            raise WaitTimeout(f"zetmotion: drive {slave} was not {condition} within {timeout:g} s of "
                              "simulated time", function="run_until", slave=slave) from None
        return self.time - begin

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

    def set_serial(self, slave: int, serial: str) -> None:
        """The drive's serial number (registers 35-39, at most 10 characters, default
        SIM0000001), so the drives of two buses can be told apart; ``info().serial``
        shows its characters 5 to 10 (registers 37-39)."""
        checks.uint8(slave, "slave"), checks.text(serial, "serial")
        if not 0 < len(serial) <= 10 or not serial.isascii() or not serial.isprintable() \
                or " " in serial:
            raise ValueError(f"serial: 1 to 10 printable ASCII characters without spaces, "
                             f"not {serial!r}")
        self.command(f"serial {slave} {serial}")

    def set_inputs(self, slave: int, inputs: int) -> None:
        """The drive's input status word."""
        self.command(f"inputs {checks.uint8(slave, 'slave')} {checks.uint32(inputs, 'inputs')}")

    def set_limits(self, slave: int, negative: int, positive: int) -> None:
        """The drive's limit switches: places a running motion meets, and stops past."""
        self.command(f"limits {checks.uint8(slave, 'slave')} {checks.int32(negative, 'negative')} "
                     f"{checks.int32(positive, 'positive')}")

    def set_home(self, slave: int, position: int) -> None:
        """The drive's home switch, which origin search finds."""
        self.command(f"home {checks.uint8(slave, 'slave')} {checks.int32(position, 'position')}")

    def set_profile(self, slave: int, profile: str) -> None:
        """'stiff', 'servo' or 'ideal': the drive's motion parameters and plant."""
        if profile not in PROFILES:
            raise ValueError(f"profile is one of {', '.join(PROFILES)}, not {profile!r}")
        self.command(f"profile {checks.uint8(slave, 'slave')} {profile}")

    def __repr__(self) -> str:
        return f"<SimulatedBus slaves={self.slaves} device={self.device or '-'} port={self.port_number}>"
