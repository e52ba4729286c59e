"""A drive's position table, local (``table.PositionTable``) or held by a server
(``remote.RemoteTable``), written once: every argument checked before anything
is sent (item numbers, items, fields, run modes), the reads of several items,
CSV files written, and the note that a run moves the drive.

A subclass gives the transfers: ``_read``, ``_write``, ``_read_field``,
``_write_field``, ``_run``, ``save``, ``reload`` and ``load_csv``.
"""
from __future__ import annotations

from typing import Any, Dict, Iterable, List, Tuple

from . import checks, table_csv
from .records import Field, TableItem, field_named, field_value


class TableBase:
    """``drive.table``: items 0 to 1734 (``checks.TABLE_ITEM_MAX``)."""

    def __init__(self, drive: Any):
        self._d = drive

    # ------------------------------------------------------------ given by a subclass
    def _read(self, item_no: int) -> TableItem:
        raise NotImplementedError

    def _write(self, item_no: int, item: TableItem) -> None:
        raise NotImplementedError

    def _read_field(self, item_no: int, field: Field) -> int:
        raise NotImplementedError

    def _write_field(self, item_no: int, field: Field, value: int) -> None:
        raise NotImplementedError

    def _run(self, item_no: int, mode: int) -> None:
        raise NotImplementedError

    def save(self) -> None:
        """Saves the table to ROM."""
        raise NotImplementedError

    def reload(self) -> None:
        """Reloads the table from ROM."""
        raise NotImplementedError

    def load_csv(self, source: table_csv.PathOrFile, save: bool = False) -> Dict[int, TableItem]:
        """Writes the items of a CSV file, as ``zet table load``."""
        raise NotImplementedError

    # ------------------------------------------------------------ shared
    def read(self, item_no: int) -> TableItem:
        """Item ``item_no`` (locally ``ZET_PosTableReadItem``)."""
        return self._read(checks.table_item(item_no, "item_no"))

    def write(self, item_no: int, item: TableItem) -> None:
        """Item ``item_no`` := ``item`` (locally ``ZET_PosTableWriteItem``)."""
        item_no, item = checks.table_item(item_no, "item_no"), checked_item(item)
        self._write(item_no, item)

    __getitem__ = read
    __setitem__ = write

    def read_field(self, item_no: int, name: str) -> int:
        """One field by name (locally ``ZET_PosTableReadOneItem`` with its offset
        as selector)."""
        item_no, f = checks.table_item(item_no, "item_no"), field_named(name)
        return self._read_field(item_no, f)

    def write_field(self, item_no: int, name: str, value: int) -> None:
        """One field by name := ``value`` (dw int32, w 0 to 65535) (locally
        ``ZET_PosTableWriteOneItem``)."""
        item_no, f = checks.table_item(item_no, "item_no"), field_named(name)
        self._write_field(item_no, f, field_value(f, value, "value"))

    def run(self, item_no: int, mode: int = 1) -> None:
        """Runs from an item: mode 1 the sequence (locally ``ZET_PosTableRunItem``),
        2 or 3 the item alone (``ZET_PosTableSingleRunItem`` with flag 0 or 1)."""
        item_no, mode = checks.table_item(item_no, "item_no"), run_mode(mode)
        self._d._note_moved()
        self._run(item_no, mode)

    def read_items(self, items: Iterable[int] = range(32)) -> List[Tuple[int, TableItem]]:
        """(number, item) for each item number named (all checked first)."""
        numbers = [checks.table_item(n, "items") for n in items]
        return [(n, self.read(n)) for n in numbers]

    def dump_csv(self, target: table_csv.PathOrFile, items: Iterable[int] = range(32)) -> None:
        """Writes items (0 to 31 by default) as CSV, as ``zet table dump``."""
        table_csv.write(target, self.read_items(items))


def run_mode(mode) -> int:
    return checks.integer(mode, "mode", 1, 3)


def checked_item(item) -> TableItem:
    if not isinstance(item, TableItem):
        raise TypeError(f"item must be a TableItem, not {type(item).__name__}")
    item.check()
    return item
