"""Low level: the library's exported functions one to one, through ctypes.

Every function keeps its C name and signature and returns what the C function
returns (a result code, 1/0, or None); nothing here raises for a result. Outputs
are ctypes objects passed with ``ctypes.byref``::

    from ctypes import byref, c_int32
    from zetmotion import lib
    pos = c_int32()
    rc = lib.ZET_GetActualPos(3, 1, byref(pos))
    if rc == lib.Result.OK: print(pos.value)

On Windows the 13 functions that the 32-bit DLL exports under decorated stdcall
names (``_ZET_WriteFLASH@20`` ...) are found by those names and still appear here
under their plain ones. ``ZET_SetPortDevice`` and ``ZET_GetLastExceptionCode`` exist
on POSIX only (``HAS_EXCEPTION_CODE`` tells whether this platform has the latter).

The library is loaded on the first use of one of its functions (or of
``lib.path``, or ``lib.load()``), not when the module is imported: ``Result``,
the records and the prototypes need no library (see ``_loader`` for where it
looks). ``lib.path`` is the file that was loaded.

Thread safety: ctypes releases the GIL during each call, so calls from several
Python threads on different ports run in parallel; calls on one port run one
after another inside the library.
"""
from __future__ import annotations

import enum
import sys
import threading
from ctypes import (POINTER, Structure, c_char_p, c_int32, c_uint8, c_uint16, c_uint32,
                    c_wchar_p, sizeof)
from typing import Dict, List, Optional, Tuple

from . import _loader


class Result(enum.IntEnum):
    """Result codes of the drive functions."""
    OK = 0
    NO_PORT_OPEN = 1
    INVALID_PORT = 2
    INVALID_SLAVE = 3
    DISCONNECTED = 5
    R_NORESPONSE = 6
    A_CORRUPTRECVDATA = 7
    R_DATAOVERFLOW = 8
    R_RECVFILEERROR = 9
    A_INCORRECTTARGET = 10
    A_RECVNOTENOUGH = 11
    COMMAND_ERROR = 130

    @property
    def c_name(self) -> str:
        """The name in the C header, e.g. ``RETURN_R_NORESPONSE``."""
        return "RETURN_" + self.name


STORE_WORD = 0x5A5A
LOAD_WORD = 0xA5A5
ID_UNLOCK_WORD = 0x1E55


class PosTableItem(Structure):
    """``ZET_PosTableItem``: one position-table item, 58 bytes."""
    _pack_ = 2
    _fields_ = ([("dw0", c_int32), ("dw4", c_int32), ("dw8", c_int32)]
                + [(f"w{o}", c_uint16) for o in range(12, 40, 2)]
                + [("dw40", c_int32), ("w44", c_uint16), ("w46", c_uint16),
                   ("dw48", c_int32), ("dw52", c_int32), ("w56", c_uint16)])


class SlaveInfo(Structure):
    """``ZET_SlaveInfo``: a drive's identity and information block, 70 bytes."""
    _pack_ = 2
    _fields_ = [("reg4Low", c_uint16), ("reg4High", c_uint16),
                ("reg5Low", c_uint16), ("reg5High", c_uint16),
                ("text", c_uint8 * 30), ("identity", c_uint16), ("reg8", c_uint16),
                ("tail", c_uint8 * 6), ("reserved", c_uint8 * 14),
                ("reg9", c_uint16), ("reg10", c_uint16), ("reg11", c_uint16), ("reg6", c_uint16)]


assert sizeof(PosTableItem) == 58 and sizeof(SlaveInfo) == 70

i32, u32, u16p, u32p, i32p, u8p = c_int32, c_uint32, POINTER(c_uint16), POINTER(c_uint32), \
    POINTER(c_int32), POINTER(c_uint8)

# name: (result type, argument types, exported under a decorated name on 32-bit Windows)
PROTOTYPES: Dict[str, Tuple[Optional[type], List[type], bool]] = {
    # ports and slaves
    "ZET_OpenPort": (i32, [i32, u32], False),
    "ZET_Close": (None, [i32], False),
    "ZET_Connect": (i32, [i32, u32], False),
    "ZET_AttachSlave": (i32, [i32, i32], False),
    "ZET_DetachSlave": (None, [i32, i32], True),
    "ZET_IsSlaveExist": (i32, [i32, i32], False),
    # status and position
    "ZET_GetAxisStatus": (i32, [i32, i32, u32p], False),
    "ZET_GetAllStatus": (i32, [i32, i32, u32p, u32p, u32p, i32p, i32p, i32p, i32p, u16p], False),
    "ZET_GetCommandPos": (i32, [i32, i32, i32p], False),
    "ZET_GetActualPos": (i32, [i32, i32, i32p], False),
    "ZET_GetPosError": (i32, [i32, i32, i32p], False),
    "ZET_GetActualVel": (i32, [i32, i32, i32p], False),
    "ZET_GetAlarmType": (i32, [i32, i32, u8p], False),
    "ZET_ClearPosition": (i32, [i32, i32], False),
    # motion
    "ZET_MoveStop": (i32, [i32, i32], False),
    "ZET_EmergencyStop": (i32, [i32, i32], False),
    "ZET_MoveOriginSingleAxis": (i32, [i32, i32], False),
    "ZET_MoveSingleAxisAbsPos": (i32, [i32, i32, i32, u32], False),
    "ZET_MoveSingleAxisIncPos": (i32, [i32, i32, i32, u32], False),
    "ZET_MoveToLimit": (i32, [i32, i32, u32, i32], False),
    "ZET_MoveVelocity": (i32, [i32, i32, u32, i32], False),
    "ZET_TriggerOutput_RunA": (i32, [i32, i32, i32, i32, u32, u32], False),
    "ZET_TriggerOutput_Status": (i32, [i32, i32, u8p], False),
    "ZET_MovePush": (i32, [i32, i32, u32, u32, i32, u32, u32, u32, u32, i32, u32], False),
    "ZET_GetPushStatus": (i32, [i32, i32, u8p], False),
    # parameters and servo
    "ZET_SaveAllParameters": (i32, [i32, i32], False),
    "ZET_SetParameter": (i32, [i32, i32, i32, i32], False),
    "ZET_GetParameter": (i32, [i32, i32, i32, i32p], False),
    "ZET_GetROMParameter": (i32, [i32, i32, i32, i32p], False),
    "ZET_ServoEnable": (i32, [i32, i32, i32], False),
    "ZET_ServoAlarmReset": (i32, [i32, i32], False),
    # digital I/O and assignment maps
    "ZET_GetIOInput": (i32, [i32, i32, u32p], False),
    "ZET_SetIOOutput": (i32, [i32, i32, i32, i32], False),
    "ZET_GetIOOutput": (i32, [i32, i32, u32p], False),
    "ZET_GetInputAssignMap": (i32, [i32, i32, i32, u32p, u8p], False),
    "ZET_GetOutputAssignMap": (i32, [i32, i32, i32, u32p, u8p], False),
    "ZET_SetInputAssignMap": (i32, [i32, i32, i32, u32, i32], False),
    "ZET_SetOutputAssignMap": (i32, [i32, i32, i32, u32, i32], False),
    "ZET_IOAssignMapReadROM": (i32, [i32, i32], False),
    # position table
    "ZET_PosTableReadItem": (i32, [i32, i32, i32, POINTER(PosTableItem)], False),
    "ZET_PosTableWriteItem": (i32, [i32, i32, i32, POINTER(PosTableItem)], False),
    "ZET_PosTableWriteROM": (i32, [i32, i32], False),
    "ZET_PosTableReadROM": (i32, [i32, i32], False),
    "ZET_PosTableRunItem": (i32, [i32, i32, i32], False),
    "ZET_PosTableReadOneItem": (i32, [i32, i32, i32, i32, i32p], False),
    "ZET_PosTableWriteOneItem": (i32, [i32, i32, i32, i32, i32], False),
    "ZET_PosTableSingleRunItem": (i32, [i32, i32, i32, i32], False),
    # raw registers, identity
    "ZET_ReadWordRegister": (i32, [i32, i32, i32, u16p], True),
    "ZET_ReadDwordRegister": (i32, [i32, i32, i32, u32p], True),
    "ZET_SetIDValue": (i32, [i32, i32, i32, i32], True),
    "ZET_GetSlaveInfoEx": (i32, [i32, i32, POINTER(SlaveInfo)], False),
    # firmware memory, vendor
    "ZET_IsROMErased": (i32, [i32, i32, u32p], True),
    "ZET_IsRunROMExist": (i32, [i32, i32, u32p], True),
    "ZET_EraseFLASH": (i32, [i32, i32], True),
    "ZET_WriteFLASH": (i32, [i32, i32, u32, u8p, i32], True),
    "ZET_RebootBootROM": (i32, [i32, i32], True),
    "ZET_RebootRunROM": (i32, [i32, i32], True),
    "ZET_Drive2SetParam": (i32, [i32, i32, i32, i32], True),
    "ZET_Drive2Function": (i32, [i32, i32, i32, i32, i32, u16p, u32p], True),
    # logging
    "ZET_EnableLog": (None, [i32], False),
    "ZET_SetLogLevel": (None, [i32], False),
    "ZET_SetLogPath": (i32, [c_wchar_p], False),
    "ZET_SetLogFileName": (i32, [c_wchar_p], True),
    "ZET_PrintCustomLog": (None, [i32, i32, c_wchar_p], False),
}

# POSIX only.
POSIX_PROTOTYPES: Dict[str, Tuple[Optional[type], List[type], bool]] = {
    "ZET_SetPortDevice": (i32, [i32, c_char_p], False),
    "ZET_GetLastExceptionCode": (i32, [i32, i32, u8p], False),
}

WINDOWS = sys.platform.startswith("win")
HAS_EXCEPTION_CODE = not WINDOWS


def exported_name(name: str, decorated: bool, argtypes: List[type], win32: bool) -> str:
    """The name a function is exported under: ``_ZET_WriteFLASH@20`` for the
    decorated ones in the 32-bit DLL, the plain name everywhere else."""
    if decorated and win32:
        return f"_{name}@{4 * len(argtypes)}"
    return name


def _bind(dll, win32: bool) -> None:
    table = dict(PROTOTYPES)
    if not WINDOWS:
        table.update(POSIX_PROTOTYPES)
    module = sys.modules[__name__]
    for name, (restype, argtypes, decorated) in table.items():
        fn = getattr(dll, exported_name(name, decorated, argtypes, win32))
        fn.restype = restype
        fn.argtypes = argtypes
        setattr(module, name, fn)


_load_lock = threading.Lock()  # one loading at a time


def load() -> str:
    """Loads and binds the library if that has not happened yet; returns its file.
    Raises ``_loader.LibraryNotFound`` naming every place looked at."""
    module = sys.modules[__name__]
    with _load_lock:
        if "path" not in module.__dict__:
            dll, found = _loader.load()
            _bind(dll, WINDOWS and _loader.interpreter_bits() == 32)
            module.__dict__["_dll"] = dll
            module.__dict__["path"] = found
    return module.__dict__["path"]


def __getattr__(name: str):
    # Called only for names not bound yet: the functions before the first load.
    if name in ("path", "_dll") or name in PROTOTYPES or (not WINDOWS and name in POSIX_PROTOTYPES):
        load()
        return sys.modules[__name__].__dict__[name]
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
