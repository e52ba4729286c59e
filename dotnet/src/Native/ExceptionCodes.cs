// The drive's exception code after a refusal (RETURN_COMMAND_ERROR), where the
// library keeps one: libzetmotion.so has ZET_GetLastExceptionCode; the Windows
// DLLs keep their 64 exports and have none.
using System;
using System.Threading;

namespace Zetmotion.Native
{
    /// <summary>Reads the exception code of a slave's latest reply; a library without the
    /// function is found out once and not asked again.</summary>
    internal sealed class ExceptionCodes
    {
        internal delegate int ReadFn(int port, int slave, out byte code);

        /// <summary>The library's, for every Drive; none on Windows.</summary>
        internal static readonly ExceptionCodes Library =
            new ExceptionCodes(Exports.Flavor == ExportFlavor.Posix ? Exports.ZET_GetLastExceptionCode : (ReadFn)null);

        private readonly ReadFn _read;
        private int _missing; // 1: the library has no such function

        internal ExceptionCodes(ReadFn read)
        {
            _read = read;
            _missing = read == null ? 1 : 0;
        }

        /// <summary>The Modbus exception code (1 to 255) of the drive's reply to the latest
        /// command sent to the slave, 0 when that reply was none (also a request the library
        /// refused unsent); null where the library does not tell.</summary>
        internal int? Last(int port, int slave)
        {
            if (Volatile.Read(ref _missing) != 0) return null;
            try
            {
                byte code;
                return _read(port, slave, out code) == 0 ? code : (int?)null;
            }
            catch (EntryPointNotFoundException)
            {
                Volatile.Write(ref _missing, 1);
                return null;
            }
        }
    }
}
