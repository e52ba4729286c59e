"""The library's port logs, process-wide (see the reference's Logging section).

    zetmotion.log.set_level(3)            # result lines of reads, actions, changes
    zetmotion.log.set_folder("/tmp/logs") # must exist
    zetmotion.log.message(port, "start of run")
"""
from __future__ import annotations

import os
import sys
from typing import Optional, Tuple, Union

from . import checks, lib

NONE, CHANGES, ACTIONS, READS = 0, 1, 2, 3

_chosen = False  # set_folder was called by the program (not by the pytest plugin)
# The folder and base name given through this module, for reading a port's log
# back: None until given ("" for the folder: the program's own folder).
_folder: Optional[str] = None
_name: Optional[str] = None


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
    ``FileNotFoundError`` for a folder that does not exist (``ZET_SetLogPath``)."""
    if path is not None and not isinstance(path, (str, os.PathLike)):
        raise TypeError(f"path must be a str or a path, not {type(path).__name__}")
    text = None if path is None else os.fspath(path)
    if isinstance(text, bytes):
        raise TypeError("path must be a str or a path of str, not bytes")
    if lib.ZET_SetLogPath(text) != 1:
        raise FileNotFoundError(f"zetmotion: the log folder {text!r} is not an existing directory")
    global _chosen, _folder
    _chosen = _chosen or chosen
    _folder = text or ""


def set_file_name(name: str) -> None:
    """Base name of the log files (``ZET_SetLogFileName``)."""
    checks.text(name, "name")
    if not name or lib.ZET_SetLogFileName(name) != 1:
        raise ValueError("zetmotion: a log file name must not be empty")
    global _name
    _name = name


def message(port, text: str, level: int = 0) -> None:
    """Writes ``CUSTOM MSG (P<n>):text`` to the port's log when the log level is
    at least ``level`` (``ZET_PrintCustomLog``). ``port``: a Port or its number."""
    number = checks.port_number(getattr(port, "number", port), "port")
    level = checks.integer(level, "level", NONE, READS)
    lib.ZET_PrintCustomLog(number, level, checks.text(text, "text"))


# ---------------------------------------------------------------- reading a port's log back
def _default_folder() -> str:
    """The library's own folder when none was chosen: KESTRAV/Pellarino in the
    user's application-data folder when it exists, else the current folder."""
    if lib.WINDOWS:
        base = os.environ.get("APPDATA", "")
    else:
        state, home = os.environ.get("XDG_STATE_HOME", ""), os.environ.get("HOME", "")
        base = state if state.startswith("/") else (home + "/.local/state" if home.startswith("/")
                                                    else "")
    folder = os.path.join(base, "KESTRAV", "Pellarino") if base else ""
    return folder if folder and os.path.isdir(folder) else ""


def port_log_file(port: int) -> str:
    """The file the library writes port ``port``'s log to, as far as this process
    told it where (``set_folder``, ``set_file_name``)."""
    if _folder is None:
        folder = _default_folder()
    else:
        folder = _folder or os.path.dirname(os.path.abspath(sys.executable))
    return os.path.join(folder, f"{_name or 'Modbus_Logfile'}_Port{port}.txt")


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

