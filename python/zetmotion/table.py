"""A drive's position table: items as ``TableItem`` dataclasses, runs, ROM and
CSV files in the format of ``zet table``.

    item = drive.table[3]                       # ZET_PosTableReadItem
    drive.table[3] = item.replace(dw0=-4000)    # ZET_PosTableWriteItem
    drive.table.run(3)                          # ZET_PosTableRunItem
    drive.table.save()                          # ZET_PosTableWriteROM
    drive.table.dump_csv("table.csv", range(8))
    drive.table.load_csv("table.csv", save=True)
"""
from __future__ import annotations

from ctypes import byref, c_int32
from typing import TYPE_CHECKING, Dict, Iterable, List, Tuple

from . import checks, lib, table_csv
from .records import TableItem, field_named, field_value

if TYPE_CHECKING:
    from .drive import Drive


class PositionTable:
    """``drive.table``: items 0 to 1734 (``checks.TABLE_ITEM_MAX``)."""

    def __init__(self, drive: "Drive"):
        self._d = drive

    def read(self, item_no: int) -> TableItem:
        """Item ``item_no`` (``ZET_PosTableReadItem``)."""
        item_no = checks.table_item(item_no, "item_no")
        c = lib.PosTableItem()
        self._d._do(lib.ZET_PosTableReadItem, "ZET_PosTableReadItem", item_no, byref(c))
        return TableItem.from_c(c)

    def write(self, item_no: int, item: TableItem) -> None:
        """Item ``item_no`` := ``item`` (``ZET_PosTableWriteItem``)."""
        item_no, c = checks.table_item(item_no, "item_no"), checked_item(item).to_c()
        self._d._do(lib.ZET_PosTableWriteItem, "ZET_PosTableWriteItem", item_no, byref(c))

    __getitem__ = read
    __setitem__ = write

    def read_field(self, item_no: int, name: str) -> int:
        """One field by name (``ZET_PosTableReadOneItem`` with its offset as selector)."""
        item_no, f = checks.table_item(item_no, "item_no"), field_named(name)
        v = c_int32()
        self._d._do(lib.ZET_PosTableReadOneItem, "ZET_PosTableReadOneItem", item_no, f.offset,
                    byref(v))
        return v.value

    def write_field(self, item_no: int, name: str, value: int) -> None:
        """One field by name := ``value`` (dw int32, w 0 to 65535) (``ZET_PosTableWriteOneItem``)."""
        item_no, f = checks.table_item(item_no, "item_no"), field_named(name)
        value = field_value(f, value, "value")
        self._d._do(lib.ZET_PosTableWriteOneItem, "ZET_PosTableWriteOneItem", item_no, f.offset,
                    value)

    def run(self, item_no: int, mode: int = 1) -> None:
        """Runs from an item: mode 1 the sequence (``ZET_PosTableRunItem``), 2 or
        3 the item alone (``ZET_PosTableSingleRunItem`` with flag 0 or 1)."""
        item_no, mode = checks.table_item(item_no, "item_no"), run_mode(mode)
        self._d._note_moved()
        if mode == 1:
            self._d._do(lib.ZET_PosTableRunItem, "ZET_PosTableRunItem", item_no)
        else:
            self._d._do(lib.ZET_PosTableSingleRunItem, "ZET_PosTableSingleRunItem",
                        1 if mode == 3 else 0, item_no)

    def save(self) -> None:
        """Saves the table to ROM (``ZET_PosTableWriteROM``)."""
        self._d._do(lib.ZET_PosTableWriteROM, "ZET_PosTableWriteROM")

    def reload(self) -> None:
        """Reloads the table from ROM (``ZET_PosTableReadROM``)."""
        self._d._do(lib.ZET_PosTableReadROM, "ZET_PosTableReadROM")

    def read_items(self, items: Iterable[int] = range(32)) -> List[Tuple[int, TableItem]]:
        """(number, item) for each item number named (all checked first)."""
        numbers = [checks.table_item(n, "items") for n in items]
        return [(n, self.read(n)) for n in numbers]

    def dump_csv(self, target: table_csv.PathOrFile, items: Iterable[int] = range(32)) -> None:
        """Writes items (0 to 31 by default) as CSV, as ``zet table dump``."""
        table_csv.write(target, self.read_items(items))

    def load_csv(self, source: table_csv.PathOrFile, save: bool = False) -> Dict[int, TableItem]:
        """Writes the items of a CSV file, as ``zet table load``: the whole file is
        checked first; an item with missing fields is read and merged. ``save``
        then stores the table in ROM. Returns what was written."""
        written: Dict[int, TableItem] = {}
        for r in table_csv.parse(source):
            item = r.apply(TableItem() if r.complete else self.read(r.item))
            self.write(r.item, item)
            written[r.item] = item
        if save:
            self.save()
        return written



def run_mode(mode) -> int:
    mode = checks.integer(mode, "mode", 1, 3)
    return mode


def checked_item(item) -> TableItem:
    if not isinstance(item, TableItem):
        raise TypeError(f"item must be a TableItem, not {type(item).__name__}")
    item.check()
    return item
