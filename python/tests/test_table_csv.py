"""The position table as CSV, in the format of `zet table`."""
import io
import subprocess
from pathlib import Path

import pytest

from zetmotion import TableItem, table_csv

ZET = Path(__file__).resolve().parents[2] / "build" / "posix" / "tools" / "zet"

ITEMS = {0: TableItem(dw0=-4000, dw4=12000, w12=1, w56=65535),
         3: TableItem(dw0=2**31 - 1, dw40=-2**31, w44=7)}


def test_dump_and_load_round_trip(drive, tmp_path):
    for n, item in ITEMS.items():
        drive.table[n] = item
    path = tmp_path / "table.csv"
    drive.table.dump_csv(path, items=range(4))
    lines = path.read_text().splitlines()
    assert lines[0] == table_csv.header() == \
        "item,dw0,dw4,dw8," + ",".join(f"w{o}" for o in range(12, 40, 2)) + ",dw40,w44,w46,dw48,dw52,w56"
    assert lines[1] == "0,-4000,12000,0,1" + ",0" * 18 + ",65535"
    assert len(lines) == 5
    for n in range(4):
        drive.table[n] = TableItem(dw8=1)
    written = drive.table.load_csv(path, save=True)
    assert written == {n: ITEMS.get(n, TableItem()) for n in range(4)}
    drive.table[0] = TableItem()
    drive.table.reload()  # the load saved to ROM
    assert drive.table[0] == ITEMS[0]


def test_a_partial_file_keeps_the_drive_values(drive):
    drive.table[2] = TableItem(dw0=1, dw4=2, w12=3)
    text = "# only two fields\n\n ITEM , \"DW4\" ,w12\r\n2, 0x10 ,\r\n"
    drive.table.load_csv(io.StringIO(text))
    assert drive.table[2] == TableItem(dw0=1, dw4=16, w12=3)


def test_values_above_the_signed_range_are_the_same_bits():
    rows = table_csv.parse(io.StringIO("item,dw0,dw4\n1,4294967295,0x80000000\n"))
    assert rows[0].values == {"dw0": -1, "dw4": -2**31}


@pytest.mark.parametrize("text, reason", [
    ("", "no header line"),
    ("dw0,dw4\n", "the header has no column item"),
    ("item,dw0,dw0\n", "the column dw0 appears twice"),
    ("item,dx0\n", "unknown column 'dx0'"),
    ("item,dw0\n1,2,3\n", "3 cells where the header has 2"),
    ("item,w12\n1,70000\n", "w12: 70000 is out of range 0 to 65535"),
    ("item,dw0\n1,4294967296\n", "dw0: 4294967296 is out of range"),
    ("item,dw0\n1,abc\n", "dw0: 'abc' is not a number"),
    ("item,dw0\n,5\n", "the item number is empty"),
    ("item,dw0\n1,5\n1,6\n", "item 1 appears twice"),
])
def test_bad_files_name_line_and_reason(tmp_path, text, reason):
    path = tmp_path / "t.csv"
    path.write_text(text)
    with pytest.raises(table_csv.CsvError) as e:
        table_csv.parse(path)
    assert str(e.value).startswith(str(path) + ":") and reason in str(e.value)


def test_a_bad_file_writes_nothing(drive):
    drive.table[1] = TableItem(dw0=5)
    with pytest.raises(table_csv.CsvError):
        drive.table.load_csv(io.StringIO("item,dw0\n1,7\n2,x\n"))
    assert drive.table[1].dw0 == 5


@pytest.mark.skipif(not ZET.exists(), reason="the zet tool is not built")
def test_zet_reads_what_python_writes_and_the_other_way(sim_bus, tmp_path):
    ours = tmp_path / "ours.csv"
    table_csv.write(ours, ITEMS.items())
    zet = [str(ZET), "--device", sim_bus.device]
    subprocess.run(zet + ["table", "load", str(ours)], check=True, capture_output=True)
    dumped = subprocess.run(zet + ["table", "dump", "--items", "0-3"], check=True,
                            capture_output=True, text=True).stdout
    with sim_bus.connect() as port:
        mine = io.StringIO()
        port[1].table.dump_csv(mine, items=range(4))
        assert dumped == mine.getvalue()
        assert {r.item: r.apply(TableItem()) for r in table_csv.parse(io.StringIO(dumped))} == \
               {n: ITEMS.get(n, TableItem()) for n in range(4)}
