using System;
using System.Collections.Generic;
using System.Text;

namespace Zetmotion
{
    /// <summary>Axis status flags (registers 1000-1001), as include/zetmotion_drive.h names
    /// them. The meaning is the drive's; bits without a name are kept in the value.</summary>
    [Flags]
    public enum AxisStatus : uint
    {
        /// <summary>No flag set.</summary>
        None = 0,
        /// <summary>servo-on.</summary>
        ServoOn = 1u << 0,
        /// <summary>alarm.</summary>
        Alarm = 1u << 1,
        /// <summary>moving.</summary>
        Moving = 1u << 2,
        /// <summary>in-position.</summary>
        InPosition = 1u << 3,
        /// <summary>origin-found.</summary>
        OriginFound = 1u << 4,
        /// <summary>plus-limit.</summary>
        PlusLimit = 1u << 5,
        /// <summary>minus-limit.</summary>
        MinusLimit = 1u << 6,
        /// <summary>origin-search.</summary>
        OriginSearch = 1u << 7,
        /// <summary>table-running.</summary>
        TableRunning = 1u << 8,
        /// <summary>pushing.</summary>
        Pushing = 1u << 9,
        /// <summary>velocity-move.</summary>
        VelocityMove = 1u << 10,
        /// <summary>The bits that say a motion is under way (ZET_AXIS_BUSY_MASK).</summary>
        Busy = Moving | OriginSearch | TableRunning | Pushing | VelocityMove,
    }

    /// <summary>Names of the status bits and the alarm types (zetmotion_drive.h).</summary>
    public static class Alarms
    {
        /// <summary>No alarm.</summary>
        public const int None = 0;
        /// <summary>Motion asked while the servo was off.</summary>
        public const int ServoOff = 1;
        /// <summary>Following error beyond its limit.</summary>
        public const int FollowingError = 2;
        /// <summary>A limit switch was hit during a move.</summary>
        public const int LimitSwitch = 3;

        /// <summary>The alarm types that have a name.</summary>
        public static readonly IReadOnlyDictionary<int, string> Names = new Dictionary<int, string>
        {
            { None, "none" },
            { ServoOff, "servo off (motion refused)" },
            { FollowingError, "following error beyond its limit" },
            { LimitSwitch, "limit switch hit during a move" },
        };

        /// <summary>"none", "servo off (motion refused)" ..., "alarm N" for a type without a name.</summary>
        public static string Text(int alarm)
        {
            string name;
            return Names.TryGetValue(alarm, out name) ? name : "alarm " + alarm;
        }
    }

    /// <summary>Helpers on <see cref="AxisStatus"/>.</summary>
    public static class AxisStatusText
    {
        /// <summary>Bits 0 to 10 have a name.</summary>
        public const int BitCount = 11;

        private static readonly string[] BitNames =
        {
            "servo-on", "alarm", "moving", "in-position", "origin-found", "plus-limit", "minus-limit",
            "origin-search", "table-running", "pushing", "velocity-move",
        };

        /// <summary>The name of status bit <paramref name="bit"/> ("in-position"), or null.</summary>
        public static string BitName(int bit)
        {
            return bit >= 0 && bit < BitNames.Length ? BitNames[bit] : null;
        }

        /// <summary>"servo-on in-position"; "bit12" for a bit without a name; "none" for 0.</summary>
        public static string Names(this AxisStatus status)
        {
            uint word = (uint)status;
            if (word == 0) return "none";
            var text = new StringBuilder();
            for (int b = 0; b < 32; ++b)
            {
                if ((word & (1u << b)) == 0) continue;
                if (text.Length > 0) text.Append(' ');
                text.Append(BitName(b) ?? "bit" + b);
            }
            return text.ToString();
        }

        /// <summary>True when a motion is under way (any bit of <see cref="AxisStatus.Busy"/>).</summary>
        public static bool IsBusy(this AxisStatus status) { return (status & AxisStatus.Busy) != 0; }
    }

    /// <summary>One reading of the whole status block (ZET_GetAllStatus): all values from the same moment.</summary>
    public sealed class Snapshot
    {
        /// <summary>Axis status flags.</summary>
        public AxisStatus Status { get; private set; }
        /// <summary>Command position in counts.</summary>
        public int CommandPos { get; private set; }
        /// <summary>Actual position in counts.</summary>
        public int ActualPos { get; private set; }
        /// <summary>Following error, command minus actual.</summary>
        public int PositionError { get; private set; }
        /// <summary>Actual velocity in counts per second.</summary>
        public int Velocity { get; private set; }
        /// <summary>Input status word.</summary>
        public uint Inputs { get; private set; }
        /// <summary>Output status word.</summary>
        public uint Outputs { get; private set; }
        /// <summary>The drive's status word.</summary>
        public ushort StatusWord { get; private set; }

        /// <summary>A snapshot of these values.</summary>
        public Snapshot(AxisStatus status, int commandPos, int actualPos, int positionError, int velocity,
                        uint inputs, uint outputs, ushort statusWord)
        {
            Status = status;
            CommandPos = commandPos;
            ActualPos = actualPos;
            PositionError = positionError;
            Velocity = velocity;
            Inputs = inputs;
            Outputs = outputs;
            StatusWord = statusWord;
        }

        /// <summary>A motion is under way.</summary>
        public bool Busy { get { return Status.IsBusy(); } }
        /// <summary>The in-position flag is set.</summary>
        public bool InPosition { get { return (Status & AxisStatus.InPosition) != 0; } }

        /// <summary>"at 1000, velocity 0, status servo-on in-position".</summary>
        public override string ToString()
        {
            return "at " + ActualPos + ", velocity " + Velocity + ", status " + Status.Names();
        }
    }
}
