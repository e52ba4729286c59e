// The library's exported functions one to one, whatever the platform: each call goes
// to the declaring class of the export table this process loads (see ExportFlavor).
// Nothing here checks or raises for a result; that is Port's and Drive's job.
using System;
using System.Runtime.InteropServices;

namespace Zetmotion.Native
{
    /// <summary>Which export table the process loads.</summary>
    internal enum ExportFlavor
    {
        /// <summary>32-bit Windows: stdcall, 13 decorated names.</summary>
        Win32,
        /// <summary>64-bit Windows: plain names, UTF-16 wide text.</summary>
        Win64,
        /// <summary>Linux and other POSIX systems: libzetmotion.so, plain names, UTF-32 wide text.</summary>
        Posix,
    }

    /// <summary>The C functions under their C names and signatures.</summary>
    internal static class Exports
    {
        /// <summary>Chosen once, from the operating system and the pointer size.</summary>
        internal static readonly ExportFlavor Flavor = FlavorOf(Environment.OSVersion.Platform, IntPtr.Size);

        internal static ExportFlavor FlavorOf(PlatformID platform, int pointerSize)
        {
            bool windows = platform == PlatformID.Win32NT || platform == PlatformID.Win32Windows ||
                           platform == PlatformID.Win32S || platform == PlatformID.WinCE;
            if (!windows) return ExportFlavor.Posix;
            return pointerSize == 4 ? ExportFlavor.Win32 : ExportFlavor.Win64;
        }

        internal static int ZET_OpenPort(int port, uint baud)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_OpenPort(port, baud)
                : PlainExports.ZET_OpenPort(port, baud);
        }

        internal static void ZET_Close(int port)
        {
            if (Flavor == ExportFlavor.Win32) Win32Exports.ZET_Close(port);
            else PlainExports.ZET_Close(port);
        }

        internal static int ZET_Connect(int port, uint baud)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_Connect(port, baud)
                : PlainExports.ZET_Connect(port, baud);
        }

        internal static int ZET_AttachSlave(int port, int slave)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_AttachSlave(port, slave)
                : PlainExports.ZET_AttachSlave(port, slave);
        }

        internal static void ZET_DetachSlave(int port, int slave)
        {
            if (Flavor == ExportFlavor.Win32) Win32Exports.ZET_DetachSlave(port, slave);
            else PlainExports.ZET_DetachSlave(port, slave);
        }

        internal static int ZET_IsSlaveExist(int port, int slave)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_IsSlaveExist(port, slave)
                : PlainExports.ZET_IsSlaveExist(port, slave);
        }

        internal static int ZET_GetAxisStatus(int port, int slave, out uint axisStatus)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_GetAxisStatus(port, slave, out axisStatus)
                : PlainExports.ZET_GetAxisStatus(port, slave, out axisStatus);
        }

        internal static int ZET_GetAllStatus(int port, int slave, out uint inputs, out uint outputs, out uint axisStatus, out int commandPos, out int actualPos, out int posError, out int actualVel, out ushort statusWord)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_GetAllStatus(port, slave, out inputs, out outputs, out axisStatus, out commandPos, out actualPos, out posError, out actualVel, out statusWord)
                : PlainExports.ZET_GetAllStatus(port, slave, out inputs, out outputs, out axisStatus, out commandPos, out actualPos, out posError, out actualVel, out statusWord);
        }

        internal static int ZET_GetCommandPos(int port, int slave, out int commandPos)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_GetCommandPos(port, slave, out commandPos)
                : PlainExports.ZET_GetCommandPos(port, slave, out commandPos);
        }

        internal static int ZET_GetActualPos(int port, int slave, out int actualPos)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_GetActualPos(port, slave, out actualPos)
                : PlainExports.ZET_GetActualPos(port, slave, out actualPos);
        }

        internal static int ZET_GetPosError(int port, int slave, out int posError)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_GetPosError(port, slave, out posError)
                : PlainExports.ZET_GetPosError(port, slave, out posError);
        }

        internal static int ZET_GetActualVel(int port, int slave, out int actualVel)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_GetActualVel(port, slave, out actualVel)
                : PlainExports.ZET_GetActualVel(port, slave, out actualVel);
        }

        internal static int ZET_GetAlarmType(int port, int slave, out byte alarmType)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_GetAlarmType(port, slave, out alarmType)
                : PlainExports.ZET_GetAlarmType(port, slave, out alarmType);
        }

        internal static int ZET_ClearPosition(int port, int slave)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_ClearPosition(port, slave)
                : PlainExports.ZET_ClearPosition(port, slave);
        }

        internal static int ZET_MoveStop(int port, int slave)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_MoveStop(port, slave)
                : PlainExports.ZET_MoveStop(port, slave);
        }

        internal static int ZET_EmergencyStop(int port, int slave)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_EmergencyStop(port, slave)
                : PlainExports.ZET_EmergencyStop(port, slave);
        }

        internal static int ZET_MoveOriginSingleAxis(int port, int slave)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_MoveOriginSingleAxis(port, slave)
                : PlainExports.ZET_MoveOriginSingleAxis(port, slave);
        }

        internal static int ZET_MoveSingleAxisAbsPos(int port, int slave, int position, uint velocity)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_MoveSingleAxisAbsPos(port, slave, position, velocity)
                : PlainExports.ZET_MoveSingleAxisAbsPos(port, slave, position, velocity);
        }

        internal static int ZET_MoveSingleAxisIncPos(int port, int slave, int position, uint velocity)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_MoveSingleAxisIncPos(port, slave, position, velocity)
                : PlainExports.ZET_MoveSingleAxisIncPos(port, slave, position, velocity);
        }

        internal static int ZET_MoveToLimit(int port, int slave, uint velocity, int direction)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_MoveToLimit(port, slave, velocity, direction)
                : PlainExports.ZET_MoveToLimit(port, slave, velocity, direction);
        }

        internal static int ZET_MoveVelocity(int port, int slave, uint velocity, int direction)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_MoveVelocity(port, slave, velocity, direction)
                : PlainExports.ZET_MoveVelocity(port, slave, velocity, direction);
        }

        internal static int ZET_TriggerOutput_RunA(int port, int slave, int run, int value1, uint value2, uint value3)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_TriggerOutput_RunA(port, slave, run, value1, value2, value3)
                : PlainExports.ZET_TriggerOutput_RunA(port, slave, run, value1, value2, value3);
        }

        internal static int ZET_TriggerOutput_Status(int port, int slave, out byte status)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_TriggerOutput_Status(port, slave, out status)
                : PlainExports.ZET_TriggerOutput_Status(port, slave, out status);
        }

        internal static int ZET_MovePush(int port, int slave, uint a, uint b, int c, uint d, uint e, uint f, uint g, int h, uint i)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_MovePush(port, slave, a, b, c, d, e, f, g, h, i)
                : PlainExports.ZET_MovePush(port, slave, a, b, c, d, e, f, g, h, i);
        }

        internal static int ZET_GetPushStatus(int port, int slave, out byte status)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_GetPushStatus(port, slave, out status)
                : PlainExports.ZET_GetPushStatus(port, slave, out status);
        }

        internal static int ZET_SaveAllParameters(int port, int slave)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_SaveAllParameters(port, slave)
                : PlainExports.ZET_SaveAllParameters(port, slave);
        }

        internal static int ZET_SetParameter(int port, int slave, int parameter, int value)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_SetParameter(port, slave, parameter, value)
                : PlainExports.ZET_SetParameter(port, slave, parameter, value);
        }

        internal static int ZET_GetParameter(int port, int slave, int parameter, out int value)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_GetParameter(port, slave, parameter, out value)
                : PlainExports.ZET_GetParameter(port, slave, parameter, out value);
        }

        internal static int ZET_GetROMParameter(int port, int slave, int parameter, out int value)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_GetROMParameter(port, slave, parameter, out value)
                : PlainExports.ZET_GetROMParameter(port, slave, parameter, out value);
        }

        internal static int ZET_ServoEnable(int port, int slave, int on)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_ServoEnable(port, slave, on)
                : PlainExports.ZET_ServoEnable(port, slave, on);
        }

        internal static int ZET_ServoAlarmReset(int port, int slave)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_ServoAlarmReset(port, slave)
                : PlainExports.ZET_ServoAlarmReset(port, slave);
        }

        internal static int ZET_GetIOInput(int port, int slave, out uint inputs)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_GetIOInput(port, slave, out inputs)
                : PlainExports.ZET_GetIOInput(port, slave, out inputs);
        }

        internal static int ZET_SetIOOutput(int port, int slave, int index, int value)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_SetIOOutput(port, slave, index, value)
                : PlainExports.ZET_SetIOOutput(port, slave, index, value);
        }

        internal static int ZET_GetIOOutput(int port, int slave, out uint outputs)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_GetIOOutput(port, slave, out outputs)
                : PlainExports.ZET_GetIOOutput(port, slave, out outputs);
        }

        internal static int ZET_GetInputAssignMap(int port, int slave, int entry, out uint value, out byte @byte)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_GetInputAssignMap(port, slave, entry, out value, out @byte)
                : PlainExports.ZET_GetInputAssignMap(port, slave, entry, out value, out @byte);
        }

        internal static int ZET_GetOutputAssignMap(int port, int slave, int entry, out uint value, out byte @byte)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_GetOutputAssignMap(port, slave, entry, out value, out @byte)
                : PlainExports.ZET_GetOutputAssignMap(port, slave, entry, out value, out @byte);
        }

        internal static int ZET_SetInputAssignMap(int port, int slave, int entry, uint value, int @byte)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_SetInputAssignMap(port, slave, entry, value, @byte)
                : PlainExports.ZET_SetInputAssignMap(port, slave, entry, value, @byte);
        }

        internal static int ZET_SetOutputAssignMap(int port, int slave, int entry, uint value, int @byte)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_SetOutputAssignMap(port, slave, entry, value, @byte)
                : PlainExports.ZET_SetOutputAssignMap(port, slave, entry, value, @byte);
        }

        internal static int ZET_IOAssignMapReadROM(int port, int slave)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_IOAssignMapReadROM(port, slave)
                : PlainExports.ZET_IOAssignMapReadROM(port, slave);
        }

        internal static int ZET_PosTableReadItem(int port, int slave, int itemNo, out PosTableItem item)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_PosTableReadItem(port, slave, itemNo, out item)
                : PlainExports.ZET_PosTableReadItem(port, slave, itemNo, out item);
        }

        internal static int ZET_PosTableWriteItem(int port, int slave, int itemNo, ref PosTableItem item)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_PosTableWriteItem(port, slave, itemNo, ref item)
                : PlainExports.ZET_PosTableWriteItem(port, slave, itemNo, ref item);
        }

        internal static int ZET_PosTableWriteROM(int port, int slave)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_PosTableWriteROM(port, slave)
                : PlainExports.ZET_PosTableWriteROM(port, slave);
        }

        internal static int ZET_PosTableReadROM(int port, int slave)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_PosTableReadROM(port, slave)
                : PlainExports.ZET_PosTableReadROM(port, slave);
        }

        internal static int ZET_PosTableRunItem(int port, int slave, int itemNo)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_PosTableRunItem(port, slave, itemNo)
                : PlainExports.ZET_PosTableRunItem(port, slave, itemNo);
        }

        internal static int ZET_PosTableReadOneItem(int port, int slave, int itemNo, int selector, out int value)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_PosTableReadOneItem(port, slave, itemNo, selector, out value)
                : PlainExports.ZET_PosTableReadOneItem(port, slave, itemNo, selector, out value);
        }

        internal static int ZET_PosTableWriteOneItem(int port, int slave, int itemNo, int selector, int value)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_PosTableWriteOneItem(port, slave, itemNo, selector, value)
                : PlainExports.ZET_PosTableWriteOneItem(port, slave, itemNo, selector, value);
        }

        internal static int ZET_PosTableSingleRunItem(int port, int slave, int flag, int itemNo)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_PosTableSingleRunItem(port, slave, flag, itemNo)
                : PlainExports.ZET_PosTableSingleRunItem(port, slave, flag, itemNo);
        }

        internal static int ZET_ReadWordRegister(int port, int slave, int reg, out ushort value)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_ReadWordRegister(port, slave, reg, out value)
                : PlainExports.ZET_ReadWordRegister(port, slave, reg, out value);
        }

        internal static int ZET_ReadDwordRegister(int port, int slave, int reg, out uint value)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_ReadDwordRegister(port, slave, reg, out value)
                : PlainExports.ZET_ReadDwordRegister(port, slave, reg, out value);
        }

        internal static int ZET_SetIDValue(int port, int slave, int newSlave, int unused)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_SetIDValue(port, slave, newSlave, unused)
                : PlainExports.ZET_SetIDValue(port, slave, newSlave, unused);
        }

        internal static int ZET_GetSlaveInfoEx(int port, int slave, out SlaveInfo info)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_GetSlaveInfoEx(port, slave, out info)
                : PlainExports.ZET_GetSlaveInfoEx(port, slave, out info);
        }

        internal static int ZET_IsROMErased(int port, int slave, out uint value)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_IsROMErased(port, slave, out value)
                : PlainExports.ZET_IsROMErased(port, slave, out value);
        }

        internal static int ZET_IsRunROMExist(int port, int slave, out uint value)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_IsRunROMExist(port, slave, out value)
                : PlainExports.ZET_IsRunROMExist(port, slave, out value);
        }

        internal static int ZET_EraseFLASH(int port, int slave)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_EraseFLASH(port, slave)
                : PlainExports.ZET_EraseFLASH(port, slave);
        }

        internal static int ZET_WriteFLASH(int port, int slave, uint address, byte[] data, int length)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_WriteFLASH(port, slave, address, data, length)
                : PlainExports.ZET_WriteFLASH(port, slave, address, data, length);
        }

        internal static int ZET_RebootBootROM(int port, int slave)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_RebootBootROM(port, slave)
                : PlainExports.ZET_RebootBootROM(port, slave);
        }

        internal static int ZET_RebootRunROM(int port, int slave)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_RebootRunROM(port, slave)
                : PlainExports.ZET_RebootRunROM(port, slave);
        }

        internal static int ZET_Drive2SetParam(int port, int slave, int parameter, int value)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_Drive2SetParam(port, slave, parameter, value)
                : PlainExports.ZET_Drive2SetParam(port, slave, parameter, value);
        }

        internal static int ZET_Drive2Function(int port, int slave, int function, int arg16, int arg32, out ushort result16, out uint result32)
        {
            return Flavor == ExportFlavor.Win32
                ? Win32Exports.ZET_Drive2Function(port, slave, function, arg16, arg32, out result16, out result32)
                : PlainExports.ZET_Drive2Function(port, slave, function, arg16, arg32, out result16, out result32);
        }

        internal static void ZET_EnableLog(int enable)
        {
            if (Flavor == ExportFlavor.Win32) Win32Exports.ZET_EnableLog(enable);
            else PlainExports.ZET_EnableLog(enable);
        }

        internal static void ZET_SetLogLevel(int level)
        {
            if (Flavor == ExportFlavor.Win32) Win32Exports.ZET_SetLogLevel(level);
            else PlainExports.ZET_SetLogLevel(level);
        }

        internal static int ZET_SetLogPath(string path)
        {
            if (Flavor == ExportFlavor.Posix)
                return PosixExports.ZET_SetLogPath(Wide.Utf32(path));
            if (Flavor == ExportFlavor.Win32)
                return Win32Exports.ZET_SetLogPath(path);
            return PlainExports.ZET_SetLogPath(path);
        }

        internal static int ZET_SetLogFileName(string name)
        {
            if (Flavor == ExportFlavor.Posix)
                return PosixExports.ZET_SetLogFileName(Wide.Utf32(name));
            if (Flavor == ExportFlavor.Win32)
                return Win32Exports.ZET_SetLogFileName(name);
            return PlainExports.ZET_SetLogFileName(name);
        }

        internal static void ZET_PrintCustomLog(int port, int level, string text)
        {
            if (Flavor == ExportFlavor.Posix)
                PosixExports.ZET_PrintCustomLog(port, level, Wide.Utf32(text));
            else if (Flavor == ExportFlavor.Win32)
                Win32Exports.ZET_PrintCustomLog(port, level, text);
            else PlainExports.ZET_PrintCustomLog(port, level, text);
        }

        /// <summary>POSIX only: the device or address port n opens.</summary>
        internal static int ZET_SetPortDevice(int port, string path)
        {
            if (Flavor != ExportFlavor.Posix)
                throw new PlatformNotSupportedException("ZET_SetPortDevice exists on POSIX only");
            return PosixExports.ZET_SetPortDevice(port, path == null ? null : Narrow.Utf8(path));
        }
    }
}
