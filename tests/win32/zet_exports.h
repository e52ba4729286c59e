// Every export of zetmotion.dll by its exported name, with the type of the
// function the public header declares for it. Programs resolve them at run time
// with GetProcAddress, as an application that loads the DLL by name does.
#pragma once

#include <windows.h>

#include <cstdio>

#include "zetmotion.h"

// The exported name of a function the 32-bit DLL keeps decorated: _NAME@bytes
// there, plain on x64, which has one calling convention.
#if defined(_WIN64)
#define ZMT_STDCALL(plain, bytes) plain
#else
#define ZMT_STDCALL(plain, bytes) "_" plain "@" #bytes
#endif

// X(function, "exported name")
#define ZMT_EXPORTS(X)                                                 \
    X(ZET_OpenPort, "ZET_OpenPort")                                    \
    X(ZET_Close, "ZET_Close")                                          \
    X(ZET_Connect, "ZET_Connect")                                      \
    X(ZET_AttachSlave, "ZET_AttachSlave")                              \
    X(ZET_DetachSlave, ZMT_STDCALL("ZET_DetachSlave", 8))              \
    X(ZET_IsSlaveExist, "ZET_IsSlaveExist")                            \
    X(ZET_GetAxisStatus, "ZET_GetAxisStatus")                          \
    X(ZET_GetAllStatus, "ZET_GetAllStatus")                            \
    X(ZET_GetCommandPos, "ZET_GetCommandPos")                          \
    X(ZET_GetActualPos, "ZET_GetActualPos")                            \
    X(ZET_GetPosError, "ZET_GetPosError")                              \
    X(ZET_GetActualVel, "ZET_GetActualVel")                            \
    X(ZET_GetAlarmType, "ZET_GetAlarmType")                            \
    X(ZET_ClearPosition, "ZET_ClearPosition")                          \
    X(ZET_MoveStop, "ZET_MoveStop")                                    \
    X(ZET_EmergencyStop, "ZET_EmergencyStop")                          \
    X(ZET_MoveOriginSingleAxis, "ZET_MoveOriginSingleAxis")            \
    X(ZET_MoveSingleAxisAbsPos, "ZET_MoveSingleAxisAbsPos")            \
    X(ZET_MoveSingleAxisIncPos, "ZET_MoveSingleAxisIncPos")            \
    X(ZET_MoveToLimit, "ZET_MoveToLimit")                              \
    X(ZET_MoveVelocity, "ZET_MoveVelocity")                            \
    X(ZET_TriggerOutput_RunA, "ZET_TriggerOutput_RunA")                \
    X(ZET_TriggerOutput_Status, "ZET_TriggerOutput_Status")            \
    X(ZET_MovePush, "ZET_MovePush")                                    \
    X(ZET_GetPushStatus, "ZET_GetPushStatus")                          \
    X(ZET_SaveAllParameters, "ZET_SaveAllParameters")                  \
    X(ZET_SetParameter, "ZET_SetParameter")                            \
    X(ZET_GetParameter, "ZET_GetParameter")                            \
    X(ZET_GetROMParameter, "ZET_GetROMParameter")                      \
    X(ZET_ServoEnable, "ZET_ServoEnable")                              \
    X(ZET_ServoAlarmReset, "ZET_ServoAlarmReset")                      \
    X(ZET_GetIOInput, "ZET_GetIOInput")                                \
    X(ZET_SetIOOutput, "ZET_SetIOOutput")                              \
    X(ZET_GetIOOutput, "ZET_GetIOOutput")                              \
    X(ZET_GetInputAssignMap, "ZET_GetInputAssignMap")                  \
    X(ZET_GetOutputAssignMap, "ZET_GetOutputAssignMap")                \
    X(ZET_SetInputAssignMap, "ZET_SetInputAssignMap")                  \
    X(ZET_SetOutputAssignMap, "ZET_SetOutputAssignMap")                \
    X(ZET_IOAssignMapReadROM, "ZET_IOAssignMapReadROM")                \
    X(ZET_PosTableReadItem, "ZET_PosTableReadItem")                    \
    X(ZET_PosTableWriteItem, "ZET_PosTableWriteItem")                  \
    X(ZET_PosTableWriteROM, "ZET_PosTableWriteROM")                    \
    X(ZET_PosTableReadROM, "ZET_PosTableReadROM")                      \
    X(ZET_PosTableRunItem, "ZET_PosTableRunItem")                      \
    X(ZET_PosTableReadOneItem, "ZET_PosTableReadOneItem")              \
    X(ZET_PosTableWriteOneItem, "ZET_PosTableWriteOneItem")            \
    X(ZET_PosTableSingleRunItem, "ZET_PosTableSingleRunItem")          \
    X(ZET_ReadWordRegister, ZMT_STDCALL("ZET_ReadWordRegister", 16))   \
    X(ZET_ReadDwordRegister, ZMT_STDCALL("ZET_ReadDwordRegister", 16)) \
    X(ZET_SetIDValue, ZMT_STDCALL("ZET_SetIDValue", 16))               \
    X(ZET_GetSlaveInfoEx, "ZET_GetSlaveInfoEx")                        \
    X(ZET_IsROMErased, ZMT_STDCALL("ZET_IsROMErased", 12))             \
    X(ZET_IsRunROMExist, ZMT_STDCALL("ZET_IsRunROMExist", 12))         \
    X(ZET_EraseFLASH, ZMT_STDCALL("ZET_EraseFLASH", 8))                \
    X(ZET_WriteFLASH, ZMT_STDCALL("ZET_WriteFLASH", 20))               \
    X(ZET_RebootBootROM, ZMT_STDCALL("ZET_RebootBootROM", 8))          \
    X(ZET_RebootRunROM, ZMT_STDCALL("ZET_RebootRunROM", 8))            \
    X(ZET_Drive2SetParam, ZMT_STDCALL("ZET_Drive2SetParam", 16))       \
    X(ZET_Drive2Function, ZMT_STDCALL("ZET_Drive2Function", 28))       \
    X(ZET_EnableLog, "ZET_EnableLog")                                  \
    X(ZET_SetLogLevel, "ZET_SetLogLevel")                              \
    X(ZET_SetLogPath, "ZET_SetLogPath")                                \
    X(ZET_SetLogFileName, ZMT_STDCALL("ZET_SetLogFileName", 4))        \
    X(ZET_PrintCustomLog, "ZET_PrintCustomLog")

namespace zmt {

// The resolved exports; a member is null when the DLL lacks the name.
struct Api {
#define ZMT_MEMBER(fn, name) decltype(&::fn) fn = nullptr;
    ZMT_EXPORTS(ZMT_MEMBER)
#undef ZMT_MEMBER
    HMODULE module = nullptr;
};

struct ExportSlot {
    const char* name;
    FARPROC* slot;
};

// The table of (exported name, member) pairs of an Api.
template <class F>
void for_each_export(Api& api, F f) {
#define ZMT_VISIT(fn, name) f(name, reinterpret_cast<FARPROC*>(&api.fn));
    ZMT_EXPORTS(ZMT_VISIT)
#undef ZMT_VISIT
}

// Loads zetmotion.dll by name and resolves every export; names the DLL lacks
// stay null.
inline bool load_api(Api& api) {
    api.module = LoadLibraryW(L"zetmotion.dll");
    if (!api.module) return false;
    for_each_export(
        api, [&](const char* name, FARPROC* slot) { *slot = GetProcAddress(api.module, name); });
    return true;
}

// The program's one copy of the exports, loaded on first use (a failure to load
// is reported once; the exports then stay null).
inline Api& shared_api() {
    static Api a;
    static bool loaded = false;
    if (!loaded) {
        loaded = true;
        if (!load_api(a))
            std::fprintf(stderr, "LoadLibrary(zetmotion.dll) failed: %lu\n", GetLastError());
    }
    return a;
}

}  // namespace zmt
