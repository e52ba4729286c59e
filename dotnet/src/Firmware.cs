using System;

namespace Zetmotion
{
    /// <summary><c>drive.Firmware</c>: the drive's firmware memory service. The library imposes no
    /// order; this class neither. A failed block stops a write and the error names its address.</summary>
    public sealed class Firmware
    {
        private readonly Drive _d;

        internal Firmware(Drive drive) { _d = drive; }

        /// <summary>The ROM-erased flag (ZET_IsROMErased).</summary>
        public bool Erased { get { return _d.RomErased; } }

        /// <summary>The run-ROM-present flag (ZET_IsRunROMExist).</summary>
        public bool RunRomPresent { get { return _d.RunRomPresent; } }

        /// <summary>Erases the flash (ZET_EraseFLASH, up to 80 s).</summary>
        public void Erase() { _d.DoErase(); }

        /// <summary>One block of at most 64 bytes at <paramref name="address"/> (0 to 4294967295) (ZET_WriteFLASH).</summary>
        public void WriteBlock(long address, byte[] data)
        {
            uint at = Check.UInt32(address, "address");
            Check.NotNull(data, "data");
            if (data.Length > Limits.FlashBlockMax)
                throw new ArgumentOutOfRangeException("data", data.Length, "data: a block holds at most " +
                                                      Limits.FlashBlockMax + " bytes, not " + data.Length);
            var block = new byte[Limits.FlashBlockMax];
            Buffer.BlockCopy(data, 0, block, 0, data.Length);
            _d.FlashWrite(at, block, data.Length);
        }

        /// <summary>Writes <paramref name="data"/> in 64-byte blocks from <paramref name="address"/>,
        /// erasing first if asked; <paramref name="progress"/>(doneBytes, totalBytes) after each block.
        /// The whole image must fit below 2^32 (checked before anything is sent).</summary>
        public void Write(byte[] data, long address = 0, bool erase = false, Action<int, int> progress = null)
        {
            Check.NotNull(data, "data");
            uint start = Check.UInt32(address, "address");
            if ((long)start + data.Length > Check.UInt32Max + 1)
                throw new ArgumentOutOfRangeException("data", data.Length, "data: " + data.Length + " bytes from address 0x" +
                                                      start.ToString("X") + " pass the end of the 32-bit address space");
            if (erase) Erase();
            int total = data.Length;
            var block = new byte[Limits.FlashBlockMax];
            for (int offset = 0; offset < total; offset += Limits.FlashBlockMax)
            {
                int n = Math.Min(Limits.FlashBlockMax, total - offset);
                Array.Clear(block, 0, block.Length);
                Buffer.BlockCopy(data, offset, block, 0, n);
                uint at = start + (uint)offset;
                try
                {
                    _d.FlashWrite(at, block, n);
                }
                catch (ZetException e)
                {
                    e.Data["zetmotion.address"] = at;
                    throw new ZetException(e.Message + " [block at address 0x" + at.ToString("X") + "]", e.Code, e.Function,
                                           e.Port, e.Slave, e.Device, e);
                }
                if (progress != null) progress(offset + n, total);
            }
        }

        /// <summary>Restart into the boot ROM (ZET_RebootBootROM); no reply is awaited.</summary>
        public void RebootBoot() { _d.DoRebootBoot(); }

        /// <summary>Restart into the run ROM (ZET_RebootRunROM); no reply is awaited.</summary>
        public void RebootRun() { _d.DoRebootRun(); }
    }
}
