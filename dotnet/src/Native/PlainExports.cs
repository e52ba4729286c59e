// Generated once from include/zetmotion.h and kept by hand; NativeDeclarationTests
// compares every declaration with the header and with the DLL's export table.
using System.Runtime.InteropServices;

namespace Zetmotion.Native
{
    /// <summary>The 64 exports under their plain names, as the 64-bit zetmotion.dll and
    /// libzetmotion.so give them (one calling convention: the platform's C one). The
    /// wide-text functions here take UTF-16, Windows' wchar_t; POSIX uses PosixExports.</summary>
    internal static class PlainExports
    {
        internal const string Library = "zetmotion";

        [DllImport(Library, EntryPoint = "ZET_OpenPort", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_OpenPort(int port, uint baud);

        [DllImport(Library, EntryPoint = "ZET_Close", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern void ZET_Close(int port);

        [DllImport(Library, EntryPoint = "ZET_Connect", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_Connect(int port, uint baud);

        [DllImport(Library, EntryPoint = "ZET_AttachSlave", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_AttachSlave(int port, int slave);

        [DllImport(Library, EntryPoint = "ZET_DetachSlave", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern void ZET_DetachSlave(int port, int slave);

        [DllImport(Library, EntryPoint = "ZET_IsSlaveExist", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_IsSlaveExist(int port, int slave);

        [DllImport(Library, EntryPoint = "ZET_GetAxisStatus", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_GetAxisStatus(int port, int slave, out uint axisStatus);

        [DllImport(Library, EntryPoint = "ZET_GetAllStatus", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_GetAllStatus(int port, int slave, out uint inputs, out uint outputs, out uint axisStatus, out int commandPos, out int actualPos, out int posError, out int actualVel, out ushort statusWord);

        [DllImport(Library, EntryPoint = "ZET_GetCommandPos", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_GetCommandPos(int port, int slave, out int commandPos);

        [DllImport(Library, EntryPoint = "ZET_GetActualPos", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_GetActualPos(int port, int slave, out int actualPos);

        [DllImport(Library, EntryPoint = "ZET_GetPosError", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_GetPosError(int port, int slave, out int posError);

        [DllImport(Library, EntryPoint = "ZET_GetActualVel", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_GetActualVel(int port, int slave, out int actualVel);

        [DllImport(Library, EntryPoint = "ZET_GetAlarmType", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_GetAlarmType(int port, int slave, out byte alarmType);

        [DllImport(Library, EntryPoint = "ZET_ClearPosition", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_ClearPosition(int port, int slave);

        [DllImport(Library, EntryPoint = "ZET_MoveStop", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_MoveStop(int port, int slave);

        [DllImport(Library, EntryPoint = "ZET_EmergencyStop", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_EmergencyStop(int port, int slave);

        [DllImport(Library, EntryPoint = "ZET_MoveOriginSingleAxis", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_MoveOriginSingleAxis(int port, int slave);

        [DllImport(Library, EntryPoint = "ZET_MoveSingleAxisAbsPos", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_MoveSingleAxisAbsPos(int port, int slave, int position, uint velocity);

        [DllImport(Library, EntryPoint = "ZET_MoveSingleAxisIncPos", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_MoveSingleAxisIncPos(int port, int slave, int position, uint velocity);

        [DllImport(Library, EntryPoint = "ZET_MoveToLimit", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_MoveToLimit(int port, int slave, uint velocity, int direction);

        [DllImport(Library, EntryPoint = "ZET_MoveVelocity", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_MoveVelocity(int port, int slave, uint velocity, int direction);

        [DllImport(Library, EntryPoint = "ZET_TriggerOutput_RunA", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_TriggerOutput_RunA(int port, int slave, int run, int value1, uint value2, uint value3);

        [DllImport(Library, EntryPoint = "ZET_TriggerOutput_Status", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_TriggerOutput_Status(int port, int slave, out byte status);

        [DllImport(Library, EntryPoint = "ZET_MovePush", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_MovePush(int port, int slave, uint a, uint b, int c, uint d, uint e, uint f, uint g, int h, uint i);

        [DllImport(Library, EntryPoint = "ZET_GetPushStatus", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_GetPushStatus(int port, int slave, out byte status);

        [DllImport(Library, EntryPoint = "ZET_SaveAllParameters", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_SaveAllParameters(int port, int slave);

        [DllImport(Library, EntryPoint = "ZET_SetParameter", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_SetParameter(int port, int slave, int parameter, int value);

        [DllImport(Library, EntryPoint = "ZET_GetParameter", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_GetParameter(int port, int slave, int parameter, out int value);

        [DllImport(Library, EntryPoint = "ZET_GetROMParameter", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_GetROMParameter(int port, int slave, int parameter, out int value);

        [DllImport(Library, EntryPoint = "ZET_ServoEnable", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_ServoEnable(int port, int slave, int on);

        [DllImport(Library, EntryPoint = "ZET_ServoAlarmReset", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_ServoAlarmReset(int port, int slave);

        [DllImport(Library, EntryPoint = "ZET_GetIOInput", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_GetIOInput(int port, int slave, out uint inputs);

        [DllImport(Library, EntryPoint = "ZET_SetIOOutput", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_SetIOOutput(int port, int slave, int index, int value);

        [DllImport(Library, EntryPoint = "ZET_GetIOOutput", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_GetIOOutput(int port, int slave, out uint outputs);

        [DllImport(Library, EntryPoint = "ZET_GetInputAssignMap", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_GetInputAssignMap(int port, int slave, int entry, out uint value, out byte @byte);

        [DllImport(Library, EntryPoint = "ZET_GetOutputAssignMap", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_GetOutputAssignMap(int port, int slave, int entry, out uint value, out byte @byte);

        [DllImport(Library, EntryPoint = "ZET_SetInputAssignMap", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_SetInputAssignMap(int port, int slave, int entry, uint value, int @byte);

        [DllImport(Library, EntryPoint = "ZET_SetOutputAssignMap", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_SetOutputAssignMap(int port, int slave, int entry, uint value, int @byte);

        [DllImport(Library, EntryPoint = "ZET_IOAssignMapReadROM", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_IOAssignMapReadROM(int port, int slave);

        [DllImport(Library, EntryPoint = "ZET_PosTableReadItem", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_PosTableReadItem(int port, int slave, int itemNo, out PosTableItem item);

        [DllImport(Library, EntryPoint = "ZET_PosTableWriteItem", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_PosTableWriteItem(int port, int slave, int itemNo, [In] ref PosTableItem item);

        [DllImport(Library, EntryPoint = "ZET_PosTableWriteROM", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_PosTableWriteROM(int port, int slave);

        [DllImport(Library, EntryPoint = "ZET_PosTableReadROM", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_PosTableReadROM(int port, int slave);

        [DllImport(Library, EntryPoint = "ZET_PosTableRunItem", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_PosTableRunItem(int port, int slave, int itemNo);

        [DllImport(Library, EntryPoint = "ZET_PosTableReadOneItem", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_PosTableReadOneItem(int port, int slave, int itemNo, int selector, out int value);

        [DllImport(Library, EntryPoint = "ZET_PosTableWriteOneItem", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_PosTableWriteOneItem(int port, int slave, int itemNo, int selector, int value);

        [DllImport(Library, EntryPoint = "ZET_PosTableSingleRunItem", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_PosTableSingleRunItem(int port, int slave, int flag, int itemNo);

        [DllImport(Library, EntryPoint = "ZET_ReadWordRegister", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_ReadWordRegister(int port, int slave, int reg, out ushort value);

        [DllImport(Library, EntryPoint = "ZET_ReadDwordRegister", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_ReadDwordRegister(int port, int slave, int reg, out uint value);

        [DllImport(Library, EntryPoint = "ZET_SetIDValue", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_SetIDValue(int port, int slave, int newSlave, int unused);

        [DllImport(Library, EntryPoint = "ZET_GetSlaveInfoEx", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_GetSlaveInfoEx(int port, int slave, out SlaveInfo info);

        [DllImport(Library, EntryPoint = "ZET_IsROMErased", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_IsROMErased(int port, int slave, out uint value);

        [DllImport(Library, EntryPoint = "ZET_IsRunROMExist", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_IsRunROMExist(int port, int slave, out uint value);

        [DllImport(Library, EntryPoint = "ZET_EraseFLASH", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_EraseFLASH(int port, int slave);

        [DllImport(Library, EntryPoint = "ZET_WriteFLASH", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_WriteFLASH(int port, int slave, uint address, [In] byte[] data, int length);

        [DllImport(Library, EntryPoint = "ZET_RebootBootROM", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_RebootBootROM(int port, int slave);

        [DllImport(Library, EntryPoint = "ZET_RebootRunROM", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_RebootRunROM(int port, int slave);

        [DllImport(Library, EntryPoint = "ZET_Drive2SetParam", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_Drive2SetParam(int port, int slave, int parameter, int value);

        [DllImport(Library, EntryPoint = "ZET_Drive2Function", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_Drive2Function(int port, int slave, int function, int arg16, int arg32, out ushort result16, out uint result32);

        [DllImport(Library, EntryPoint = "ZET_EnableLog", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern void ZET_EnableLog(int enable);

        [DllImport(Library, EntryPoint = "ZET_SetLogLevel", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern void ZET_SetLogLevel(int level);

        [DllImport(Library, EntryPoint = "ZET_SetLogPath", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_SetLogPath([MarshalAs(UnmanagedType.LPWStr)] string path);

        [DllImport(Library, EntryPoint = "ZET_SetLogFileName", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ZET_SetLogFileName([MarshalAs(UnmanagedType.LPWStr)] string name);

        [DllImport(Library, EntryPoint = "ZET_PrintCustomLog", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern void ZET_PrintCustomLog(int port, int level, [MarshalAs(UnmanagedType.LPWStr)] string text);
    }
}
