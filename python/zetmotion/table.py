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

from . import lib, table_csv
from .records import FIELD_BY_NAME, TableItem

if TYPE_CHECKING:
    from .drive import Drive


class PositionTable:
    def __init__(self, drive: "Drive"):
        self._d = drive

    def read(self, item_no: int) -> TableItem:
        c = lib.PosTableItem()
        self._d._do(lib.ZET_PosTableReadItem, "ZET_PosTableReadItem", item_no, byref(c))
        return TableItem.from_c(c)

    def write(self, item_no: int, item: TableItem) -> None:
        c = item.to_c()
        self._d._do(lib.ZET_PosTableWriteItem, "ZET_PosTableWriteItem", item_no, byref(c))

    __getitem__ = read
    __setitem__ = write

    def read_field(self, item_no: int, name: str) -> int:
        """One field by name (``ZET_PosTableReadOneItem`` with its offset as selector)."""
        v = c_int32()
        self._d._do(lib.ZET_PosTableReadOneItem, "ZET_PosTableReadOneItem", item_no,
                    _field(name).offset, byref(v))
        return v.value

    def write_field(self, item_no: int, name: str, value: int) -> None:
        """``ZET_PosTableWriteOneItem``."""
        self._d._do(lib.ZET_PosTableWriteOneItem, "ZET_PosTableWriteOneItem", item_no,
                    _field(name).offset, value)

    def run(self, item_no: int, mode: int = 1) -> None:
        """Runs from an item: mode 1 the sequence (``ZET_PosTableRunItem``), 2 or
        3 the item alone (``ZET_PosTableSingleRunItem`` with flag 0 or 1)."""
        if mode == 1:
            self._d._do(lib.ZET_PosTableRunItem, "ZET_PosTableRunItem", item_no)
        elif mode in (2, 3):
            self._d._do(lib.ZET_PosTableSingleRunItem, "ZET_PosTableSingleRunItem",
                        1 if mode == 3 else 0, item_no)
        else:
            raise ValueError(f"run mode is 1, 2 or 3, not {mode}")

    def save(self) -> None:
        """Saves the table to ROM (``ZET_PosTableWriteROM``)."""
        self._d._do(lib.ZET_PosTableWriteROM, "ZET_PosTableWriteROM")

    def reload(self) -> None:
        """Reloads the table from ROM (``ZET_PosTableReadROM``)."""
        self._d._do(lib.ZET_PosTableReadROM, "ZET_PosTableReadROM")

    def read_items(self, items: Iterable[int] = range(32)) -> List[Tuple[int, TableItem]]:
        return [(n, self.read(n)) for n in items]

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


def _field(name: str):
    f = FIELD_BY_NAME.get(name.lower())
    if f is None:
        raise KeyError(f"no item field {name!r} (fields are dw0 to w56)")
    return f
