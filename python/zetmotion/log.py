"""The library's port logs, process-wide (see the reference's Logging section).

    zetmotion.log.set_level(3)            # result lines of reads, actions, changes
    zetmotion.log.set_folder("/tmp/logs") # must exist
    zetmotion.log.message(port, "start of run")
"""
from __future__ import annotations

import os
from typing import Optional, Union

from . import checks, lib

NONE, CHANGES, ACTIONS, READS = 0, 1, 2, 3

_chosen = False  # set_folder was called by the program (not by the pytest plugin)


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
    global _chosen
    _chosen = _chosen or chosen


def set_file_name(name: str) -> None:
    """Base name of the log files (``ZET_SetLogFileName``)."""
    checks.text(name, "name")
    if not name or lib.ZET_SetLogFileName(name) != 1:
        raise ValueError("zetmotion: a log file name must not be empty")


def message(port, text: str, level: int = 0) -> None:
    """Writes ``CUSTOM MSG (P<n>):text`` to the port's log when the log level is
    at least ``level`` (``ZET_PrintCustomLog``). ``port``: a Port or its number."""
    number = checks.port_number(getattr(port, "number", port), "port")
    level = checks.integer(level, "level", NONE, READS)
    lib.ZET_PrintCustomLog(number, level, checks.text(text, "text"))
