#!/usr/bin/env python3
"""Checks the export table and the imports of zetmotion.dll.

usage: check_exports.py DLL EXPECTED_LIST [OBJDUMP]

Fails, naming each offender, when a name of the list is missing from the
export table or the table holds a name the list lacks, when the table is not
in the byte order the Windows loader's binary search needs, or when the DLL
imports anything but system DLLs (the C++ runtime must be linked in).
"""
import re
import subprocess
import sys

# Windows system DLLs the library may import (ws2_32: Winsock, for network lines).
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "shell32.dll", "user32.dll", "advapi32.dll",
               "ntdll.dll", "ws2_32.dll"}


def read_expected(path):
    names = []
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                names.append(line)
    return names


def parse(dump):
    exports, imports = [], []
    in_names = False
    for line in dump.splitlines():
        if line.startswith("[Ordinal/Name Pointer] Table"):
            in_names = True
            continue
        if in_names:
            m = re.match(r"\s+\[\s*\d+\]\s+(\S+)\s*$", line)
            if m:
                exports.append(m.group(1))
                continue
            in_names = False
        m = re.match(r"\s*DLL Name:\s*(\S+)", line)
        if m:
            imports.append(m.group(1))
    return exports, imports


def main():
    if len(sys.argv) not in (3, 4):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    dll, expected_path = sys.argv[1], sys.argv[2]
    objdump = sys.argv[3] if len(sys.argv) == 4 else "i686-w64-mingw32-objdump"
    try:
        dump = subprocess.run([objdump, "-p", dll], check=True, capture_output=True,
                              text=True).stdout
    except (OSError, subprocess.CalledProcessError) as e:
        print(f"cannot read {dll}: {e}", file=sys.stderr)
        return 1
    expected = read_expected(expected_path)
    exports, imports = parse(dump)
    problems = []
    for name in expected:
        if name not in exports:
            problems.append(f"missing export: {name}")
    for name in exports:
        if name not in expected:
            problems.append(f"unexpected export: {name}")
    for name in sorted({n for n in exports if exports.count(n) > 1}):
        problems.append(f"export listed twice: {name}")
    for a, b in zip(exports, exports[1:]):
        if a.encode() >= b.encode():
            problems.append(f"export table out of order: {a} before {b}")
    for name in imports:
        if name.lower() not in SYSTEM_DLLS:
            problems.append(f"imports a non-system DLL: {name}")
    for p in problems:
        print(p)
    if problems:
        return 1
    print(f"export table: the {len(expected)} expected names, imports: {', '.join(imports)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
