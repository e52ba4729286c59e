using System.Runtime.InteropServices;

namespace Zetmotion.Native
{
    /// <summary>What libzetmotion.so declares differently from the Windows DLLs: the
    /// wide-text functions take wchar_t of 32 bits (UTF-32), and ZET_SetPortDevice,
    /// which only POSIX has, takes a UTF-8 path.</summary>
    internal static class PosixExports
    {
        internal const string Library = "zetmotion";

        [DllImport(Library, EntryPoint = "ZET_SetLogPath", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_SetLogPath([In] int[] path);

        [DllImport(Library, EntryPoint = "ZET_SetLogFileName", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_SetLogFileName([In] int[] name);

        [DllImport(Library, EntryPoint = "ZET_PrintCustomLog", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern void ZET_PrintCustomLog(int port, int level, [In] int[] text);

        [DllImport(Library, EntryPoint = "ZET_SetPortDevice", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_SetPortDevice(int port, [In] byte[] path);
    }
}
