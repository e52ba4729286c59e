"""A Modbus TCP server in front of one port: SCADA and PLCs share the line with the server.

The unit id of a request is the slave number of a drive attached on the port. The
library is the only way to the line, so each request becomes the library calls
that make those register transactions, run on the port's worker like any other
command (docs/fleet.md has the register view):

- 0x03 read holding registers: any address, 1 to 125 registers, read two at a
  time (ZET_ReadDwordRegister; one ZET_ReadWordRegister for an odd last one);
  more than two registers within the status block 1000 to 1014 in one
  transaction (ZET_GetAllStatus).
  Each line transaction is its own call on the worker, so a stop waits for at
  most one of them, not for a whole long read; a read that spans several
  transactions may therefore see values of different moments.
- 0x06 and 0x10, only with writes on: the registers a library function writes,
  through that function (each one action of the server's vocabulary,
  line/actions.py, named in WRITES): stop (2032 = 1), home (2031 = 1), servo (2033 = 0/1),
  alarm reset (2035 = 1), outputs 1041 to 1049, the move blocks at 2004 (5
  registers) and 2012 (4 registers) written whole, and working parameters
  5000 + 2p written as whole pairs. Anything else: exception 0x02.
- Any other function code: exception 0x01, as is 0x06/0x10 in read-only mode.

Each connection is a client of the server's rules (control.Control) with its own
identity, "modbus-tcp HOST:PORT": the stop write is a confirmed stop, answered
once the drive is seen standing; a move or home takes the drive's claim for the
connection (released when it closes) and, like servo, is refused while the drive
is latched by an emergency stop or held by another client. There is no reset of
the latch over Modbus TCP.

A velocity move runs until it is stopped, so it is taken only with a watchdog
(--modbus-tcp-watchdog SECONDS): then every drive a connection moved is stopped
(confirmed) when that connection closes or sends nothing for that long. Without
one the velocity block is refused (0x04, the reason in the port log), as MQTT
refuses velocity moves. A move at 0 counts/s is no move: 0x03. One address holds
at most PER_ADDRESS connections, all of them MAX_CONNECTIONS (the files are the
server's too); more are closed as they are accepted (acceptor.py),
so one that opens them again as fast as they close costs the others little.

Replies: the drive's own exception code (``CommandError.exception_code``, which
the library keeps for every command, with the port log on or off; 0x04 where it
has none: a request the library refused unsent, or a library without
ZET_GetLastExceptionCode), 0x0B
when the drive did not answer (also a stop that failed because the port was
lost), 0x0A for a unit that is not an attached drive, 0x06 (busy) when a client
has more than PER_CLIENT requests waiting or a read was dropped by the shutdown;
0x04 for a write a stop dropped, for motion refused by the latch or another
client's claim (the reason goes to the port log), for a stop that did not
take, and for any failure of the server itself (logged; the connection goes on).
"""

from __future__ import annotations

import argparse
import asyncio
import collections
import os
import struct
import sys
from dataclasses import dataclass
from typing import Any, Callable

from ... import log as zlog
from ...errors import CommandError, NotAttachedError, PortError, TransportError
from ..line.actions import Actions, Rule, ACTIONS
from ..line.bus import Line
from ..line.control import Control, Who
from ..support.acceptor import Acceptor, listening_socket
from ..support.listen import parse_listen
from ..support.security import is_loopback
from .face import Face, FaceKind, Metric, Server, StartError
from ..support.replies import ApiError
from ..line.worker import Cancelled

PER_CLIENT = 4            # requests one client may have waiting before it gets "busy"
PER_ADDRESS = 32          # connections one address may hold
MAX_CONNECTIONS = 128     # connections all addresses together hold (files the server keeps)
HELD = 32                 # refused connections held a second before they close (acceptor.py)
MAX_READ = 125
UNREAD_REPLIES = 64 * 1024   # bytes of replies a client may leave unread before it is dropped
ILLEGAL_FUNCTION, ILLEGAL_ADDRESS, ILLEGAL_VALUE, DEVICE_FAILURE = 0x01, 0x02, 0x03, 0x04
BUSY, PATH_UNAVAILABLE, NO_RESPONSE = 0x06, 0x0A, 0x0B
STOP, HOME, SERVO, ALARM_RESET = 2032, 2031, 2033, 2035
OUTPUTS = range(1041, 1050)
MOVE_POSITION, MOVE_VELOCITY = 2004, 2012
PARAMETERS = range(5000, 5000 + 2 * 256)
STATUS_BLOCK = range(1000, 1015)   # what ZET_GetAllStatus returns (1015 it reads but returns not)


class Refused(Exception):
    """A request answered with a Modbus exception code before or after the line."""

    def __init__(self, code: int) -> None:
        super().__init__(code)
        self.code = code


def _on_line(work: Callable[[Any], Any], port: int, slave: int) -> Callable[[Any], Any]:
    """work(drive) with the library's failures turned into exception codes (on the worker)."""
    def run(drive):
        try:
            return work(drive)
        except CommandError as e:
            raise Refused(e.exception_code or DEVICE_FAILURE) from None
        except ApiError as e:   # the drive refused, and the server said why (servo in alarm)
            if isinstance(e.__cause__, CommandError):
                raise Refused(e.__cause__.exception_code or DEVICE_FAILURE) from None
            raise
        except (TransportError, NotAttachedError, PortError):
            raise Refused(NO_RESPONSE) from None
    return run


def _signed(high: int, low: int) -> int:
    value = high << 16 | low
    return value - (1 << 32) if value & 0x80000000 else value


class Gateway(Face):
    """The Modbus TCP face (faces/face.py)."""

    name = "gateway"

    def __init__(self, control: Control, line: Line, writes: bool,
                 watchdog: float | None = None, where: Any = None) -> None:
        self.control = control
        self.line = line
        self.writes = writes
        self.watchdog = watchdog    # seconds of silence after which a connection's moves stop
        self.by_address: collections.Counter[str] = collections.Counter()
        self.refused = 0            # connections closed for their address's bound or the total
        self.open = 0               # connections taken (counted from their accept)
        self.watchdog_stops = 0     # drives stopped because their connection went silent or away
        self.clients = 0
        self.requests = 0
        self.exceptions: dict[int, int] = {}    # exception code -> replies
        self.busy = 0                           # requests refused with 0x06
        self.acceptor: Acceptor | None = None
        self.where = where   # plant.GatewayOptions: host and port (the port found, once started)

    async def start(self, server: Server) -> None:
        g = self.where
        try:
            g.port = await self.listen(g.host, g.port)
        except OSError as error:
            why = os.strerror(error.errno) if error.errno else str(error)
            raise StartError(f"--modbus-tcp {g.host}:{g.port}: cannot listen: {why}") from None
        print(f"Modbus TCP gateway on {g.host}:{g.port} for port {self.line.number} "
              f"({'writes on' if self.writes else 'read-only'})", flush=True)

    async def listen(self, host: str, port: int) -> int:
        """Serves host:port; the port it listens on (0 picks a free one)."""
        sock = listening_socket(host, port)

        def protocol(address: str | None) -> asyncio.StreamReaderProtocol:   # as start_server would
            return asyncio.StreamReaderProtocol(asyncio.StreamReader(),
                                                lambda r, w: self._client(r, w, address))
        # No spare file: when files run out the server's own listener (stops) gets it.
        self.acceptor = Acceptor(sock, protocol, self._room, self._left, spare=False, held=HELD)
        await self.acceptor.start()
        return sock.getsockname()[1]

    def _room(self, conn, address: str) -> bool:
        """Past its address's bound a connection is closed as it is accepted; within it,
        it counts from then on (those accepted in one go cannot pass the bound together)."""
        if self.by_address[address] < PER_ADDRESS and self.open < MAX_CONNECTIONS:
            self.by_address[address] += 1
            self.open += 1
            return True
        self.refused += 1
        return False

    def _left(self, address: str) -> None:
        self.open -= 1
        self.by_address[address] -= 1
        if self.by_address[address] <= 0:
            del self.by_address[address]

    async def stop_commands(self) -> None:
        if self.acceptor is not None:
            self.acceptor.close()
            await self.acceptor.wait_closed()

    def metrics(self) -> list[Metric]:
        return [
            Metric.one("zetmotion_gateway_clients", "gauge", "Modbus TCP clients connected",
                       self.clients),
            Metric.one("zetmotion_gateway_requests", "counter", "Modbus TCP requests",
                       self.requests),
            Metric.by("zetmotion_gateway_exceptions", "counter",
                      "Modbus TCP exception replies, by code", "code",
                      {f"0x{code:02X}": n for code, n in sorted(self.exceptions.items())}),
            Metric.one("zetmotion_gateway_dropped", "counter",
                       "Requests refused as busy (a client had too many waiting)", self.busy),
            Metric.one("zetmotion_gateway_watchdog_stops", "counter", "Drives stopped because "
                       "the connection that moved them closed or fell silent", self.watchdog_stops),
            Metric.by("zetmotion_accept_out_of_files", "counter",
                      "Times a listener's accept() found no file free (EMFILE)", "listener",
                      {"gateway": self.acceptor.out_of_files} if self.acceptor else {})]

    # ------------------------------------------------------------ one client
    async def _client(self, reader: asyncio.StreamReader, writer: asyncio.StreamWriter,
                      host: str | None) -> None:
        """One connection from host (counted in by_address by _room(); None: not yet)."""
        peer = writer.get_extra_info("peername") or (host or "?", 0)
        if host is None:   # asyncio's own accept loop took it (Windows)
            host = str(peer[0])
            if not self._room(None, host):
                writer.close()
                return
        self.clients += 1
        address = f"[{peer[0]}]:{peer[1]}" if ":" in str(peer[0]) else f"{peer[0]}:{peer[1]}"
        actions = Actions(self.control, Who(f"modbus-tcp {address}",
                                            f"Modbus TCP client {address}"))
        actions.moved = set()   # the units this connection sent motion to (the watchdog's)
        queue: asyncio.Queue = asyncio.Queue()
        server = asyncio.ensure_future(self._serve(queue, writer, actions))
        why = "the Modbus TCP client went away"
        try:
            while True:
                try:   # a partly read header stays in the reader when the wait times out
                    header = await asyncio.wait_for(reader.readexactly(7), self.watchdog)
                except asyncio.TimeoutError:
                    if not actions.moved:
                        continue   # silence matters only once it has moved a drive
                    why = f"the Modbus TCP client was silent for {self.watchdog:g} s"
                    break
                tid, protocol, length, unit = struct.unpack(">HHHB", header)
                if protocol != 0 or not 2 <= length <= 254:
                    break   # not Modbus TCP: close the connection
                pdu = await reader.readexactly(length - 1)
                if queue.qsize() >= PER_CLIENT:
                    if writer.transport.get_write_buffer_size() > UNREAD_REPLIES:
                        break   # it sends and never reads: drop it rather than keep its replies
                    self._count(BUSY)
                    self.busy += 1
                    writer.write(self._frame(tid, unit, bytes([pdu[0] | 0x80, BUSY])))
                    continue
                queue.put_nowait((tid, unit, pdu))
        except (asyncio.IncompleteReadError, ConnectionError):
            pass
        finally:
            server.cancel()
            self.clients -= 1
            self._left(host)
            writer.close()
            if self.watchdog:   # the communication-loss watchdog: what it moved stops
                await self._stop_moved(actions, why)
            # Without a watchdog only moves that end by themselves were taken; they run on.
            actions.release_all(why)

    async def _stop_moved(self, actions: Actions, why: str) -> None:
        for unit in sorted(actions.moved):
            self.watchdog_stops += 1
            await asyncio.to_thread(zlog.message, self.line.number,
                                    f"gateway: {actions.who.label}: {why}: stopping unit {unit}")
            try:
                await actions.stop(self.line.number, unit)
            except Exception as error:   # the line is gone: the stop's own rules keep trying
                print(f"zetmotion serve: gateway watchdog: stop of unit {unit}: {error}",
                      file=sys.stderr, flush=True)

    async def _serve(self, queue: asyncio.Queue, writer: asyncio.StreamWriter,
                     actions: Actions) -> None:
        """This client's requests one after another: at most one of them waits on the worker."""
        while True:
            tid, unit, pdu = await queue.get()
            reply = await self.answer(actions, unit, pdu)
            writer.write(self._frame(tid, unit, reply))
            try:
                await writer.drain()
            except ConnectionError:
                return

    @staticmethod
    def _frame(tid: int, unit: int, pdu: bytes) -> bytes:
        return struct.pack(">HHHB", tid, 0, len(pdu) + 1, unit) + pdu

    def _count(self, code: int) -> None:
        self.exceptions[code] = self.exceptions.get(code, 0) + 1

    # ------------------------------------------------------------ one request
    async def answer(self, actions: Actions, unit: int, pdu: bytes) -> bytes:
        self.requests += 1
        function = pdu[0]
        try:
            if unit not in self.line.drives:
                raise Refused(PATH_UNAVAILABLE)
            if function == 0x03:
                return await self._read(actions, unit, pdu)
            if function in (0x06, 0x10) and self.writes:
                return await self._write(actions, unit, pdu)
            raise Refused(ILLEGAL_FUNCTION)
        except ApiError as error:
            # The server's rules refused it, or the client has too many commands waiting:
            # nothing was sent. A refusal must not look worth retrying; the reason is logged.
            code = BUSY if error.status == 429 else ILLEGAL_VALUE if error.status == 400 \
                else DEVICE_FAILURE
            if code == DEVICE_FAILURE:
                await asyncio.to_thread(zlog.message, self.line.number,
                                        f"gateway: {actions.who.label}, unit {unit}: refused: "
                                        f"{error.message}")
            self._count(code)
            return bytes([function | 0x80, code])
        except Refused as refused:
            self._count(refused.code)
            return bytes([function | 0x80, refused.code])
        except Cancelled:
            # Dropped by a stop or the shutdown. A read may be asked again; a write must not
            # look worth retrying (a move sent again would undo the stop).
            code = BUSY if function == 0x03 else DEVICE_FAILURE
            self._count(code)
            return bytes([function | 0x80, code])
        except Exception as error:   # the server's own failure: said, answered, the connection goes on
            await asyncio.to_thread(zlog.message, self.line.number,
                                    f"gateway: {actions.who.label}, unit {unit}: failed: "
                                    f"{type(error).__name__}: {error}")
            self._count(DEVICE_FAILURE)
            return bytes([function | 0x80, DEVICE_FAILURE])

    async def _do(self, actions: Actions, unit: int, name: str, values: dict | None = None,
                  what: str | None = None) -> Any:
        """The action name for this client, the library's failures as exception codes;
        values that do not fit its arguments are ApiError 400 (0x03)."""
        values = ACTIONS[name].checked(values or {})
        if ACTIONS[name].rule in (Rule.TAKE, Rule.CHECK):
            actions.moved.add(unit)   # before it is sent: a move under way when the link goes counts
        return await actions.do(self.line.number, unit, name, values,
                                what=None if what is None else f"unit {unit}: {what}",
                                wrap=lambda work: _on_line(work, self.line.number, unit))

    async def _read(self, actions: Actions, unit: int, pdu: bytes) -> bytes:
        if len(pdu) != 5:
            raise Refused(ILLEGAL_VALUE)
        first, count = struct.unpack(">HH", pdu[1:5])
        if not 1 <= count <= MAX_READ:
            raise Refused(ILLEGAL_VALUE)
        if first + count > 0x10000:
            raise Refused(ILLEGAL_ADDRESS)
        if STATUS_BLOCK.start <= first and first + count <= STATUS_BLOCK.stop and count > 2:
            block = await self._do(actions, unit, "status-block")
            values = block[first - STATUS_BLOCK.start:][:count]
            return bytes([0x03, 2 * count]) + struct.pack(f">{count}H", *values)
        values: list[int] = []
        for register in range(first, first + count, 2):
            n = min(2, first + count - register)
            values += await self._do(actions, unit, "registers-read",
                                     {"register": register, "count": n})
        return bytes([0x03, 2 * count]) + struct.pack(f">{count}H", *values)

    async def _write(self, actions: Actions, unit: int, pdu: bytes) -> bytes:
        if pdu[0] == 0x06:
            if len(pdu) != 5:
                raise Refused(ILLEGAL_VALUE)
            first, value = struct.unpack(">HH", pdu[1:5])
            values = [value]
            reply = pdu
        else:
            if len(pdu) < 6:
                raise Refused(ILLEGAL_VALUE)
            first, count, size = struct.unpack(">HHB", pdu[1:6])
            if not 1 <= count <= 123 or size != 2 * count or len(pdu) != 6 + size:
                raise Refused(ILLEGAL_VALUE)
            values = list(struct.unpack(f">{count}H", pdu[6:]))
            reply = pdu[:5]
        await self._write_registers(actions, unit, first, values)
        return reply

    async def _write_registers(self, actions: Actions, unit: int, first: int,
                               values: list[int]) -> None:
        """Registers first.. through the library function that writes them (see the module's note)."""
        count = len(values)
        single = values[0] if count == 1 else None
        if first == STOP and count == 1:
            if single != 1:
                raise Refused(ILLEGAL_VALUE)
            outcome = await self._do(actions, unit, "stop")
            if not outcome["ok"]:
                lost = outcome["message"].startswith(f"port {self.line.number} lost")
                raise Refused(NO_RESPONSE if lost else DEVICE_FAILURE)
            return None
        if first in (HOME, ALARM_RESET) and count == 1:
            if single != 1:
                raise Refused(ILLEGAL_VALUE)
            if first == HOME:
                return await self._do(actions, unit, "home", what="home")
            return await self._do(actions, unit, "alarm-reset", what="alarm reset")
        if first == SERVO and count == 1:
            if single not in (0, 1):
                raise Refused(ILLEGAL_VALUE)
            return await self._do(actions, unit, "servo", {"on": bool(single)},
                                  f"servo {'on' if single else 'off'}")
        if first in OUTPUTS and first + count - 1 in OUTPUTS:
            for k, value in enumerate(values, first - OUTPUTS[0]):
                await self._do(actions, unit, "output-write", {"index": k, "value": value},
                               f"output {k} = {value}")
            return None
        if first == MOVE_POSITION and count == 5:
            if values[4] not in (1, 2):
                raise Refused(ILLEGAL_VALUE)
            velocity, position = values[0] << 16 | values[1], _signed(values[2], values[3])
            kind = "abs" if values[4] == 2 else "inc"
            return await self._do(actions, unit, f"move-{kind}",
                                  {"position": position, "velocity": velocity},
                                  f"move {kind} {position} at {velocity}")
        if first == MOVE_VELOCITY and count == 4:
            if values[2] not in (0, 1) or values[3] != 1:
                raise Refused(ILLEGAL_VALUE)
            velocity, to = values[0] << 16 | values[1], values[2]
            args = ACTIONS["move-vel"].checked({"velocity": velocity, "direction": 1 if to else -1})
            if not self.watchdog:
                raise ApiError(409, "a velocity move runs until stopped: the gateway takes one "
                                    "only with --modbus-tcp-watchdog SECONDS")
            return await self._do(actions, unit, "move-vel", args,
                                  f"move vel {velocity} direction {to}")
        if first in PARAMETERS and (first - PARAMETERS[0]) % 2 == 0 and count % 2 == 0 \
                and first + count - 1 in PARAMETERS:
            for i in range(0, count, 2):
                n, value = (first + i - PARAMETERS[0]) // 2, _signed(values[i], values[i + 1])
                await self._do(actions, unit, "parameter-write", {"number": n, "value": value},
                               f"parameter {n} = {value}")
            return None
        raise Refused(ILLEGAL_ADDRESS)


# ---------------------------------------------------------------- its options
@dataclass
class GatewayOptions:
    host: str
    port: int
    line: int | None = None     # the port number the unit ids refer to; None: the only port
    writes: bool = False
    watchdog: float | None = None   # seconds: a connection's moves stop when it is silent or gone


def add_options(p: argparse.ArgumentParser) -> None:
    m = p.add_argument_group("Modbus TCP gateway (off by default)")
    m.add_argument("--modbus-tcp", metavar="HOST:PORT",
                   help="serve the drives of a port over Modbus TCP, e.g. 127.0.0.1:1502")
    m.add_argument("--modbus-tcp-port", type=int, metavar="N",
                   help="the port whose drives the unit ids name (default: the only port)")
    rw = m.add_mutually_exclusive_group()
    rw.add_argument("--modbus-tcp-read-only", action="store_true",
                    help="answer reads only (the default)")
    rw.add_argument("--modbus-tcp-writes", action="store_true",
                    help="also take writes (0x06, 0x10) to the registers the gateway maps")
    m.add_argument("--modbus-tcp-watchdog", type=float, metavar="SECONDS",
                   help="stop what a connection moved when it closes or sends nothing for this "
                        "long; velocity moves (2012) are taken only with it")


def take_options(args: argparse.Namespace, p: argparse.ArgumentParser) -> GatewayOptions | None:
    """The gateway's options, checked (the errors and warnings name the option), or None."""
    if not args.modbus_tcp:
        if args.modbus_tcp_port is not None or args.modbus_tcp_writes or \
                args.modbus_tcp_watchdog is not None:
            p.error("--modbus-tcp-port, --modbus-tcp-writes and --modbus-tcp-watchdog go with "
                    "--modbus-tcp")
        return None
    try:
        host, port = parse_listen(args.modbus_tcp)
    except argparse.ArgumentTypeError as error:
        p.error(f"--modbus-tcp: {error}")
    if not is_loopback(host):
        print(f"warning: the Modbus TCP gateway listens on {host}, not only on this computer: "
              f"Modbus TCP has no password, anyone who reaches it can "
              f"{'move the drives' if args.modbus_tcp_writes else 'read the drives'}",
              file=sys.stderr)
    watchdog = args.modbus_tcp_watchdog
    if watchdog is not None and not 0.05 <= watchdog <= 3600:
        p.error("--modbus-tcp-watchdog: from 0.05 to 3600 seconds")
    return GatewayOptions(host, port, args.modbus_tcp_port, args.modbus_tcp_writes,
                                   watchdog)


def check(g: GatewayOptions, bus) -> str | None:
    """What is wrong with the gateway's port once the ports are known, or None."""
    if g.line is None and len(bus.lines) != 1:
        return "--modbus-tcp: name the port with --modbus-tcp-port (this server has several)"
    if g.line is not None and g.line not in bus.lines:
        return f"--modbus-tcp-port {g.line}: not a port of this server"
    return None


def make(g: GatewayOptions, server: Server) -> Gateway:
    line = server.bus.line(g.line) if g.line is not None else next(iter(server.bus.lines.values()))
    return Gateway(server.control, line, g.writes, g.watchdog, g)


FACE = FaceKind("gateway", make, add_options, take_options, check)
