using System;

namespace Zetmotion
{
    /// <summary><c>drive.Table</c>: the drive's position table, items 0 to 1734
    /// (<see cref="Limits.TableItemMax"/>; higher ones would wrap onto other registers).</summary>
    public sealed class PositionTable
    {
        private readonly Drive _d;

        internal PositionTable(Drive drive) { _d = drive; }

        /// <summary>Item <paramref name="item"/> (ZET_PosTableReadItem).</summary>
        public PosTableItem Read(int item)
        {
            return _d.TableRead(Check.TableItem(item));
        }

        /// <summary>Item <paramref name="item"/> := <paramref name="value"/> (ZET_PosTableWriteItem).</summary>
        public void Write(int item, PosTableItem value)
        {
            _d.TableWrite(Check.TableItem(item), value);
        }

        /// <summary>One field by name, "dw0" to "w56" (ZET_PosTableReadOneItem with its offset as selector).</summary>
        public int ReadField(int item, string name)
        {
            int i = Check.TableItem(item);
            return _d.TableReadField(i, TableField.Named(name).Offset);
        }

        /// <summary>One field by name := <paramref name="value"/>, checked against the field's C type:
        /// int32 for dw fields, 0 to 65535 for w fields (ZET_PosTableWriteOneItem).</summary>
        public void WriteField(int item, string name, long value)
        {
            int i = Check.TableItem(item);
            TableField f = TableField.Named(name);
            int v = f.Wide ? Check.Int32(value, "value") : Check.UInt16(value, "value");
            _d.TableWriteField(i, f.Offset, v);
        }

        /// <summary>Runs from item <paramref name="item"/>: mode 1 the sequence (ZET_PosTableRunItem),
        /// 2 or 3 the item alone (ZET_PosTableSingleRunItem with flag 0 or 1).</summary>
        public void Run(int item, int mode = 1)
        {
            int i = Check.TableItem(item);
            int m = (int)Check.Range(mode, "mode", 1, 3);
            _d.TableRun(i, m);
        }

        /// <summary>Saves the table to ROM (ZET_PosTableWriteROM).</summary>
        public void Save() { _d.DoTableSave(); }

        /// <summary>Reloads the table from ROM (ZET_PosTableReadROM).</summary>
        public void Reload() { _d.DoTableReload(); }
    }
}
