using System;
using System.Collections.Generic;

namespace Zetmotion
{
    /// <summary>The result codes of the drive functions (RETURN_ in zetmotion.h).</summary>
    public enum ResultCode
    {
        /// <summary>RETURN_OK: success.</summary>
        Ok = 0,
        /// <summary>RETURN_NO_PORT_OPEN: no port is open at all.</summary>
        NoPortOpen = 1,
        /// <summary>RETURN_INVALID_PORT: ports are open, but not this one.</summary>
        InvalidPort = 2,
        /// <summary>RETURN_INVALID_SLAVE: slave number above 30, or not attached.</summary>
        InvalidSlave = 3,
        /// <summary>RETURN_DISCONNECTED: channel closed, or a purge, write or read failed.</summary>
        Disconnected = 5,
        /// <summary>RETURN_R_NORESPONSE: no complete reply within the reply budget.</summary>
        NoResponse = 6,
        /// <summary>RETURN_A_CORRUPTRECVDATA: reply CRC mismatch.</summary>
        CorruptReceivedData = 7,
        /// <summary>RETURN_R_DATAOVERFLOW: reply longer than the 512-byte receive buffer.</summary>
        DataOverflow = 8,
        /// <summary>RETURN_R_RECVFILEERROR: internal read failure, returned as 5.</summary>
        ReceiveFileError = 9,
        /// <summary>RETURN_A_INCORRECTTARGET: the line kept delivering replies from another
        /// slave or for another function.</summary>
        IncorrectTarget = 10,
        /// <summary>RETURN_A_RECVNOTENOUGH: reserved; never returned.</summary>
        ReceiveNotEnough = 11,
        /// <summary>RETURN_COMMAND_ERROR: Modbus exception reply, or a request the library
        /// refused to send.</summary>
        CommandError = 130,
    }

    /// <summary>One result code: its value, its name in zetmotion.h, its words from
    /// zetmotion_text.h and the exception type a failure with it raises.</summary>
    public sealed class ResultRow
    {
        /// <summary>The code.</summary>
        public ResultCode Code { get; private set; }
        /// <summary>The name in zetmotion.h, e.g. "RETURN_R_NORESPONSE".</summary>
        public string Name { get; private set; }
        /// <summary>What it means, as ZET_ResultText gives it.</summary>
        public string Text { get; private set; }
        /// <summary>The exception type raised for it; null for RETURN_OK.</summary>
        public Type Exception { get; private set; }

        internal ResultRow(ResultCode code, string name, string text, Type exception)
        {
            Code = code;
            Name = name;
            Text = text;
            Exception = exception;
        }
    }

    /// <summary>Every result code of include/zetmotion.h with its words from
    /// include/zetmotion_text.h: one table, which a test compares with both headers.</summary>
    public static class Results
    {
        /// <summary>The rows, in the headers' order.</summary>
        public static readonly IReadOnlyList<ResultRow> All = new List<ResultRow>
        {
            new ResultRow(ResultCode.Ok, "RETURN_OK", "success", null),
            new ResultRow(ResultCode.NoPortOpen, "RETURN_NO_PORT_OPEN", "no port is open",
                          typeof(PortException)),
            new ResultRow(ResultCode.InvalidPort, "RETURN_INVALID_PORT", "the port is not open",
                          typeof(PortException)),
            new ResultRow(ResultCode.InvalidSlave, "RETURN_INVALID_SLAVE",
                          "the slave is not attached (slave numbers 0 to 30 can be attached)",
                          typeof(NotAttachedException)),
            new ResultRow(ResultCode.Disconnected, "RETURN_DISCONNECTED",
                          "the connection failed (the device is gone, or a write or read failed)",
                          typeof(DisconnectedException)),
            new ResultRow(ResultCode.NoResponse, "RETURN_R_NORESPONSE",
                          "no complete reply within the reply budget", typeof(NoResponseException)),
            new ResultRow(ResultCode.CorruptReceivedData, "RETURN_A_CORRUPTRECVDATA",
                          "the reply was damaged (CRC mismatch)", typeof(CorruptReplyException)),
            new ResultRow(ResultCode.DataOverflow, "RETURN_R_DATAOVERFLOW",
                          "the reply was longer than the 512-byte receive buffer",
                          typeof(ReplyOverflowException)),
            new ResultRow(ResultCode.ReceiveFileError, "RETURN_R_RECVFILEERROR",
                          "reading the serial device failed", typeof(DisconnectedException)),
            new ResultRow(ResultCode.IncorrectTarget, "RETURN_A_INCORRECTTARGET",
                          "the line kept delivering replies from another slave or for another function",
                          typeof(WrongReplyException)),
            new ResultRow(ResultCode.ReceiveNotEnough, "RETURN_A_RECVNOTENOUGH",
                          "the reply was too short", typeof(ShortReplyException)),
            new ResultRow(ResultCode.CommandError, "RETURN_COMMAND_ERROR",
                          "the drive refused the request (Modbus exception reply), or the library refused to send it",
                          typeof(CommandException)),
        }.AsReadOnly();

        private static readonly Dictionary<int, ResultRow> ByCode = Index();

        private static Dictionary<int, ResultRow> Index()
        {
            var d = new Dictionary<int, ResultRow>();
            foreach (var r in All) d.Add((int)r.Code, r);
            return d;
        }

        /// <summary>The row of <paramref name="code"/>, or null for a code the header does not know.</summary>
        public static ResultRow Find(int code)
        {
            ResultRow row;
            return ByCode.TryGetValue(code, out row) ? row : null;
        }

        /// <summary>What <paramref name="code"/> means; "unknown result code" for one the header does not know.</summary>
        public static string Text(int code)
        {
            var row = Find(code);
            return row == null ? "unknown result code" : row.Text;
        }

        /// <summary>The name of <paramref name="code"/> in zetmotion.h; "RETURN_UNKNOWN" for one it does not know.</summary>
        public static string Name(int code)
        {
            var row = Find(code);
            return row == null ? "RETURN_UNKNOWN" : row.Name;
        }

        private static readonly Dictionary<int, string> ExceptionNames = new Dictionary<int, string>
        {
            { 1, "illegal function" }, { 2, "illegal data address" }, { 3, "illegal data value" },
            { 4, "slave device failure" }, { 5, "acknowledge" }, { 6, "slave device busy" },
            { 7, "negative acknowledge" }, { 8, "memory parity error" }, { 10, "gateway path unavailable" },
            { 11, "gateway target device failed to respond" },
        };

        /// <summary>The Modbus name of a drive's exception code (<see cref="CommandException.ExceptionCode"/>),
        /// as ZET_ExceptionName of zetmotion_text.h gives it: "illegal data address" for 2.</summary>
        public static string ExceptionName(int code)
        {
            string name;
            return ExceptionNames.TryGetValue(code, out name) ? name : "an exception code Modbus does not define";
        }
    }
}
