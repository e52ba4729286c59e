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
    assert len(DECLARED) == 66  # the 64 exports, ZET_SetPortDevice and ZET_GetLastExceptionCode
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


# ---------------------------------------------------------------- the drive profile
PROFILE = (ROOT / "include" / "zetmotion_drive.h").read_text()


def defines(prefix: str):
    """NAME -> value of every '#define ZET_<prefix>NAME value' (decimal or hex, u suffix)."""
    return {n: int(v, 0) for n, v in
            re.findall(rf"#define ZET_{prefix}(\w+)\s+(0x[0-9A-Fa-f]+|\d+)u?\b", PROFILE)}


def switch_names(function: str):
    body = re.search(rf"{function}\(unsigned \w+\) \{{(.*?)\n\}}", PROFILE, re.S).group(1)
    cases = {}
    for label, text in re.findall(r"case (\w+): return \"([^\"]*)\";", body):
        cases[int(label) if label.isdigit() else defines("ALARM_")[label[len("ZET_ALARM_"):]]] = text
    return cases


def test_status_bits_mirror_the_profile():
    from zetmotion.status import BIT_COUNT, BUSY, AxisStatus
    bits = defines("AXIS_")
    count = bits.pop("BIT_COUNT")
    assert {m.name: m.value for m in AxisStatus if m.value} == bits
    assert BIT_COUNT == count == len(bits)
    names = switch_names("ZET_AxisBitName")
    assert {b: AxisStatus(1 << b).names() for b in range(count)} == names
    mask = re.search(r"#define ZET_AXIS_BUSY_MASK\s+\\\s*\((.*?)\)", PROFILE, re.S).group(1)
    in_mask = re.findall(r"ZET_AXIS_(\w+)", mask)
    assert BUSY == sum(AxisStatus[n] for n in in_mask) and len(in_mask) == 5


def test_alarm_names_mirror_the_profile():
    from zetmotion import status
    types = defines("ALARM_")
    assert {n: getattr(status, "ALARM_" + n) for n in types} == types
    assert status.ALARM_NAMES == switch_names("ZET_AlarmName")
    assert status.alarm_text(99) == "alarm 99"


def test_exception_names_mirror_the_text_header():
    from zetmotion import errors
    text = (ROOT / "include" / "zetmotion_text.h").read_text()
    body = re.search(r"ZET_ExceptionName\(unsigned \w+\) \{(.*?)\n\}", text, re.S).group(1)
    names = {int(c): t for c, t in re.findall(r"case (\d+): return \"([^\"]*)\";", body)}
    assert errors.EXCEPTION_NAMES == names
    unknown = re.search(r"default: return \"([^\"]*)\";", body).group(1)
    assert errors.exception_words(0x42).endswith(f"exception 66 ({unknown})")


def test_ranges_mirror_the_profile():
    from zetmotion import checks
    ranges = {n: v for prefix in ("SLAVE_", "PARAMETER_", "OUTPUT_", "MAP_", "TABLE_", "FLASH_",
                                  "DIRECTION_")
              for n, v in ((prefix + k, v) for k, v in defines(prefix).items())}
    assert len(ranges) == 10
    assert {n: getattr(checks, n) for n in ranges} == ranges


def test_every_result_code_has_its_exception_and_words():
    from zetmotion import errors
    codes = {int(v) for v in re.findall(r"#define RETURN_\w+\s+(\d+)", HEADER)}
    assert {int(r) for r in errors.RESULTS} == codes
    for code, row in errors.RESULTS.items():
        assert row.words and (row.error is None) == (code == lib.Result.OK)
        if code:
            e = errors.error_for(code, "ZET_X", 3, 1)
            assert type(e) is row.error and e.code == code and row.words in str(e)
    for code in (lib.Result.A_INCORRECTTARGET, lib.Result.A_RECVNOTENOUGH):  # babbling, short
        assert issubclass(errors.RESULTS[code].error, errors.TransportError)


def test_the_type_stub_lists_every_function_with_its_arguments():
    import ast
    stub = ast.parse((Path(lib.__file__).with_suffix(".pyi")).read_text())
    typed = {f.name: f for f in stub.body if isinstance(f, ast.FunctionDef) and f.name.startswith("ZET_")}
    assert sorted(typed) == sorted(DECLARED)
    for name, (restype, argtypes) in DECLARED.items():
        args = [ast.unparse(a.annotation) for a in typed[name].args.args]
        want = ["int" if t in (ctypes.c_int32, ctypes.c_uint32) else None for t in argtypes]
        assert [a if w else None for a, w in zip(args, want)] == want and len(args) == len(want), name
        assert ast.unparse(typed[name].returns) == ("None" if restype is None else "int"), name
    assert {n.targets[0].id if isinstance(n, ast.Assign) else n.target.id
            for c in stub.body if isinstance(c, ast.ClassDef) and c.name == "Result"
            for n in c.body if isinstance(n, (ast.Assign, ast.AnnAssign))} == {r.name for r in lib.Result}
