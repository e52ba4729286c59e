// Generated once from include/zetmotion.h and kept by hand; NativeDeclarationTests
// compares every declaration with the header and with the DLL's export table.
using System.Runtime.InteropServices;

namespace Zetmotion.Native
{
    /// <summary>The 64 exports of the 32-bit zetmotion.dll: stdcall, 13 of them under their
    /// decorated names (_ZET_WriteFLASH@20 ...).</summary>
    internal static class Win32Exports
    {
        internal const string Library = "zetmotion";

        [DllImport(Library, EntryPoint = "ZET_OpenPort", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_OpenPort(int port, uint baud);

        [DllImport(Library, EntryPoint = "ZET_Close", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern void ZET_Close(int port);

        [DllImport(Library, EntryPoint = "ZET_Connect", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_Connect(int port, uint baud);

        [DllImport(Library, EntryPoint = "ZET_AttachSlave", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_AttachSlave(int port, int slave);

        [DllImport(Library, EntryPoint = "_ZET_DetachSlave@8", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern void ZET_DetachSlave(int port, int slave);

        [DllImport(Library, EntryPoint = "ZET_IsSlaveExist", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_IsSlaveExist(int port, int slave);

        [DllImport(Library, EntryPoint = "ZET_GetAxisStatus", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_GetAxisStatus(int port, int slave, out uint axisStatus);

        [DllImport(Library, EntryPoint = "ZET_GetAllStatus", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_GetAllStatus(int port, int slave, out uint inputs, out uint outputs, out uint axisStatus, out int commandPos, out int actualPos, out int posError, out int actualVel, out ushort statusWord);

        [DllImport(Library, EntryPoint = "ZET_GetCommandPos", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_GetCommandPos(int port, int slave, out int commandPos);

        [DllImport(Library, EntryPoint = "ZET_GetActualPos", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_GetActualPos(int port, int slave, out int actualPos);

        [DllImport(Library, EntryPoint = "ZET_GetPosError", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_GetPosError(int port, int slave, out int posError);

        [DllImport(Library, EntryPoint = "ZET_GetActualVel", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_GetActualVel(int port, int slave, out int actualVel);

        [DllImport(Library, EntryPoint = "ZET_GetAlarmType", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_GetAlarmType(int port, int slave, out byte alarmType);

        [DllImport(Library, EntryPoint = "ZET_ClearPosition", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_ClearPosition(int port, int slave);

        [DllImport(Library, EntryPoint = "ZET_MoveStop", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_MoveStop(int port, int slave);

        [DllImport(Library, EntryPoint = "ZET_EmergencyStop", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_EmergencyStop(int port, int slave);

        [DllImport(Library, EntryPoint = "ZET_MoveOriginSingleAxis", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_MoveOriginSingleAxis(int port, int slave);

        [DllImport(Library, EntryPoint = "ZET_MoveSingleAxisAbsPos", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_MoveSingleAxisAbsPos(int port, int slave, int position, uint velocity);

        [DllImport(Library, EntryPoint = "ZET_MoveSingleAxisIncPos", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_MoveSingleAxisIncPos(int port, int slave, int position, uint velocity);

        [DllImport(Library, EntryPoint = "ZET_MoveToLimit", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_MoveToLimit(int port, int slave, uint velocity, int direction);

        [DllImport(Library, EntryPoint = "ZET_MoveVelocity", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_MoveVelocity(int port, int slave, uint velocity, int direction);

        [DllImport(Library, EntryPoint = "ZET_TriggerOutput_RunA", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_TriggerOutput_RunA(int port, int slave, int run, int value1, uint value2, uint value3);

        [DllImport(Library, EntryPoint = "ZET_TriggerOutput_Status", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_TriggerOutput_Status(int port, int slave, out byte status);

        [DllImport(Library, EntryPoint = "ZET_MovePush", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_MovePush(int port, int slave, uint a, uint b, int c, uint d, uint e, uint f, uint g, int h, uint i);

        [DllImport(Library, EntryPoint = "ZET_GetPushStatus", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_GetPushStatus(int port, int slave, out byte status);

        [DllImport(Library, EntryPoint = "ZET_SaveAllParameters", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_SaveAllParameters(int port, int slave);

        [DllImport(Library, EntryPoint = "ZET_SetParameter", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_SetParameter(int port, int slave, int parameter, int value);

        [DllImport(Library, EntryPoint = "ZET_GetParameter", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_GetParameter(int port, int slave, int parameter, out int value);

        [DllImport(Library, EntryPoint = "ZET_GetROMParameter", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_GetROMParameter(int port, int slave, int parameter, out int value);

        [DllImport(Library, EntryPoint = "ZET_ServoEnable", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_ServoEnable(int port, int slave, int on);

        [DllImport(Library, EntryPoint = "ZET_ServoAlarmReset", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_ServoAlarmReset(int port, int slave);

        [DllImport(Library, EntryPoint = "ZET_GetIOInput", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_GetIOInput(int port, int slave, out uint inputs);

        [DllImport(Library, EntryPoint = "ZET_SetIOOutput", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_SetIOOutput(int port, int slave, int index, int value);

        [DllImport(Library, EntryPoint = "ZET_GetIOOutput", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_GetIOOutput(int port, int slave, out uint outputs);

        [DllImport(Library, EntryPoint = "ZET_GetInputAssignMap", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_GetInputAssignMap(int port, int slave, int entry, out uint value, out byte @byte);

        [DllImport(Library, EntryPoint = "ZET_GetOutputAssignMap", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_GetOutputAssignMap(int port, int slave, int entry, out uint value, out byte @byte);

        [DllImport(Library, EntryPoint = "ZET_SetInputAssignMap", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_SetInputAssignMap(int port, int slave, int entry, uint value, int @byte);

        [DllImport(Library, EntryPoint = "ZET_SetOutputAssignMap", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_SetOutputAssignMap(int port, int slave, int entry, uint value, int @byte);

        [DllImport(Library, EntryPoint = "ZET_IOAssignMapReadROM", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_IOAssignMapReadROM(int port, int slave);

        [DllImport(Library, EntryPoint = "ZET_PosTableReadItem", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_PosTableReadItem(int port, int slave, int itemNo, out PosTableItem item);

        [DllImport(Library, EntryPoint = "ZET_PosTableWriteItem", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_PosTableWriteItem(int port, int slave, int itemNo, [In] ref PosTableItem item);

        [DllImport(Library, EntryPoint = "ZET_PosTableWriteROM", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_PosTableWriteROM(int port, int slave);

        [DllImport(Library, EntryPoint = "ZET_PosTableReadROM", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_PosTableReadROM(int port, int slave);

        [DllImport(Library, EntryPoint = "ZET_PosTableRunItem", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_PosTableRunItem(int port, int slave, int itemNo);

        [DllImport(Library, EntryPoint = "ZET_PosTableReadOneItem", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_PosTableReadOneItem(int port, int slave, int itemNo, int selector, out int value);

        [DllImport(Library, EntryPoint = "ZET_PosTableWriteOneItem", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_PosTableWriteOneItem(int port, int slave, int itemNo, int selector, int value);

        [DllImport(Library, EntryPoint = "ZET_PosTableSingleRunItem", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_PosTableSingleRunItem(int port, int slave, int flag, int itemNo);

        [DllImport(Library, EntryPoint = "_ZET_ReadWordRegister@16", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_ReadWordRegister(int port, int slave, int reg, out ushort value);

        [DllImport(Library, EntryPoint = "_ZET_ReadDwordRegister@16", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_ReadDwordRegister(int port, int slave, int reg, out uint value);

        [DllImport(Library, EntryPoint = "_ZET_SetIDValue@16", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_SetIDValue(int port, int slave, int newSlave, int unused);

        [DllImport(Library, EntryPoint = "ZET_GetSlaveInfoEx", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_GetSlaveInfoEx(int port, int slave, out SlaveInfo info);

        [DllImport(Library, EntryPoint = "_ZET_IsROMErased@12", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_IsROMErased(int port, int slave, out uint value);

        [DllImport(Library, EntryPoint = "_ZET_IsRunROMExist@12", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_IsRunROMExist(int port, int slave, out uint value);

        [DllImport(Library, EntryPoint = "_ZET_EraseFLASH@8", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_EraseFLASH(int port, int slave);

        [DllImport(Library, EntryPoint = "_ZET_WriteFLASH@20", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_WriteFLASH(int port, int slave, uint address, [In] byte[] data, int length);

        [DllImport(Library, EntryPoint = "_ZET_RebootBootROM@8", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_RebootBootROM(int port, int slave);

        [DllImport(Library, EntryPoint = "_ZET_RebootRunROM@8", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_RebootRunROM(int port, int slave);

        [DllImport(Library, EntryPoint = "_ZET_Drive2SetParam@16", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_Drive2SetParam(int port, int slave, int parameter, int value);

        [DllImport(Library, EntryPoint = "_ZET_Drive2Function@28", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_Drive2Function(int port, int slave, int function, int arg16, int arg32, out ushort result16, out uint result32);

        [DllImport(Library, EntryPoint = "ZET_EnableLog", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern void ZET_EnableLog(int enable);

        [DllImport(Library, EntryPoint = "ZET_SetLogLevel", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern void ZET_SetLogLevel(int level);

        [DllImport(Library, EntryPoint = "ZET_SetLogPath", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_SetLogPath([MarshalAs(UnmanagedType.LPWStr)] string path);

        [DllImport(Library, EntryPoint = "_ZET_SetLogFileName@4", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern int ZET_SetLogFileName([MarshalAs(UnmanagedType.LPWStr)] string name);

        [DllImport(Library, EntryPoint = "ZET_PrintCustomLog", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        internal static extern void ZET_PrintCustomLog(int port, int level, [MarshalAs(UnmanagedType.LPWStr)] string text);
    }
}
