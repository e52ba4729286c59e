"""The library's port logs, process-wide (see the reference's Logging section).

    zetmotion.log.set_level(3)            # result lines of reads, actions, changes
    zetmotion.log.set_folder("/tmp/logs") # must exist
    zetmotion.log.message(port, "start of run")
    zetmotion.log.port_log_file(3)        # where port 3's log is written

``port_log_file`` is the one place that says where a port's log is: it follows
the library's own rules (its folder and base name, and the defaults it fixes at
its first opening of a port) from what this module told the library.
"""
from __future__ import annotations

import ctypes
import os
import threading
from typing import Optional, Tuple, Union

from . import checks, lib

NONE, CHANGES, ACTIONS, READS = 0, 1, 2, 3

_CSIDL_APPDATA, _SHGFP_TYPE_CURRENT = 0x1A, 1

_chosen = False  # set_folder was called by the program (not by the pytest plugin)

# What the library holds, as this module told it: the folder as the library keeps
# it (ending in the separator; "" is the current folder, the library's start) and
# the base name ("Logfile" at its start), each with whether it is fixed: chosen
# through this module, or given its default at the first opening of a port.
_lock = threading.Lock()
_path = ""
_path_fixed = False
_name = "Logfile"
_name_fixed = False


def folder_chosen() -> bool:
    """True once the program chose the log folder (``set_folder``)."""
    return _chosen


def enable(on: bool = True) -> None:
    """Logging on (the default) or off (``ZET_EnableLog``)."""
    lib.ZET_EnableLog(1 if checks.flag(on, "on") else 0)


def disable() -> None:
    """Logging off (``ZET_EnableLog``)."""
    lib.ZET_EnableLog(0)


def set_level(level: int) -> None:
    """Result lines: 0 none (default), 1 changes, 2 also actions and motion,
    3 also reads (``ZET_SetLogLevel``)."""
    lib.ZET_SetLogLevel(checks.integer(level, "level", NONE, READS))


def set_folder(path: Optional[Union[str, os.PathLike]], chosen: bool = True) -> None:
    """Folder of the log files; None: the executable's folder. Raises
    ``FileNotFoundError`` for a folder that does not exist (``ZET_SetLogPath``);
    the library then keeps its folder and no longer installs its default one."""
    if path is not None and not isinstance(path, (str, os.PathLike)):
        raise TypeError(f"path must be a str or a path, not {type(path).__name__}")
    text = None if path is None else os.fspath(path)
    if isinstance(text, bytes):
        raise TypeError("path must be a str or a path of str, not bytes")
    global _chosen, _path, _path_fixed
    with _lock:
        accepted = lib.ZET_SetLogPath(text) == 1
        _path_fixed = True  # refused or not: the library installs no default folder any more
        if accepted:
            _path = _as_folder(text or _executable_folder())
    if not accepted:
        raise FileNotFoundError(f"zetmotion: the log folder {text!r} is not an existing directory")
    _chosen = _chosen or chosen


def set_file_name(name: str) -> None:
    """Base name of the log files (``ZET_SetLogFileName``). One that is empty or
    not a plain file name (a path, "..", a control character) raises
    ``ValueError``; the library then keeps its name ("Logfile" when refused
    before it opened any port, else the one it had)."""
    global _name, _name_fixed
    checks.text(name, "name")
    accepted = False
    if name:
        with _lock:
            accepted = lib.ZET_SetLogFileName(name) == 1
            _name_fixed = True  # refused or not: the library installs no default name any more
            if accepted:
                _name = name
    if not accepted:
        raise ValueError("zetmotion: a log file name must be a plain file name, not empty "
                         f"(not {name!r})")


def message(port, text: str, level: int = 0) -> None:
    """Writes ``CUSTOM MSG (P<n>):text`` to the port's log when the log level is
    at least ``level`` (``ZET_PrintCustomLog``). ``port``: a Port or its number."""
    number = checks.port_number(getattr(port, "number", port), "port")
    level = checks.integer(level, "level", NONE, READS)
    lib.ZET_PrintCustomLog(number, level, checks.text(text, "text"))


# ---------------------------------------------------------------- where a port's log is
def port_log_file(port: int) -> str:
    """The file the library writes port ``port``'s log to when it opens the port
    now: ``<folder><name>_Port<n>.txt``, by the library's rules. The folder is
    the one given to ``set_folder`` (None: the executable's folder); else the
    one the library fixed at its first opening of a port; else, before that, the
    one it would fix now: ``KESTRAV/Pellarino`` in the user's application-data
    folder (``%APPDATA%``; on POSIX ``$XDG_STATE_HOME`` when it is absolute,
    else ``$HOME/.local/state``, a relative one being ignored) if that folder
    exists, otherwise the current folder (the path is then relative, as the
    library's is). The name is the one given to ``set_file_name``, else
    ``Modbus_Logfile``. Settings made past this module (``lib`` called
    directly) are not seen. A port opened before a later ``set_folder`` goes on
    writing its file until it rotates."""
    number = checks.port_number(port, "port")
    path, _, name, _ = _at_opening()
    return f"{path}{name}_Port{number}.txt"


def note_opening() -> None:
    """Called just before the library opens a port: the library fixes its
    default folder and name then (once), and so does this module's account."""
    global _path, _path_fixed, _name, _name_fixed
    with _lock:
        _path, _path_fixed, _name, _name_fixed = _at_opening()


def _at_opening() -> Tuple[str, bool, str, bool]:
    """The folder and name as the library holds them once a port is opened now."""
    path, path_fixed = _path, _path_fixed
    if not path_fixed:
        base = _app_data_folder()
        if base is not None:  # without one, the library tries again at the next opening
            sep = _separator()
            folder = f"{base}{sep}KESTRAV{sep}Pellarino{sep}"
            if os.path.isdir(folder):  # one that does not exist leaves the folder as it was
                path = folder
            path_fixed = True
    return path, path_fixed, (_name if _name_fixed else "Modbus_Logfile"), True


def _separator() -> str:
    return "\\" if lib.WINDOWS else "/"


def _as_folder(folder: str) -> str:
    """A folder as the library keeps it: ending in the platform's separator."""
    return folder if folder.endswith(_separator()) else folder + _separator()


def _app_data_folder() -> Optional[str]:
    """The user's application-data folder, as the library finds it (None: none)."""
    if lib.WINDOWS:
        # The roaming folder's current location, as the library asks the shell for it.
        buf = ctypes.create_unicode_buffer(260)
        if ctypes.windll.shell32.SHGetFolderPathW(None, _CSIDL_APPDATA, None,  # type: ignore
                                                  _SHGFP_TYPE_CURRENT, buf) != 0:
            return None
        return buf.value.rstrip("\\/") or None
    state = os.environ.get("XDG_STATE_HOME")
    if state is not None and state.startswith("/"):
        return state.rstrip("/") or "/"
    home = os.environ.get("HOME")
    if home is not None and home.startswith("/"):
        base = home.rstrip("/") or "/"
        return (base if base == "/" else base + "/") + ".local/state"
    return None


def _executable_folder() -> str:
    """The folder of the process's executable file, ending in a separator, as
    the library finds it: on POSIX from /proc/self/exe (links resolved, so a
    virtual environment's python names the interpreter it links to)."""
    if lib.WINDOWS:
        exe = _module_file_name()
        cut = max(exe.rfind("\\"), exe.rfind("/"))
        if cut >= 0:
            return exe[:cut + 1]
        return exe[:2] if len(exe) >= 2 and exe[1] == ":" else ""
    try:
        exe = os.readlink("/proc/self/exe")
    except OSError:
        return ""  # the library then refuses to take the executable's folder
    return exe[:exe.rfind("/") + 1]


def _module_file_name() -> str:
    """The process's executable file on Windows (a virtual environment's
    python.exe starts the interpreter it names: that one is the executable)."""
    size = 260
    while size <= 32768:
        buf = ctypes.create_unicode_buffer(size)
        n = ctypes.windll.kernel32.GetModuleFileNameW(None, buf, size)  # type: ignore
        if n == 0:
            return ""
        if n < size:
            return buf.value
        size *= 2
    return ""


def mark(port: int) -> Tuple[str, int]:
    """Where port ``port``'s log ends now, for ``open_failure``."""
    path = port_log_file(port)
    try:
        return path, os.path.getsize(path)
    except OSError:
        return path, 0


def open_failure(port: int, since: Tuple[str, int]) -> Optional[str]:
    """The cause the library logged for the last failed opening of the port
    after the mark ("Bad address ...: unknown option (known: parity, stop,
    latency)"); None when the log has none (logging off, or kept elsewhere)."""
    path, offset = since
    try:
        with open(path, "rb") as f:
            if os.fstat(f.fileno()).st_size < offset:  # rotated meanwhile
                offset = 0
            f.seek(offset)
            text = f.read().decode("utf-8", "replace")
    except OSError:
        return None
    marker, cause = f"OpenPort(P{port}) ", None
    for line in text.splitlines():
        at = line.find(marker)
        if at >= 0 and "[Error]" in line[:at]:
            cause = line[at + len(marker):].strip()
    return cause

