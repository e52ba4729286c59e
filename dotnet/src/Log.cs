using System;
using System.IO;
using Zetmotion.Native;

namespace Zetmotion
{
    /// <summary>The library's port logs, process-wide (ZET_EnableLog, ZET_SetLogLevel,
    /// ZET_SetLogPath, ZET_SetLogFileName, ZET_PrintCustomLog).</summary>
    public static class Log
    {
        /// <summary>Result lines: none (the default).</summary>
        public const int None = 0;
        /// <summary>Result lines of changes of stored settings.</summary>
        public const int Changes = 1;
        /// <summary>Also actions and motion.</summary>
        public const int Actions = 2;
        /// <summary>Also reads.</summary>
        public const int Reads = 3;

        /// <summary>Logging on (the default) or off (ZET_EnableLog).</summary>
        public static void Enable(bool on = true) { Exports.ZET_EnableLog(on ? 1 : 0); }

        /// <summary>Result lines from <paramref name="level"/> 0 to 3 (ZET_SetLogLevel).</summary>
        public static void SetLevel(int level)
        {
            Exports.ZET_SetLogLevel((int)Check.Range(level, "level", None, Reads));
        }

        /// <summary>Folder of the log files; null: the executable's folder. A folder that does not
        /// exist raises DirectoryNotFoundException (ZET_SetLogPath).</summary>
        public static void SetFolder(string path)
        {
            if (Exports.ZET_SetLogPath(path) != 1)
                throw new DirectoryNotFoundException("zetmotion: the log folder '" + path + "' is not an existing directory");
        }

        /// <summary>Base name of the log files: a plain file name (ZET_SetLogFileName). One the
        /// library refuses (empty, "." or "..", a path separator, a control character) raises
        /// ArgumentException and leaves the name unchanged.</summary>
        public static void SetFileName(string name)
        {
            Check.NotNull(name, "name");
            if (name.Length == 0 || name.IndexOf('\0') >= 0 || Exports.ZET_SetLogFileName(name) != 1)
                throw new ArgumentException("zetmotion: '" + name + "' is not a plain file name", "name");
        }

        /// <summary>Writes "CUSTOM MSG (P&lt;n&gt;):text" to port <paramref name="port"/>'s log when the
        /// log level is at least <paramref name="level"/> (ZET_PrintCustomLog).</summary>
        public static void Message(int port, string text, int level = 0)
        {
            int p = Check.PortNumber(port, "port");
            int l = (int)Check.Range(level, "level", None, Reads);
            Check.NotNull(text, "text");
            if (text.IndexOf('\0') >= 0) throw new ArgumentException("text holds a NUL character", "text");
            Exports.ZET_PrintCustomLog(p, l, text);
        }

        /// <summary><see cref="Message(int, string, int)"/> for the log of <paramref name="port"/>.</summary>
        public static void Message(Port port, string text, int level = 0)
        {
            Message(Check.NotNull(port, "port").Number, text, level);
        }
    }
}
