using System;

namespace Zetmotion
{
    /// <summary>A failed call of the library. <see cref="Code"/> is the result code where a C
    /// function gave one (null where none failed: a wait that ran out, an alarm found, a port
    /// that did not open); <see cref="Function"/> names the C function or the operation;
    /// <see cref="Port"/> and <see cref="Slave"/> say where. The message is one sentence:
    /// "drive 1 on port 3 (/dev/pts/4): no complete reply within the reply budget
    /// (ZET_GetActualPos: RETURN_R_NORESPONSE, code 6)".</summary>
    public class ZetException : Exception
    {
        /// <summary>The result code, or null where no C function failed.</summary>
        public int? Code { get; private set; }
        /// <summary>The C function's name ("ZET_GetActualPos"), or the operation ("wait in position").</summary>
        public string Function { get; private set; }
        /// <summary>The port number, or null where none applies.</summary>
        public int? Port { get; private set; }
        /// <summary>The slave number, or null where none applies.</summary>
        public int? Slave { get; private set; }
        /// <summary>The port's device path, if the program gave one.</summary>
        public string Device { get; private set; }
        /// <summary>For an exception that ended a wait or a move: true when the drive was then
        /// seen standing after the stop, false when the stop failed; null when no stop was made.</summary>
        public bool? Stopped { get; internal set; }

        /// <summary>The words of <see cref="Code"/> from zetmotion_text.h, or "" when there is no code.</summary>
        public string Words { get { return Code.HasValue ? Results.Text(Code.Value) : ""; } }

        /// <summary>The result code as the enum; null where there is none or it is unknown.</summary>
        public ResultCode? Result
        {
            get { return Code.HasValue && Results.Find(Code.Value) != null ? (ResultCode?)Code.Value : null; }
        }

        /// <summary>An exception with its message and its coordinates.</summary>
        public ZetException(string message, int? code = null, string function = "", int? port = null,
                            int? slave = null, string device = null, Exception inner = null)
            : base(message, inner)
        {
            Code = code;
            Function = function ?? "";
            Port = port;
            Slave = slave;
            Device = device;
        }

        /// <summary>"drive 1 on port 3 (/dev/pts/4)", "port 3", "the library".</summary>
        public static string Where(int? port, int? slave, string device)
        {
            string text = port.HasValue ? "port " + port.Value : "the library";
            if (!string.IsNullOrEmpty(device)) text += " (" + device + ")";
            if (slave.HasValue) text = "drive " + slave.Value + " on " + text;
            return text;
        }

        /// <summary>The exception for a failed result code of a C function, of the type the
        /// result table gives it (<see cref="Results"/>). For code 130,
        /// <paramref name="exceptionCode"/> is what ZET_GetLastExceptionCode answered right
        /// after the call (0: the library refused the request unsent), null where it is unknown.</summary>
        public static ZetException For(int code, string function, int? port, int? slave, string device = null,
                                       int? exceptionCode = null)
        {
            var row = Results.Find(code);
            string words = code == (int)ResultCode.CommandError ? CommandException.RefusalWords(exceptionCode) : Results.Text(code);
            string message = Where(port, slave, device) + ": " + words + " (" + function + ": " +
                             Results.Name(code) + ", code " + code + ")";
            Type type = row == null ? null : row.Exception;
            if (type == typeof(PortException)) return new PortException(message, code, function, port, slave, device);
            if (type == typeof(NotAttachedException)) return new NotAttachedException(message, code, function, port, slave, device);
            if (type == typeof(DisconnectedException)) return new DisconnectedException(message, code, function, port, slave, device);
            if (type == typeof(NoResponseException)) return new NoResponseException(message, code, function, port, slave, device);
            if (type == typeof(CorruptReplyException)) return new CorruptReplyException(message, code, function, port, slave, device);
            if (type == typeof(ReplyOverflowException)) return new ReplyOverflowException(message, code, function, port, slave, device);
            if (type == typeof(WrongReplyException)) return new WrongReplyException(message, code, function, port, slave, device);
            if (type == typeof(ShortReplyException)) return new ShortReplyException(message, code, function, port, slave, device);
            if (type == typeof(CommandException))
                return new CommandException(message, code, function, port, slave, device,
                                            exceptionCode == 0 ? null : exceptionCode);
            return new ZetException(message, code, function, port, slave, device);
        }
    }

    /// <summary>The port did not open, is not open, or the handle's port was closed (codes 1, 2).</summary>
    public class PortException : ZetException
    {
        /// <summary>See <see cref="ZetException"/>.</summary>
        public PortException(string message, int? code = null, string function = "", int? port = null,
                             int? slave = null, string device = null)
            : base(message, code, function, port, slave, device) { }
    }

    /// <summary>The drive is not attached: it did not answer the identification request (code 3).</summary>
    public class NotAttachedException : ZetException
    {
        /// <summary>See <see cref="ZetException"/>.</summary>
        public NotAttachedException(string message, int? code = null, string function = "", int? port = null,
                                    int? slave = null, string device = null)
            : base(message, code, function, port, slave, device) { }
    }

    /// <summary>The line failed: no reply, a damaged reply, or a broken connection (codes 5 to 11).</summary>
    public class TransportException : ZetException
    {
        /// <summary>See <see cref="ZetException"/>.</summary>
        public TransportException(string message, int? code = null, string function = "", int? port = null,
                                  int? slave = null, string device = null)
            : base(message, code, function, port, slave, device) { }
    }

    /// <summary>The channel is closed, or a read or write on it failed (codes 5, 9).</summary>
    public class DisconnectedException : TransportException
    {
        /// <summary>See <see cref="ZetException"/>.</summary>
        public DisconnectedException(string message, int? code = null, string function = "", int? port = null,
                                     int? slave = null, string device = null)
            : base(message, code, function, port, slave, device) { }
    }

    /// <summary>No complete reply within the reply budget (code 6).</summary>
    public class NoResponseException : TransportException
    {
        /// <summary>See <see cref="ZetException"/>.</summary>
        public NoResponseException(string message, int? code = null, string function = "", int? port = null,
                                   int? slave = null, string device = null)
            : base(message, code, function, port, slave, device) { }
    }

    /// <summary>The reply's CRC did not match (code 7).</summary>
    public class CorruptReplyException : TransportException
    {
        /// <summary>See <see cref="ZetException"/>.</summary>
        public CorruptReplyException(string message, int? code = null, string function = "", int? port = null,
                                     int? slave = null, string device = null)
            : base(message, code, function, port, slave, device) { }
    }

    /// <summary>The reply was longer than the library's receive buffer (code 8).</summary>
    public class ReplyOverflowException : TransportException
    {
        /// <summary>See <see cref="ZetException"/>.</summary>
        public ReplyOverflowException(string message, int? code = null, string function = "", int? port = null,
                                      int? slave = null, string device = null)
            : base(message, code, function, port, slave, device) { }
    }

    /// <summary>The line kept delivering replies from another slave or for another function (code 10).</summary>
    public class WrongReplyException : TransportException
    {
        /// <summary>See <see cref="ZetException"/>.</summary>
        public WrongReplyException(string message, int? code = null, string function = "", int? port = null,
                                   int? slave = null, string device = null)
            : base(message, code, function, port, slave, device) { }
    }

    /// <summary>The reply was too short (code 11, which the library reserves and never returns).</summary>
    public class ShortReplyException : TransportException
    {
        /// <summary>See <see cref="ZetException"/>.</summary>
        public ShortReplyException(string message, int? code = null, string function = "", int? port = null,
                                   int? slave = null, string device = null)
            : base(message, code, function, port, slave, device) { }
    }

    /// <summary>The drive answered with a Modbus exception, or the library refused to send (code 130).
    /// <see cref="ExceptionCode"/> is the drive's exception code where the library tells it (on
    /// POSIX, with the port log on or off), else null: also when the library refused the request
    /// before sending it, and on Windows, whose DLL has no ZET_GetLastExceptionCode.</summary>
    public class CommandException : ZetException
    {
        /// <summary>The drive's Modbus exception code (1 to 255: 2 illegal data address, 4 slave
        /// device failure ...), or null where it is not known or nothing was sent.</summary>
        public int? ExceptionCode { get; private set; }

        /// <summary>See <see cref="ZetException"/>; <paramref name="exceptionCode"/> is the drive's code.</summary>
        public CommandException(string message, int? code = null, string function = "", int? port = null,
                                int? slave = null, string device = null, int? exceptionCode = null)
            : base(message, code, function, port, slave, device)
        {
            ExceptionCode = exceptionCode;
        }

        /// <summary>What a refusal was, as far as the library said: "the drive refused the
        /// request with Modbus exception 2 (illegal data address)"; for 0 the library's own refusal; for null the
        /// words of code 130.</summary>
        internal static string RefusalWords(int? exceptionCode)
        {
            if (!exceptionCode.HasValue) return Results.Text((int)ResultCode.CommandError);
            if (exceptionCode.Value == 0) return "the library refused to send the request (invalid argument)";
            return "the drive refused the request with Modbus exception " + exceptionCode.Value + " (" +
                   Results.ExceptionName(exceptionCode.Value) + ")";
        }
    }

    /// <summary>The drive is in alarm (for example a motion refused with the servo off).
    /// <see cref="Alarm"/> holds the alarm type; <see cref="Drive.ResetAlarm"/> clears it.</summary>
    public class DriveAlarmException : ZetException
    {
        /// <summary>The alarm type (register 1017, low 8 bits).</summary>
        public int Alarm { get; private set; }
        /// <summary>The alarm in words: "servo off (motion refused)", "alarm 9".</summary>
        public string AlarmText { get { return Alarms.Text(Alarm); } }

        /// <summary>See <see cref="ZetException"/>; <paramref name="alarm"/> is the alarm type.</summary>
        public DriveAlarmException(string message, int alarm, int? code = null, string function = "",
                                   int? port = null, int? slave = null, string device = null, Exception inner = null)
            : base(message, code, function, port, slave, device, inner)
        {
            Alarm = alarm;
        }
    }

    /// <summary>The drive refused to switch the servo on because it is in alarm: a
    /// <see cref="DriveAlarmException"/> with the refusal's code 130, whose InnerException is
    /// the <see cref="CommandException"/> the drive replied with.</summary>
    public class RefusedInAlarmException : DriveAlarmException
    {
        /// <summary>See <see cref="DriveAlarmException"/>.</summary>
        public RefusedInAlarmException(string message, int alarm, CommandException refusal)
            : base(message, alarm, refusal.Code, refusal.Function, refusal.Port, refusal.Slave, refusal.Device, refusal) { }
    }

    /// <summary>A wait for a motion ran out; the drive was told to stop (see <see cref="ZetException.Stopped"/>).</summary>
    public class WaitTimeoutException : ZetException
    {
        /// <summary>See <see cref="ZetException"/>.</summary>
        public WaitTimeoutException(string message, string function, int? port, int? slave, string device)
            : base(message, null, function, port, slave, device) { }
    }
}
