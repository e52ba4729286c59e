using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;

namespace Zetmotion
{
    /// <summary>One position-table item (ZET_PosTableItem): 58 bytes in host byte order.
    /// Fields are named by their byte offset, which is also their selector in the one-field
    /// calls (<see cref="PositionTable.ReadField"/>); Dw fields are signed 32-bit, W fields
    /// unsigned 16-bit. Their meaning is the drive's. The simulator uses Dw0 as the target,
    /// Dw4 as the velocity, W12 as the kind (1 incremental, else absolute), W14 (non-zero: a
    /// sequence goes on with the next item) and W16 (dwell in ms before that).</summary>
    [StructLayout(LayoutKind.Sequential, Pack = 2)]
    public struct PosTableItem
    {
        /// <summary>32-bit field at byte offset 0.</summary>
        public int Dw0;
        /// <summary>32-bit field at byte offset 4.</summary>
        public int Dw4;
        /// <summary>32-bit field at byte offset 8.</summary>
        public int Dw8;
        /// <summary>16-bit field at byte offset 12.</summary>
        public ushort W12;
        /// <summary>16-bit field at byte offset 14.</summary>
        public ushort W14;
        /// <summary>16-bit field at byte offset 16.</summary>
        public ushort W16;
        /// <summary>16-bit field at byte offset 18.</summary>
        public ushort W18;
        /// <summary>16-bit field at byte offset 20.</summary>
        public ushort W20;
        /// <summary>16-bit field at byte offset 22.</summary>
        public ushort W22;
        /// <summary>16-bit field at byte offset 24.</summary>
        public ushort W24;
        /// <summary>16-bit field at byte offset 26.</summary>
        public ushort W26;
        /// <summary>16-bit field at byte offset 28.</summary>
        public ushort W28;
        /// <summary>16-bit field at byte offset 30.</summary>
        public ushort W30;
        /// <summary>16-bit field at byte offset 32.</summary>
        public ushort W32;
        /// <summary>16-bit field at byte offset 34.</summary>
        public ushort W34;
        /// <summary>16-bit field at byte offset 36.</summary>
        public ushort W36;
        /// <summary>16-bit field at byte offset 38.</summary>
        public ushort W38;
        /// <summary>32-bit field at byte offset 40.</summary>
        public int Dw40;
        /// <summary>16-bit field at byte offset 44.</summary>
        public ushort W44;
        /// <summary>16-bit field at byte offset 46.</summary>
        public ushort W46;
        /// <summary>32-bit field at byte offset 48.</summary>
        public int Dw48;
        /// <summary>32-bit field at byte offset 52.</summary>
        public int Dw52;
        /// <summary>16-bit field at byte offset 56.</summary>
        public ushort W56;

        /// <summary>The record's size in bytes: 58.</summary>
        public const int Size = 58;
    }

    /// <summary>One field of a position-table item: its name ("dw0" ... "w56"), its byte
    /// offset (the selector of the one-field calls) and whether it is 32-bit signed.</summary>
    public sealed class TableField
    {
        /// <summary>The field's name in the C header, lower case: "dw0", "w12" ...</summary>
        public string Name { get; private set; }
        /// <summary>Byte offset in the record: the selector of ZET_PosTableReadOneItem.</summary>
        public int Offset { get; private set; }
        /// <summary>True for the signed 32-bit fields (dw), false for the 16-bit ones (w).</summary>
        public bool Wide { get; private set; }

        private TableField(string name, int offset, bool wide)
        {
            Name = name;
            Offset = offset;
            Wide = wide;
        }

        /// <summary>The 23 fields in record order, read from the record's layout.</summary>
        public static readonly IReadOnlyList<TableField> All = Read();

        private static IReadOnlyList<TableField> Read()
        {
            var fields = new List<TableField>();
            foreach (var f in typeof(PosTableItem).GetFields())
            {
                if (f.IsLiteral || f.IsStatic) continue;
                fields.Add(new TableField(f.Name.ToLowerInvariant(),
                                          (int)Marshal.OffsetOf(typeof(PosTableItem), f.Name),
                                          f.FieldType == typeof(int)));
            }
            fields.Sort((a, b) => a.Offset.CompareTo(b.Offset));
            return fields.AsReadOnly();
        }

        /// <summary>The field called <paramref name="name"/> (any case); an
        /// ArgumentException naming <paramref name="argument"/> for a name that is no field.</summary>
        public static TableField Named(string name, string argument = "name")
        {
            if (name == null) throw new ArgumentNullException(argument);
            foreach (var f in All)
                if (string.Equals(f.Name, name, StringComparison.OrdinalIgnoreCase)) return f;
            throw new ArgumentException(argument + ": no item field '" + name + "' (fields are dw0 to w56)", argument);
        }
    }

    /// <summary>A drive's identity and information block (ZET_SlaveInfo): 70 bytes.</summary>
    [StructLayout(LayoutKind.Sequential, Pack = 2)]
    public struct SlaveInfo
    {
        /// <summary>Offset 0: low byte of register 4.</summary>
        public ushort Reg4Low;
        /// <summary>Offset 2: high byte of register 4.</summary>
        public ushort Reg4High;
        /// <summary>Offset 4: low byte of register 5.</summary>
        public ushort Reg5Low;
        /// <summary>Offset 6: high byte of register 5.</summary>
        public ushort Reg5High;
        /// <summary>Offset 8: registers 20 to 34, high byte first (30 bytes).</summary>
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 30)]
        public byte[] Text;
        /// <summary>Offset 38: identity word of the 0x11 reply.</summary>
        public ushort Identity;
        /// <summary>Offset 40: register 8.</summary>
        public ushort Reg8;
        /// <summary>Offset 42: registers 37 to 39, high byte first (6 bytes).</summary>
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 6)]
        public byte[] Tail;
        /// <summary>Offset 48: always 0 (14 bytes).</summary>
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 14)]
        public byte[] Reserved;
        /// <summary>Offset 62: register 9.</summary>
        public ushort Reg9;
        /// <summary>Offset 64: register 10.</summary>
        public ushort Reg10;
        /// <summary>Offset 66: register 11.</summary>
        public ushort Reg11;
        /// <summary>Offset 68: register 6.</summary>
        public ushort Reg6;

        /// <summary>The record's size in bytes: 70.</summary>
        public const int Size = 70;

        /// <summary><see cref="Text"/> as a string: its bytes up to the first 0, spaces trimmed.</summary>
        public string TextString
        {
            get
            {
                if (Text == null) return "";
                int n = Array.IndexOf(Text, (byte)0);
                return System.Text.Encoding.ASCII.GetString(Text, 0, n < 0 ? Text.Length : n).Trim();
            }
        }
    }

    /// <summary>One entry of an assignment map: its value and its byte.</summary>
    public struct AssignEntry
    {
        /// <summary>The entry's 32-bit value.</summary>
        public uint Value;
        /// <summary>The entry's byte.</summary>
        public byte Byte;

        /// <summary>An entry of <paramref name="value"/> and <paramref name="b"/>.</summary>
        public AssignEntry(uint value, byte b)
        {
            Value = value;
            Byte = b;
        }
    }

    /// <summary>What ZET_Drive2Function answers: a 16-bit and a 32-bit result.</summary>
    public struct VendorResult
    {
        /// <summary>The 16-bit result.</summary>
        public ushort Result16;
        /// <summary>The 32-bit result.</summary>
        public uint Result32;

        /// <summary>A result of the two values.</summary>
        public VendorResult(ushort result16, uint result32)
        {
            Result16 = result16;
            Result32 = result32;
        }
    }
}
