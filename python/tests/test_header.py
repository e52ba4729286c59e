"""The ctypes signatures against include/zetmotion.h, so the two cannot drift."""
import ctypes
import re
from pathlib import Path

import pytest

from zetmotion import lib

ROOT = Path(__file__).resolve().parents[2]
HEADER = (ROOT / "include" / "zetmotion.h").read_text()

C_TYPES = {
    "int32_t": ctypes.c_int32, "uint32_t": ctypes.c_uint32, "void": None,
    "int32_t*": ctypes.POINTER(ctypes.c_int32), "uint32_t*": ctypes.POINTER(ctypes.c_uint32),
    "uint16_t*": ctypes.POINTER(ctypes.c_uint16), "uint8_t*": ctypes.POINTER(ctypes.c_uint8),
    "wchar_t*": ctypes.c_wchar_p, "char*": ctypes.c_char_p,
    "ZET_PosTableItem*": ctypes.POINTER(lib.PosTableItem),
    "ZET_SlaveInfo*": ctypes.POINTER(lib.SlaveInfo),
}


def c_type(decl: str):
    """'const uint8_t* data' -> POINTER(c_uint8); 'int32_t port' -> c_int32."""
    decl = decl.replace("const ", "").strip()
    m = re.fullmatch(r"(\w+)\s*(\*?)\s*\w*", decl)
    assert m, decl
    return C_TYPES[m.group(1) + m.group(2)]


def declarations():
    """name -> (result type, [argument types]) for every ZET_API prototype."""
    out = {}
    for m in re.finditer(r"ZET_API\s+(\w+)\s+ZET_CALL\s+(\w+)\s*\(([^)]*)\)\s*;", HEADER):
        ret, name, args = m.groups()
        params = [a for a in (p.strip() for p in args.split(",")) if a and a != "void"]
        out[name] = (C_TYPES[ret], [c_type(a) for a in params])
    return out


DECLARED = declarations()


def test_every_declaration_is_bound():
    assert len(DECLARED) == 65  # the 64 exports and ZET_SetPortDevice
    bound = dict(lib.PROTOTYPES, **lib.POSIX_PROTOTYPES)
    assert sorted(bound) == sorted(DECLARED)
    assert len(lib.PROTOTYPES) == 64


@pytest.mark.parametrize("name", sorted(DECLARED))
def test_signature_matches_header(name):
    restype, argtypes = DECLARED[name]
    table = lib.POSIX_PROTOTYPES if name in lib.POSIX_PROTOTYPES else lib.PROTOTYPES
    assert table[name][0] is restype
    assert table[name][1] == argtypes
    fn = getattr(lib, name)  # and the loaded function carries them
    assert fn.restype is restype and list(fn.argtypes) == argtypes


def test_decorated_names_are_those_the_header_and_dll_list():
    listed = set(re.findall(r"_ZET_\w+@\d+", HEADER))
    expected = {l.strip() for l in (ROOT / "tests/win32/expected_exports.txt").read_text().splitlines()
                if l.strip() and not l.startswith("#")}
    ours = {lib.exported_name(n, d, a, win32=True) for n, (_, a, d) in lib.PROTOTYPES.items()}
    assert listed == {n for n in ours if n.startswith("_")}
    assert ours == expected
    assert all(lib.exported_name(n, d, a, win32=False) == n for n, (_, a, d) in lib.PROTOTYPES.items())


def test_result_codes_and_words_match_header():
    defined = {n: int(v) for n, v in re.findall(r"#define RETURN_(\w+)\s+(\d+)", HEADER)}
    assert {r.name: int(r) for r in lib.Result} == defined
    for word in ("STORE_WORD", "LOAD_WORD", "ID_UNLOCK_WORD"):
        value = re.search(rf"#define ZET_{word}\s+(0x[0-9A-Fa-f]+)", HEADER).group(1)
        assert getattr(lib, word) == int(value, 16)


@pytest.mark.parametrize("record, c_name", [(lib.PosTableItem, "ZET_PosTableItem"),
                                            (lib.SlaveInfo, "ZET_SlaveInfo")])
def test_record_offsets_match_header_comments(record, c_name):
    body = re.search(r"typedef struct %s \{(.*?)\}" % c_name, HEADER, re.S).group(1)
    commented = re.findall(r"(\w+)(?:\[\d+\])?;\s*/\*\s*offset (\d+)", body)
    assert commented
    for field, offset in commented:
        assert getattr(record, field).offset == int(offset), field
