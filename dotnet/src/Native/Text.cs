using System;
using System.Text;

namespace Zetmotion.Native
{
    /// <summary>Strings as POSIX's wchar_t wants them: UTF-32 code points, 0-terminated.</summary>
    internal static class Wide
    {
        /// <summary>null stays null (the C functions take a null pointer).</summary>
        internal static int[] Utf32(string text)
        {
            if (text == null) return null;
            byte[] bytes = new UTF32Encoding(!BitConverter.IsLittleEndian, false).GetBytes(text);
            int[] units = new int[bytes.Length / 4 + 1];
            Buffer.BlockCopy(bytes, 0, units, 0, bytes.Length);
            return units;
        }
    }

    /// <summary>Strings as a C char* wants them: UTF-8, 0-terminated.</summary>
    internal static class Narrow
    {
        internal static byte[] Utf8(string text)
        {
            byte[] bytes = new byte[Encoding.UTF8.GetByteCount(text) + 1];
            Encoding.UTF8.GetBytes(text, 0, text.Length, bytes, 0);
            return bytes;
        }
    }
}
