"""Finding and loading the zetmotion shared library.

Places, in order: the file named by ``ZETMOTION_LIBRARY``; the package's own
folder; the install prefix the package lies under (``cmake --install`` puts the
package in ``<prefix>/lib/pythonX.Y/site-packages`` (``dist-packages`` for
Debian's Python) and the library in ``<prefix>/lib``, so an installed tree needs
no environment variable); the repository's build tree (the package lives in
``python/`` beside ``build/``); the system's library search
(``ctypes.util.find_library``). The simulator program is looked for the same way
(``zetmotion.sim.find_program``: ``ZETMOTION_SIM``, the package's folder,
``<prefix>/bin``, the build tree, ``PATH``).

On Windows the DLL must match the interpreter: a 32-bit Python loads the 32-bit
stdcall DLL (``build/win32``), a 64-bit Python the 64-bit one (``build/win64``).
A DLL of the other kind is named in the error instead of failing obscurely.
"""
from __future__ import annotations

import ctypes
import ctypes.util
import os
import struct
import sys
from pathlib import Path
from typing import List, Optional, Sequence

PACKAGE_DIR = Path(__file__).resolve().parent
REPO_DIR = PACKAGE_DIR.parent.parent

# PE machine field values.
_PE_MACHINES = {0x14C: 32, 0x8664: 64}


class LibraryNotFound(OSError):
    """No usable zetmotion library was found; the message lists where it looked."""


def interpreter_bits() -> int:
    return struct.calcsize("P") * 8


def library_file_name(platform: str = sys.platform) -> str:
    if platform.startswith("win"):
        return "zetmotion.dll"
    if platform == "darwin":
        return "libzetmotion.dylib"
    return "libzetmotion.so"


def build_dirs(platform: str = sys.platform, bits: Optional[int] = None) -> List[Path]:
    """Folders of the build tree that may hold the library for this interpreter;
    none when the package does not sit in the repository (an installed copy)."""
    if not (REPO_DIR / "include" / "zetmotion.h").exists():
        return []
    build = REPO_DIR / "build"
    if platform.startswith("win"):
        bits = bits or interpreter_bits()
        return [build / ("win64" if bits == 64 else "win32")]
    return [build / "posix", build / "bench"]


def install_prefix(package_dir: Optional[Path] = None) -> Optional[Path]:
    """``<prefix>`` when the package lies at ``<prefix>/lib*/pythonX.Y/(site|dist)-packages``."""
    site = (package_dir or PACKAGE_DIR).parent
    if site.name in ("site-packages", "dist-packages") and site.parent.name.startswith("python"):
        return site.parent.parent.parent
    return None


def prefix_dirs(folder: str, package_dir: Optional[Path] = None) -> List[Path]:
    """The library folders (``folder`` "lib") or ``bin`` of the install prefix, if any."""
    prefix = install_prefix(package_dir)
    if prefix is None:
        return []
    if folder != "lib":
        return [prefix / folder]
    multiarch = getattr(sys.implementation, "_multiarch", "")
    return [prefix / "lib", prefix / "lib64"] + ([prefix / "lib" / multiarch] if multiarch else [])


def candidates(platform: str = sys.platform, env: Optional[dict] = None,
               bits: Optional[int] = None) -> List[str]:
    """The places looked at, in order (files; the last may be a bare name)."""
    env = os.environ if env is None else env
    name = library_file_name(platform)
    out: List[str] = []
    if env.get("ZETMOTION_LIBRARY"):
        out.append(env["ZETMOTION_LIBRARY"])
    out.append(str(PACKAGE_DIR / name))
    out.extend(str(d / name) for d in prefix_dirs("bin" if platform.startswith("win") else "lib"))
    out.extend(str(d / name) for d in build_dirs(platform, bits))
    return out


def pe_bits(path: str) -> Optional[int]:
    """32 or 64 for a Windows DLL (from its PE header), None for anything else."""
    try:
        with open(path, "rb") as f:
            head = f.read(4096)
    except OSError:
        return None
    if head[:2] != b"MZ" or len(head) < 64:
        return None
    offset = struct.unpack_from("<I", head, 0x3C)[0]
    if offset + 6 > len(head) or head[offset:offset + 4] != b"PE\0\0":
        return None
    return _PE_MACHINES.get(struct.unpack_from("<H", head, offset + 4)[0])


def other_bitness_dlls(bits: int) -> List[str]:
    """DLLs in the usual places that are built for the other kind of process."""
    found = []
    for d in [PACKAGE_DIR] + build_dirs("win32", 32) + build_dirs("win32", 64):
        p = d / "zetmotion.dll"
        b = pe_bits(str(p))
        if b is not None and b != bits:
            found.append(f"{p} ({b}-bit)")
    return found


def _open(path: str, windows: bool):
    if windows:
        # WinDLL: stdcall on 32-bit Windows; on 64-bit there is one convention.
        return ctypes.WinDLL(path)  # type: ignore[attr-defined]
    return ctypes.CDLL(path)


def load(platform: str = sys.platform):
    """Loads the library; raises LibraryNotFound naming every place it looked."""
    windows = platform.startswith("win")
    bits = interpreter_bits()
    tried: List[str] = []
    for path in candidates(platform):
        if not os.path.exists(path):
            tried.append(f"{path} (missing)")
            continue
        dll_bits = pe_bits(path) if windows else None
        if dll_bits is not None and dll_bits != bits:
            tried.append(f"{path} (a {dll_bits}-bit DLL; this Python is {bits}-bit)")
            continue
        try:
            return _open(path, windows), path
        except OSError as e:
            tried.append(f"{path} ({e})")
    found = ctypes.util.find_library("zetmotion")
    if found:
        try:
            return _open(found, windows), found
        except OSError as e:
            tried.append(f"{found} ({e})")
    else:
        tried.append("the system's library path (find_library('zetmotion'): nothing)")
    raise LibraryNotFound(_not_found_message(tried, windows, bits))


def _not_found_message(tried: Sequence[str], windows: bool, bits: int) -> str:
    lines = ["zetmotion: the library was not found. Looked at:"]
    lines += [f"  {t}" for t in tried]
    if windows:
        others = other_bitness_dlls(bits)
        if others:
            lines.append(f"Only a DLL for {'32' if bits == 64 else '64'}-bit processes was found: "
                         + ", ".join(others) + f". This Python is {bits}-bit: use a {bits}-bit "
                         f"zetmotion.dll (build/win{bits})" + (" or a 32-bit Python." if bits == 64 else "."))
    lines.append("Set ZETMOTION_LIBRARY to the library file, install it with the package "
                 "(cmake --install), or build it with ./run build.")
    return "\n".join(lines)
