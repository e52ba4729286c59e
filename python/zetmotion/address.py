"""A Port's device as the library gets it: checked before anything opens.

On POSIX the device (a path, ``tcp://HOST:PORT`` or ``rfc2217://HOST:PORT``,
options after ``?``) is handed to ``ZET_SetPortDevice``: it must encode to
fewer than 4096 bytes, else the library refuses it and would open the earlier
mapping or /dev/ttyS<n-1> in its place. On Windows the DLL takes a port's
address from its port map only (``ZETMOTION_PORT<n>``, else
``zetmotion-ports.txt`` beside the DLL, else ``COM<n>``), so a device that
differs from what port n opens is refused rather than silently ignored.
"""
from __future__ import annotations

import os
import re
from typing import Optional

from . import checks

ADDRESS_CAP = 4096  # the library stores addresses of fewer bytes (PATH_MAX)
PORT_MAP_FILE = "zetmotion-ports.txt"
PORT_MAP_MAX_BYTES = 64 * 1024

_COM = re.compile(r"(?i)(?:\\\\\.\\)?COM(\d+)")


def encode(device) -> bytes:
    """The device as the bytes the library takes; ValueError for one that has a
    NUL, cannot be encoded or is too long, TypeError for one that is not a str."""
    checks.text(device, "device")
    if not device or "\0" in device:
        raise ValueError(f"device is a path or an address, not {device!r}")
    try:
        data = os.fsencode(device)
    except UnicodeEncodeError as e:
        raise ValueError(f"device {device!r} cannot be encoded for the library "
                         f"({e.reason} at character {e.start})") from None
    if len(data) >= ADDRESS_CAP:
        raise ValueError(f"device is an address of {len(data)} bytes; the library takes fewer "
                         f"than {ADDRESS_CAP}")
    return data


def com_number(device: str) -> Optional[int]:
    """n of ``COMn`` (or ``\\\\.\\COMn``), else None."""
    m = _COM.fullmatch(device)
    return int(m.group(1)) if m else None


def port_map_entry(text: str, number: int) -> Optional[str]:
    """The address that a port map file's text gives port ``number``; None
    when it has no line for it."""
    for line in text.lstrip("\ufeff").splitlines():
        line = line.strip()
        if not line or line.startswith("#") or "=" not in line:
            continue
        n, _, value = line.partition("=")
        if n.strip().isdigit() and int(n.strip()) == number:
            return value.strip()
    return None


def windows_address(number: int, dll_folder: Optional[str],
                    environ: Optional[dict] = None) -> str:
    """What the DLL opens for port ``number``: its ``ZETMOTION_PORT<n>``, else its
    line in the port map file of ``dll_folder``, else ``COM<n>``."""
    env = os.environ if environ is None else environ
    mapped = env.get(f"ZETMOTION_PORT{number}", "")
    if mapped:
        return mapped
    if dll_folder:
        path = os.path.join(dll_folder, PORT_MAP_FILE)
        try:
            with open(path, "rb") as f:
                raw = f.read(PORT_MAP_MAX_BYTES + 1)
        except OSError:
            raw = None
        if raw is not None and len(raw) <= PORT_MAP_MAX_BYTES:
            entry = port_map_entry(raw.decode("utf-8", "replace"), number)
            if entry:
                return entry
    return f"COM{number}"


def check_windows_device(number: int, device: str, opens: str) -> None:
    """ValueError unless ``device`` names what port ``number`` opens (``opens``,
    from ``windows_address``): Windows takes the address from the port map."""
    if device == opens:
        return
    if com_number(device) is not None and com_number(device) == com_number(opens):
        return
    raise ValueError(
        f"on Windows port {number} opens {opens!r}, not {device!r}: the DLL takes a port's "
        f"address from its port map (ZETMOTION_PORT{number}, or {PORT_MAP_FILE} beside the DLL), "
        f"else COM{number}; set it there, or leave device out")
