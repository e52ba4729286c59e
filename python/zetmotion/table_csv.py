"""Position-table items as CSV, in the format of ``zet table``.

Writing: a header ``item,dw0,dw4,...,w56`` (every field in record order), one
row per item, decimal values (dw signed, w unsigned), LF line ends.

Reading: blank lines and lines starting with ``#`` are skipped; the first other
line is the header, naming ``item`` and any of the fields in any order and case.
An empty cell or a missing column leaves that field as the drive has it. dw
fields take -2147483648 to 4294967295 (both halves of the range give the same 32
bits), w fields 0 to 65535, decimal or 0x hex. Cells may be quoted; CR LF is
fine. Item numbers are 0 to 1734; each appears at most once. The whole file is checked before
anything is used: an error raises ``CsvError`` naming the file, the line and the
reason.
"""
from __future__ import annotations

import io
import os
from dataclasses import dataclass, field
from typing import Dict, Iterable, List, Tuple, Union

from .checks import TABLE_ITEM_MAX
from .records import FIELD_BY_NAME, FIELDS, TableItem

PathOrFile = Union[str, os.PathLike, io.TextIOBase]


class CsvError(ValueError):
    """A CSV file the table cannot take; the message names file and line."""


def header() -> str:
    return ",".join(["item"] + [f.name for f in FIELDS])


def row(item_no: int, item: TableItem) -> str:
    values = [str(item_no)]
    for f in FIELDS:
        v = getattr(item, f.name)
        values.append(str(_wrap(v, f.wide)))
    return ",".join(values)


def _wrap(v: int, wide: bool) -> int:
    if wide:
        v &= 0xFFFFFFFF
        return v - (1 << 32) if v & 0x80000000 else v
    return v & 0xFFFF


def write(target: PathOrFile, items: Iterable[Tuple[int, TableItem]]) -> None:
    """Writes (item number, item) pairs to a path or an open text file."""
    text = header() + "\n" + "".join(row(n, it) + "\n" for n, it in items)
    if isinstance(target, (str, os.PathLike)):
        with open(target, "w", newline="") as f:
            f.write(text)
    else:
        target.write(text)


@dataclass
class CsvRow:
    """One item of a file: its number and the fields the file gives."""
    item: int
    values: Dict[str, int] = field(default_factory=dict)
    line: int = 0

    @property
    def complete(self) -> bool:
        return len(self.values) == len(FIELDS)

    def apply(self, base: TableItem) -> TableItem:
        """``base`` with the file's fields in place."""
        return base.replace(**self.values)


def _cell(text: str) -> str:
    t = text.strip()
    if len(t) >= 2 and t[0] == '"' and t[-1] == '"':
        t = t[1:-1].strip()
    return t


def _integer(text: str, low: int, high: int, what: str) -> int:
    try:
        v = int(text, 16) if text.lower().startswith(("0x", "-0x", "+0x")) else int(text, 10)
    except ValueError:
        raise ValueError(f"{what}: '{text}' is not a number") from None
    if not low <= v <= high:
        raise ValueError(f"{what}: {text} is out of range {low} to {high}")
    return v


def parse(source: PathOrFile, name: str = "") -> List[CsvRow]:
    """Reads and checks a whole file (path or open text file)."""
    if isinstance(source, (str, os.PathLike)):
        name = name or str(source)
        with open(source, newline="") as f:
            lines = f.read().split("\n")
    else:
        name = name or getattr(source, "name", "<csv>")
        lines = source.read().split("\n")
    columns: List[str] = []
    rows: List[CsvRow] = []
    seen = set()
    for line_no, line in enumerate(lines, 1):
        line = line.rstrip("\r")
        if not line.strip() or line.strip().startswith("#"):
            continue
        cells = [_cell(c) for c in line.split(",")]

        def fail(why: str) -> CsvError:
            return CsvError(f"{name}:{line_no}: {why}")

        if not columns:
            for c in cells:
                key = c.lower()
                if key != "item" and key not in FIELD_BY_NAME:
                    raise fail(f"unknown column '{c}' (the header names item and fields dw0 to w56)")
                if key in columns:
                    raise fail(f"the column {c} appears twice")
                columns.append(key)
            if "item" not in columns:
                raise fail("the header has no column item")
            continue
        if len(cells) != len(columns):
            raise fail(f"{len(cells)} cells where the header has {len(columns)}")
        r = CsvRow(item=-1, line=line_no)
        try:
            for key, c in zip(columns, cells):
                if not c:
                    continue
                if key == "item":
                    r.item = _integer(c, 0, TABLE_ITEM_MAX, "item")
                else:
                    f = FIELD_BY_NAME[key]
                    v = _integer(c, -2**31, 2**32 - 1, f.name) if f.wide else _integer(c, 0, 65535, f.name)
                    r.values[key] = _wrap(v, f.wide)
        except ValueError as e:
            raise fail(str(e)) from None
        if r.item < 0:
            raise fail("the item number is empty")
        if r.item in seen:
            raise fail(f"item {r.item} appears twice")
        seen.add(r.item)
        rows.append(r)
    if not columns:
        raise CsvError(f"{name}: no header line (item,dw0,dw4,...)")
    return rows
