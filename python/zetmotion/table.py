"""A drive's position table: items as ``TableItem`` dataclasses, runs, ROM and
CSV files in the format of ``zet table``.

    item = drive.table[3]                       # ZET_PosTableReadItem
    drive.table[3] = item.replace(dw0=-4000)    # ZET_PosTableWriteItem
    drive.table.run(3)                          # ZET_PosTableRunItem
    drive.table.save()                          # ZET_PosTableWriteROM
    drive.table.dump_csv("table.csv", range(8))
    drive.table.load_csv("table.csv", save=True)

The checks and the calls shared with a server's drives are in ``table_base``;
the calls go through the drive's gate (``zetmotion.gate``).
"""
from __future__ import annotations

from ctypes import byref, c_int32
from typing import TYPE_CHECKING, Dict

from . import lib, table_csv
from .records import Field, TableItem
from .table_base import TableBase

if TYPE_CHECKING:
    from .drive import Drive

class PositionTable(TableBase):
    """``drive.table``: items 0 to 1734 (``checks.TABLE_ITEM_MAX``)."""

    def __init__(self, drive: "Drive"):
        super().__init__(drive)
        self._gate = drive._gate

    def _read(self, item_no: int) -> TableItem:
        c = lib.PosTableItem()
        self._gate.do(lib.ZET_PosTableReadItem, "ZET_PosTableReadItem", item_no, byref(c))
        return TableItem.from_c(c)

    def _write(self, item_no: int, item: TableItem) -> None:
        c = item.to_c()
        self._gate.do(lib.ZET_PosTableWriteItem, "ZET_PosTableWriteItem", item_no, byref(c))

    def _read_field(self, item_no: int, field: Field) -> int:
        return self._gate.read(lib.ZET_PosTableReadOneItem, "ZET_PosTableReadOneItem", c_int32,
                               item_no, field.offset)

    def _write_field(self, item_no: int, field: Field, value: int) -> None:
        self._gate.do(lib.ZET_PosTableWriteOneItem, "ZET_PosTableWriteOneItem", item_no,
                      field.offset, value)

    def _run(self, item_no: int, mode: int) -> None:
        if mode == 1:
            self._gate.do(lib.ZET_PosTableRunItem, "ZET_PosTableRunItem", item_no)
        else:
            self._gate.do(lib.ZET_PosTableSingleRunItem, "ZET_PosTableSingleRunItem",
                          1 if mode == 3 else 0, item_no)

    def save(self) -> None:
        """Saves the table to ROM (``ZET_PosTableWriteROM``)."""
        self._gate.do(lib.ZET_PosTableWriteROM, "ZET_PosTableWriteROM")

    def reload(self) -> None:
        """Reloads the table from ROM (``ZET_PosTableReadROM``)."""
        self._gate.do(lib.ZET_PosTableReadROM, "ZET_PosTableReadROM")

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
