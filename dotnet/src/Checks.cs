using System;

namespace Zetmotion
{
    /// <summary>The ranges of include/zetmotion_drive.h (a test reads the header and compares).</summary>
    public static class Limits
    {
        /// <summary>Lowest slave number the library can attach.</summary>
        public const int SlaveMin = 0;
        /// <summary>Highest slave number the library can attach.</summary>
        public const int SlaveMax = 30;
        /// <summary>Parameter numbers travel in 8 bits.</summary>
        public const int ParameterMax = 255;
        /// <summary>Highest output register index (ZET_SetIOOutput sends nothing above it).</summary>
        public const int OutputIndexMax = 8;
        /// <summary>Assignment map entries travel in 8 bits.</summary>
        public const int MapEntryMax = 255;
        /// <summary>Assignment map bytes travel in 8 bits.</summary>
        public const int MapByteMax = 255;
        /// <summary>Highest position-table item: higher ones would wrap onto other registers.</summary>
        public const int TableItemMax = 1734;
        /// <summary>Bytes in one firmware block (ZET_WriteFLASH).</summary>
        public const int FlashBlockMax = 64;
        /// <summary>The negative direction of ZET_MoveVelocity and ZET_MoveToLimit.</summary>
        public const int DirectionNegative = 0;
        /// <summary>The positive direction of ZET_MoveVelocity and ZET_MoveToLimit.</summary>
        public const int DirectionPositive = 1;
    }

    /// <summary>Argument checks of every call: a value the C type would cut to its low bits, or
    /// a number outside the range the library or the drive documents, is refused with an
    /// ArgumentOutOfRangeException naming the argument, before anything is sent.</summary>
    internal static class Check
    {
        internal const long Int32Min = int.MinValue, Int32Max = int.MaxValue, UInt32Max = uint.MaxValue;

        internal static long Range(long value, string name, long low, long high)
        {
            if (value < low || value > high)
                throw new ArgumentOutOfRangeException(name, value, name + " is " + low + " to " + high + ", not " + value);
            return value;
        }

        internal static int Int32(long value, string name) { return (int)Range(value, name, Int32Min, Int32Max); }
        internal static uint UInt32(long value, string name) { return (uint)Range(value, name, 0, UInt32Max); }
        internal static int UInt16(long value, string name) { return (int)Range(value, name, 0, ushort.MaxValue); }
        internal static int UInt8(long value, string name) { return (int)Range(value, name, 0, byte.MaxValue); }
        internal static int Slave(long value, string name = "slave") { return (int)Range(value, name, Limits.SlaveMin, Limits.SlaveMax); }
        internal static int PortNumber(long value, string name = "number") { return (int)Range(value, name, 0, 255); }
        internal static int Parameter(long value, string name = "parameter") { return (int)Range(value, name, 0, Limits.ParameterMax); }
        internal static int OutputIndex(long value, string name = "index") { return (int)Range(value, name, 0, Limits.OutputIndexMax); }
        internal static int MapEntry(long value, string name = "entry") { return (int)Range(value, name, 0, Limits.MapEntryMax); }
        internal static int MapByte(long value, string name = "byte") { return (int)Range(value, name, 0, Limits.MapByteMax); }
        internal static int TableItem(long value, string name = "item") { return (int)Range(value, name, 0, Limits.TableItemMax); }
        internal static int Register(long value, string name = "register") { return (int)Range(value, name, 0, 65535); }
        internal static uint Baud(long value, string name = "baud") { return (uint)Range(value, name, 1, UInt32Max); }

        internal static int Direction(Direction value, string name = "direction")
        {
            if (value != Zetmotion.Direction.Positive && value != Zetmotion.Direction.Negative)
                throw new ArgumentOutOfRangeException(name, value, name + " is Positive or Negative, not " + (int)value);
            return (int)value;
        }

        /// <summary>A time span above 0 (or at least 0 with <paramref name="zero"/>), at most <paramref name="max"/>.</summary>
        internal static TimeSpan Time(TimeSpan value, string name, TimeSpan max, bool zero = false)
        {
            if (value > max || (zero ? value < TimeSpan.Zero : value <= TimeSpan.Zero))
                throw new ArgumentOutOfRangeException(name, value, name + " is " + (zero ? "0" : "above 0") + " to " +
                                                      max.TotalSeconds + " s, not " + value.TotalSeconds + " s");
            return value;
        }

        internal static T NotNull<T>(T value, string name) where T : class
        {
            if (value == null) throw new ArgumentNullException(name);
            return value;
        }
    }

    /// <summary>Directions of <see cref="Drive.MoveVelocity"/> and <see cref="Drive.MoveToLimit"/>.</summary>
    public enum Direction
    {
        /// <summary>Towards negative positions (0 on the wire).</summary>
        Negative = Limits.DirectionNegative,
        /// <summary>Towards positive positions (1 on the wire).</summary>
        Positive = Limits.DirectionPositive,
    }
}
