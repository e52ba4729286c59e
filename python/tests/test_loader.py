"""Where the library is looked for, and the errors when it is not there."""
import struct
from pathlib import Path

import pytest

from zetmotion import _loader

ROOT = Path(__file__).resolve().parents[2]


@pytest.fixture
def places(monkeypatch, tmp_path):
    """The package's folder and a repository of its own in tmp_path, no library."""
    repo = tmp_path / "repo"
    (repo / "include").mkdir(parents=True)
    (repo / "include" / "zetmotion.h").write_text("")
    monkeypatch.setattr(_loader, "PACKAGE_DIR", tmp_path / "pkg")
    monkeypatch.setattr(_loader, "REPO_DIR", repo)
    monkeypatch.setattr(_loader.ctypes.util, "find_library", lambda name: None)
    return repo


def fake_pe(path, machine):
    """The few header bytes that name a DLL's machine."""
    head = bytearray(256)
    head[:2] = b"MZ"
    struct.pack_into("<I", head, 0x3C, 128)
    head[128:132] = b"PE\0\0"
    struct.pack_into("<H", head, 132, machine)
    path.write_bytes(bytes(head))
    return path


def test_places_in_order(places):
    env = {"ZETMOTION_LIBRARY": "/opt/x/libzetmotion.so"}
    c = _loader.candidates("linux", env)
    assert c[0] == "/opt/x/libzetmotion.so"
    assert c[1] == str(_loader.PACKAGE_DIR / "libzetmotion.so")
    assert c[2] == str(places / "build" / "posix" / "libzetmotion.so")
    assert _loader.candidates("linux", {})[0] == c[1]


def test_an_installed_copy_has_no_build_tree(places, monkeypatch, tmp_path):
    monkeypatch.setattr(_loader, "REPO_DIR", tmp_path / "site-packages")
    assert _loader.candidates("linux", {}) == [str(tmp_path / "pkg" / "libzetmotion.so")]


@pytest.mark.parametrize("bits, folder", [(32, "win32"), (64, "win64")])
def test_windows_looks_for_the_dll_of_its_bitness(places, bits, folder):
    c = _loader.candidates("win32", {}, bits=bits)
    assert c[-1] == str(_loader.REPO_DIR / "build" / folder / "zetmotion.dll")


@pytest.mark.parametrize("machine, bits", [(0x14C, 32), (0x8664, 64), (0x1C4, None)])
def test_pe_bits(tmp_path, machine, bits):
    assert _loader.pe_bits(str(fake_pe(tmp_path / "z.dll", machine))) == bits


def test_pe_bits_of_other_files(tmp_path):
    (tmp_path / "t").write_bytes(b"\x7fELF" + bytes(100))
    assert _loader.pe_bits(str(tmp_path / "t")) is None
    assert _loader.pe_bits(str(tmp_path / "missing")) is None


def test_not_found_names_every_place(places, monkeypatch, tmp_path):
    monkeypatch.setenv("ZETMOTION_LIBRARY", str(tmp_path / "nothing.so"))
    with pytest.raises(_loader.LibraryNotFound) as e:
        _loader.load("linux")
    text = str(e.value)
    for place in (tmp_path / "nothing.so", tmp_path / "pkg" / "libzetmotion.so",
                  tmp_path / "repo" / "build" / "posix" / "libzetmotion.so"):
        assert f"{place} (missing)" in text
    assert "find_library" in text and "ZETMOTION_LIBRARY" in text


def test_only_the_other_bitness_dll_is_a_clear_error(places, monkeypatch):
    bits = _loader.interpreter_bits()
    other = 32 if bits == 64 else 64
    (places / "build" / f"win{other}").mkdir(parents=True)
    dll = fake_pe(places / "build" / f"win{other}" / "zetmotion.dll", 0x14C if other == 32 else 0x8664)
    monkeypatch.setenv("ZETMOTION_LIBRARY", str(dll))
    with pytest.raises(_loader.LibraryNotFound) as e:
        _loader.load("win32")  # never reaches WinDLL: the only DLL is refused first
    text = str(e.value)
    assert f"{dll} (a {other}-bit DLL; this Python is {bits}-bit)" in text
    assert f"Only a DLL for {other}-bit processes was found" in text


@pytest.mark.parametrize("folder, bits", [("win32", 32), ("win64", 64)])
def test_the_built_dlls_are_told_apart(folder, bits):
    dll = ROOT / "build" / folder / "zetmotion.dll"
    if not dll.exists():
        pytest.skip(f"no {dll}")
    assert _loader.pe_bits(str(dll)) == bits
