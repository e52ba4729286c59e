"""Argument checks of every high-level call, local (``Drive``) and remote
(``zetmotion.remote``): a value the C type would cut to its low bits, a number
outside the range the library or the drive documents, or a value of the wrong
type is refused before anything is sent, with the argument's name:

    drive.move_abs(1000, -5000)
    ValueError: velocity is 0 to 4294967295, not -5000

``bool`` is not taken where a number is asked for (``True`` is not a velocity),
and floats are not taken where the C type is an integer. Integers of other kinds
(numpy's, anything with ``__index__``) are.

The ranges are those of ``include/zetmotion_drive.h``; a test reads the header
and compares.
"""
from __future__ import annotations

import math
import numbers
import operator
from typing import Any, Callable, Dict, Sequence, Tuple

# ---------------------------------------------------------------- ranges of zetmotion_drive.h
SLAVE_MIN = 0
SLAVE_MAX = 30
PARAMETER_MAX = 255
OUTPUT_INDEX_MAX = 8
MAP_ENTRY_MAX = 255
MAP_BYTE_MAX = 255
TABLE_ITEM_MAX = 1734
FLASH_BLOCK_MAX = 64
DIRECTION_NEGATIVE = 0
DIRECTION_POSITIVE = 1

# ---------------------------------------------------------------- C types
INT32 = (-2**31, 2**31 - 1)
UINT32 = (0, 2**32 - 1)
UINT16 = (0, 2**16 - 1)
UINT8 = (0, 2**8 - 1)
PORT_NUMBERS = (1, 255)  # COM1 to COM255; the library counts only the low 8 bits
REGISTERS = (0, 65535)

# Longest waits and traces, in seconds: long enough for any move, short enough
# that a mistyped value (milliseconds given as seconds) does not hang a program.
WAIT_MAX = 24 * 3600.0
TRACE_MAX = 3600.0
PERIOD_MS_MAX = 60_000.0


def integer(value: Any, name: str, low: int, high: int) -> int:
    """``value`` as an int in low..high, else TypeError or ValueError naming ``name``."""
    if type(value) is int and low <= value <= high:  # the usual case, quickly
        return value
    if isinstance(value, bool):
        raise TypeError(f"{name} must be an integer, not a bool ({value!r})")
    try:
        v = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__} ({value!r})") from None
    if not low <= v <= high:
        raise ValueError(f"{name} is {low} to {high}, not {v}")
    return v


def int32(value: Any, name: str) -> int:
    return integer(value, name, *INT32)


def uint32(value: Any, name: str) -> int:
    return integer(value, name, *UINT32)


def uint16(value: Any, name: str) -> int:
    return integer(value, name, *UINT16)


def uint8(value: Any, name: str) -> int:
    return integer(value, name, *UINT8)


def slave(value: Any, name: str = "slave") -> int:
    """A slave number the library can attach: 0 to 30."""
    return integer(value, name, SLAVE_MIN, SLAVE_MAX)


def port_number(value: Any, name: str = "port") -> int:
    return integer(value, name, *PORT_NUMBERS)


def parameter(value: Any, name: str = "parameter") -> int:
    return integer(value, name, 0, PARAMETER_MAX)


def output_index(value: Any, name: str = "index") -> int:
    return integer(value, name, 0, OUTPUT_INDEX_MAX)


def map_entry(value: Any, name: str = "entry") -> int:
    return integer(value, name, 0, MAP_ENTRY_MAX)


def map_byte(value: Any, name: str = "byte") -> int:
    return integer(value, name, 0, MAP_BYTE_MAX)


def table_item(value: Any, name: str = "item") -> int:
    return integer(value, name, 0, TABLE_ITEM_MAX)


def register(value: Any, name: str = "register") -> int:
    return integer(value, name, *REGISTERS)


def baud(value: Any, name: str = "baud") -> int:
    return integer(value, name, 1, UINT32[1])


def flag(value: Any, name: str) -> bool:
    """True/False, or the integers 1 and 0."""
    if isinstance(value, bool):
        return value
    return bool(integer(value, name, 0, 1))


def direction(value: Any, name: str = "direction") -> int:
    """'+' / 'pos' / 1 -> 1, '-' / 'neg' / 0 / -1 -> 0."""
    if isinstance(value, str):
        d = value.strip().lower()
        if d in ("+", "pos", "positive"):
            return DIRECTION_POSITIVE
        if d in ("-", "neg", "negative"):
            return DIRECTION_NEGATIVE
        raise ValueError(f"{name} is '+' or '-', not {value!r}")
    v = integer(value, name, -1, 1)
    return DIRECTION_POSITIVE if v == 1 else DIRECTION_NEGATIVE


def seconds(value: Any, name: str, high: float = WAIT_MAX, zero: bool = False,
            unit: str = "s") -> float:
    """A finite number above 0 (or at least 0 with ``zero``), at most ``high``."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number, not {type(value).__name__} ({value!r})")
    try:
        v = float(value)
    except OverflowError:
        v = math.inf
    if not math.isfinite(v) or not (v >= 0 if zero else v > 0) or v > high:
        raise ValueError(f"{name} is {'0' if zero else 'above 0'} to {high:g} {unit}, not {value!r}")
    return v


def period_ms(value: Any, name: str = "period_ms") -> float:
    return seconds(value, name, high=PERIOD_MS_MAX, unit="ms")


def text(value: Any, name: str) -> str:
    if not isinstance(value, str):
        raise TypeError(f"{name} must be a str, not {type(value).__name__} ({value!r})")
    return value


def data(value: Any, name: str = "data") -> bytes:
    """bytes, bytearray, memoryview or a sequence of 0..255."""
    if isinstance(value, (bytes, bytearray, memoryview)):
        return bytes(value)
    if isinstance(value, str) or not hasattr(value, "__iter__"):
        raise TypeError(f"{name} must be bytes, not {type(value).__name__}")
    return bytes(uint8(b, f"{name}[{i}]") for i, b in enumerate(value))


# ---------------------------------------------------------------- argument sets of one call
def push(a, b, c, d, e, f, g, h, i) -> Tuple[int, ...]:
    """The nine values of a push move: a, b, g uint32; c, h int32; d, e, f, i 16-bit."""
    return (uint32(a, "a"), uint32(b, "b"), int32(c, "c"), uint16(d, "d"), uint16(e, "e"),
            uint16(f, "f"), uint32(g, "g"), int32(h, "h"), uint16(i, "i"))


def trigger(run, start, interval, count) -> Tuple[bool, int, int, int]:
    """Trigger output: run flag, start int32, interval uint32, count 16-bit."""
    return flag(run, "run"), int32(start, "start"), uint32(interval, "interval"), uint16(count, "count")


def map_write(entry, value, byte) -> Tuple[int, int, int]:
    """An assignment map entry 0 to 255, its value uint32 and its byte 0 to 255."""
    return map_entry(entry, "entry"), uint32(value, "value"), map_byte(byte, "byte")


# ---------------------------------------------------------------- moves by kind
# The moves a trace (or the trace command) can start: kind -> (method, [(argument, check)]).
MOVES: Dict[str, Tuple[str, Tuple[Tuple[str, Callable[[Any, str], Any]], ...]]] = {
    "abs": ("move_abs", (("position", int32), ("velocity", uint32))),
    "inc": ("move_inc", (("distance", int32), ("velocity", uint32))),
    "limit": ("move_to_limit", (("velocity", uint32), ("direction", direction))),
    "home": ("home", ()),
    "table": ("table.run", (("item", table_item),)),
}


def move(kind: Any, args: Sequence[Any], names: Sequence[str] = ()) -> Tuple[str, Tuple[Any, ...]]:
    """(kind, checked arguments) of a move; ``names`` overrides the argument names
    in messages (the trace command says VEL where Python says velocity)."""
    if kind not in MOVES:
        raise ValueError(f"move kind is one of {', '.join(MOVES)}, not {kind!r}")
    wanted = MOVES[kind][1]
    if len(args) != len(wanted):
        raise ValueError(f"move '{kind}' takes {len(wanted)} values "
                         f"({', '.join(n for n, _ in wanted) or 'none'}), not {len(args)}")
    labels = list(names) or [n for n, _ in wanted]
    return kind, tuple(check(a, label) for a, (_, check), label in zip(args, wanted, labels))


def signals(value: Any, known: Sequence[str], name: str = "signals") -> Tuple[str, ...]:
    """None (all of ``known``) or a sequence of names among them."""
    if value is None:
        return tuple(known)
    if isinstance(value, str) or not hasattr(value, "__iter__"):
        raise TypeError(f"{name} is a sequence of names such as ('actual_pos',), not {value!r}")
    chosen = tuple(value)
    if not chosen:
        return tuple(known)
    bad = [s for s in chosen if s not in known]
    if bad:
        raise ValueError(f"unknown {name} {bad}; the signals are {', '.join(known)}")
    return chosen
