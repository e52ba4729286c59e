"""The library's records as dataclasses: position-table items, the slave
information block and assignment-map entries."""
from __future__ import annotations

import dataclasses
from dataclasses import dataclass
from typing import List, NamedTuple

from . import checks, lib


class Field(NamedTuple):
    name: str     # "dw0", "w12", ...
    offset: int   # byte offset in the record: the selector of the one-field calls
    wide: bool    # 32-bit signed, else 16-bit unsigned


# The 23 fields of an item in record order.
FIELDS: List[Field] = [Field(n, getattr(lib.PosTableItem, n).offset, n.startswith("dw"))
                       for n, _ in lib.PosTableItem._fields_]
FIELD_BY_NAME = {f.name: f for f in FIELDS}


class UnknownFieldError(KeyError, ValueError):
    """A name that is no field of a table item (a KeyError and a ValueError)."""

    def __str__(self) -> str:
        return str(self.args[0]) if self.args else ""


def field_named(name: str, argument: str = "name") -> Field:
    """The field called ``name`` (any case), else UnknownFieldError."""
    f = FIELD_BY_NAME.get(checks.text(name, argument).lower())
    if f is None:
        raise UnknownFieldError(f"{argument}: no item field {name!r} (fields are dw0 to w56)")
    return f


def field_value(f: Field, value, argument: str = "") -> int:
    """``value`` checked against the field's C type: int32 for dw, uint16 for w."""
    return (checks.int32 if f.wide else checks.uint16)(value, argument or f.name)


@dataclass
class TableItem:
    """One position-table item. Fields are named by their place in the record
    (``dw`` 32-bit signed, ``w`` 16-bit unsigned); their meaning is the drive's.
    The simulator uses dw0 as the target, dw4 as the velocity, w12 as the kind
    (1 incremental, else absolute), w14 (non-zero: a sequence goes on with the
    next item) and w16 (dwell in ms before that)."""
    dw0: int = 0
    dw4: int = 0
    dw8: int = 0
    w12: int = 0
    w14: int = 0
    w16: int = 0
    w18: int = 0
    w20: int = 0
    w22: int = 0
    w24: int = 0
    w26: int = 0
    w28: int = 0
    w30: int = 0
    w32: int = 0
    w34: int = 0
    w36: int = 0
    w38: int = 0
    dw40: int = 0
    w44: int = 0
    w46: int = 0
    dw48: int = 0
    dw52: int = 0
    w56: int = 0

    def __post_init__(self) -> None:
        self.check()

    def check(self) -> None:
        """Every field within its C type (dw int32, w uint16), else TypeError or
        ValueError naming the field; done on creation and before a write."""
        for f in FIELDS:
            field_value(f, getattr(self, f.name))

    def to_c(self) -> lib.PosTableItem:
        """The C record (fields checked first: nothing is cut to its low bits)."""
        self.check()
        c = lib.PosTableItem()
        for f in FIELDS:
            setattr(c, f.name, getattr(self, f.name))
        return c

    @classmethod
    def from_c(cls, c: lib.PosTableItem) -> "TableItem":
        return cls(**{f.name: getattr(c, f.name) for f in FIELDS})

    def replace(self, **changes: int) -> "TableItem":
        """A copy with some fields changed (checked like a new item)."""
        return dataclasses.replace(self, **changes)


def _text(raw) -> str:
    return bytes(raw).split(b"\0", 1)[0].decode("latin-1").rstrip()


@dataclass(frozen=True)
class SlaveInfo:
    """A drive's identity and information block (``ZET_GetSlaveInfoEx``).
    ``text`` and ``tail`` are the raw bytes; ``name`` and ``serial`` the same as
    text up to the first NUL."""
    identity: int
    reg4: int
    reg5: int
    reg6: int
    reg8: int
    reg9: int
    reg10: int
    reg11: int
    text: bytes
    tail: bytes

    @property
    def name(self) -> str:
        return _text(self.text)

    @property
    def serial(self) -> str:
        return _text(self.tail)

    @classmethod
    def from_c(cls, c: lib.SlaveInfo) -> "SlaveInfo":
        return cls(identity=c.identity, reg4=(c.reg4High << 8) | c.reg4Low,
                   reg5=(c.reg5High << 8) | c.reg5Low, reg6=c.reg6, reg8=c.reg8, reg9=c.reg9,
                   reg10=c.reg10, reg11=c.reg11, text=bytes(c.text), tail=bytes(c.tail))


class AssignEntry(NamedTuple):
    """One entry of an input or output assignment map."""
    value: int
    byte: int
