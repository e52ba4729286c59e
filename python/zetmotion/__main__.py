"""python3 -m zetmotion trace: record a move from the shell; plot: draw a recorded one.

    python3 -m zetmotion trace --device /dev/ttyUSB0 --slave 1 \\
        --move abs 10000 5000 --csv run.csv --plot run.png
    python3 -m zetmotion plot run.csv            # run.png beside it (or --out FILE)

The CSV is the one zet writes with --record (t,command,actual,following_error,
velocity). Both print one line: samples, period, peak following error, settle
time. Exit codes: 0 done, 1 bad command line, 2 the port or drive could not be
reached, 4 a drive call failed, 5 the drive is in alarm (for instance its servo
is off: --servo-on), 6 a file could not be read or written (or matplotlib is
missing), 7 the move did not end in time, 8 no simulator.
"""
from __future__ import annotations

import argparse
import sys
from typing import List, Optional

from . import checks
from .errors import DriveAlarmError, NotAttachedError, PortError, WaitTimeout, ZetError

MOVE_ARGS = {"abs": ("POS", "VEL"), "inc": ("DIST", "VEL"), "limit": ("VEL", "DIR"), "home": (),
             "table": ("ITEM",)}


class _Parser(argparse.ArgumentParser):
    def error(self, message: str):
        self.print_usage(sys.stderr)
        self.exit(1, f"{self.prog}: error: {message}\n")


def _checked(check, convert=int):
    """An argparse type: the text converted (argparse words a text that is no
    number), then checked (``zetmotion.checks``)."""
    def parse(text: str):
        value = convert(text, 0) if convert is int else convert(text)
        try:
            return check(value)
        except (TypeError, ValueError) as e:
            raise argparse.ArgumentTypeError(str(e)) from None
    parse.__name__ = convert.__name__
    return parse


def _parser() -> argparse.ArgumentParser:
    p = _Parser(prog="python3 -m zetmotion", description=__doc__.split("\n")[0])
    sub = p.add_subparsers(dest="command", required=True)
    sub.add_parser("serve", help="own the ports and serve the dashboard and its API "
                                 "(python3 -m zetmotion serve --help)")
    t = sub.add_parser("trace", help="sample a drive's motion, optionally during a move it starts",
                       description="Samples command and actual position, following error and velocity "
                                   "at a fixed period, writes CSV and/or a plot, prints a summary.")
    where = t.add_mutually_exclusive_group(required=True)
    where.add_argument("--device", help="serial device (POSIX), e.g. /dev/ttyUSB0")
    where.add_argument("--port", type=_checked(lambda v: checks.port_number(v, "--port")),
                       help="port number (COMn on Windows)")
    where.add_argument("--sim", action="store_true", help="run against a simulated drive")
    t.add_argument("--slave", type=_checked(lambda v: checks.slave(v, "--slave")), default=1,
                   help="slave number 0 to 30 (default 1)")
    t.add_argument("--baud", type=_checked(lambda v: checks.baud(v, "--baud")), default=115200,
                   help="baud rate (default 115200)")
    t.add_argument("--move", nargs="+", metavar="KIND",
                   help="move to start and trace: abs POS VEL | inc DIST VEL | limit VEL DIR | home | "
                        "table ITEM")
    t.add_argument("--seconds", default=1.0,
                   type=_checked(lambda v: checks.seconds(v, "--seconds", checks.TRACE_MAX), float),
                   help="without --move: how long to sample (default 1 s, at most 3600)")
    t.add_argument("--period-ms", default=5.0,
                   type=_checked(lambda v: checks.period_ms(v, "--period-ms"), float),
                   help="sampling period (default 5 ms)")
    t.add_argument("--signals", help="comma-separated subset of command_pos,actual_pos,position_error,velocity")
    t.add_argument("--servo-on", action="store_true", help="switch the servo on first")
    t.add_argument("--timeout", default=60.0,
                   type=_checked(lambda v: checks.seconds(v, "--timeout", checks.TRACE_MAX), float),
                   help="longest wait for the move (s, default 60)")
    t.add_argument("--csv", help="write the samples as CSV")
    t.add_argument("--plot", help="write a plot (.png or .svg)")
    t.add_argument("--title", help="the plot's title (default: the drive, the move and the summary)")
    _axis_option(t)
    g = sub.add_parser("plot", help="plot a recorded move (a CSV of trace --csv or zet --record)",
                       description="Reads a CSV as trace --csv or zet ... --wait --record FILE writes it "
                                   "(t,command,actual,following_error,velocity), writes its plot, "
                                   "prints a summary.")
    g.add_argument("csv", help="the CSV file")
    g.add_argument("--out", help="the plot to write (.png or .svg; default: the CSV's name with .png)")
    g.add_argument("--title", help="the plot's title (default: the file's name and the summary)")
    _axis_option(g)
    return p


def _axis_option(p) -> None:
    from .axis import parse

    def axis(text: str):
        try:
            return parse(text)
        except ValueError as e:
            raise argparse.ArgumentTypeError(str(e)) from None
    p.add_argument("--axis", type=axis, metavar="NAME[,COUNTS_PER_UNIT,UNIT]",
                   help="the drive's name and scale for the plot and the CSV, e.g. X,1000,mm")


def plot_command(args) -> int:
    import os
    from .trace import Trace
    trace = Trace.from_csv(args.csv, **({"axis": args.axis} if args.axis else {}))
    out = args.out or os.path.splitext(args.csv)[0] + ".png"
    trace.plot(out, title=args.title)
    print(f"{out}: {trace.summary()}")
    return 0


def _move(values: List[str], parser) -> tuple:
    kind, rest = values[0], values[1:]
    if kind not in MOVE_ARGS:
        parser.error(f"--move: the kind is one of {', '.join(MOVE_ARGS)}, not {kind!r}")
    names = MOVE_ARGS[kind]
    if len(rest) != len(names):
        parser.error(f"--move {kind} takes {' '.join(names) or 'no values'}")
    out = []
    for name, text in zip(names, rest):
        if name == "DIR" and text in ("+", "-"):
            out.append(text)
            continue
        try:
            out.append(int(text, 0))
        except ValueError:
            parser.error(f"--move {kind}: {name} must be an integer, not {text!r}")
    try:
        kind, checked = checks.move(kind, out, names)
    except (TypeError, ValueError) as e:
        parser.error(f"--move {kind}: {e}")
    return (kind, *checked)


def trace_command(args, parser) -> int:
    from .port import Port
    move = _move(args.move, parser) if args.move else None
    signals = args.signals.split(",") if args.signals else None
    if signals is not None:
        from .trace import SIGNALS
        try:
            checks.signals(signals, SIGNALS, "--signals")
        except ValueError as e:
            parser.error(str(e))
    bus = None
    axes = {args.slave: args.axis} if args.axis else None
    if args.sim:
        from .sim import SimulatedBus
        bus = SimulatedBus(slaves=(args.slave,), baud=args.baud, profile="servo").start()
        port = Port(bus.port_number, bus.device, args.baud, slaves=[args.slave], axes=axes)
    else:
        port = Port(args.port, args.device, args.baud, slaves=[args.slave], axes=axes)
    try:
        with port:
            drive = port[args.slave]
            if args.servo_on or args.sim:
                drive.servo_on()
            if move:
                trace = drive.trace_move(move[0], *move[1:], period_ms=args.period_ms, signals=signals,
                                         timeout=args.timeout)
            else:
                trace = drive.trace(args.seconds, period_ms=args.period_ms, signals=signals)
    finally:
        if bus is not None:
            bus.stop()
    if args.csv:
        trace.to_csv(args.csv)
    if args.plot:
        trace.plot(args.plot, title=args.title)
    print(trace.summary())
    return 0


def main(argv: Optional[List[str]] = None) -> int:
    argv = sys.argv[1:] if argv is None else argv
    if argv[:1] == ["serve"]:  # the server parses its own options
        from .serve.cli import main as serve
        return serve(argv[1:])
    parser = _parser()
    args = parser.parse_args(argv)
    if args.command == "plot":
        try:
            return plot_command(args)
        except (OSError, ValueError, ImportError) as e:
            print(f"zetmotion: {e}" if not str(e).startswith("zetmotion:") else e, file=sys.stderr)
            return 6
    try:
        return trace_command(args, parser)
    except ValueError as e:
        print(f"zetmotion: {e}", file=sys.stderr)
        return 1
    except (PortError, NotAttachedError) as e:
        print(f"zetmotion: {e}", file=sys.stderr)
        return 2
    except DriveAlarmError as e:
        hint = "" if args.servo_on or args.sim else " (is the servo on? --servo-on switches it on)"
        print(f"zetmotion: {e}{hint}", file=sys.stderr)
        return 5
    except WaitTimeout as e:
        print(f"zetmotion: {e}", file=sys.stderr)
        return 7
    except ZetError as e:
        print(f"zetmotion: {e}", file=sys.stderr)
        return 4
    except (OSError, ImportError, RuntimeError) as e:
        print(f"zetmotion: {e}", file=sys.stderr)
        return 8 if args.sim else 6


if __name__ == "__main__":
    sys.exit(main())
