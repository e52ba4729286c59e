"""Firmware memory service of a drive.

    fw = drive.firmware
    fw.erase()                                   # ZET_EraseFLASH (up to 80 s)
    fw.write(image, address=0, progress=lambda done, total: print(done, total))
    fw.reboot_run()                              # ZET_RebootRunROM

The library imposes no order; this class neither. A failed block stops the write
and the error names its address.
"""
from __future__ import annotations

from ctypes import c_uint8, c_uint32
from typing import TYPE_CHECKING, Callable, Optional

from . import checks, lib
from .errors import ZetError

if TYPE_CHECKING:
    from .drive import Drive

BLOCK = checks.FLASH_BLOCK_MAX
Progress = Callable[[int, int], None]


class Firmware:
    """``drive.firmware``: the drive's firmware memory service."""

    def __init__(self, drive: "Drive"):
        self._d = drive
        self._gate = drive._gate

    @property
    def erased(self) -> bool:
        """The ROM-erased flag (``ZET_IsROMErased``)."""
        return bool(self._gate.read(lib.ZET_IsROMErased, "ZET_IsROMErased", c_uint32))

    @property
    def run_rom_present(self) -> bool:
        """The run-ROM-present flag (``ZET_IsRunROMExist``)."""
        return bool(self._gate.read(lib.ZET_IsRunROMExist, "ZET_IsRunROMExist", c_uint32))

    def erase(self) -> None:
        """Erases the flash (``ZET_EraseFLASH``, up to 80 s)."""
        self._gate.do(lib.ZET_EraseFLASH, "ZET_EraseFLASH")

    def write_block(self, address: int, data: bytes) -> None:
        """One block of at most 64 bytes at ``address`` (uint32) (``ZET_WriteFLASH``)."""
        address, data = checks.uint32(address, "address"), checks.data(data)
        if len(data) > BLOCK:
            raise ValueError(f"a block holds at most {BLOCK} bytes, not {len(data)}")
        buf = (c_uint8 * BLOCK).from_buffer_copy(bytes(data).ljust(BLOCK, b"\0"))
        self._gate.do(lib.ZET_WriteFLASH, "ZET_WriteFLASH", address, buf, len(data))

    def write(self, data: bytes, address: int = 0, erase: bool = False,
              progress: Optional[Progress] = None) -> None:
        """Writes ``data`` in 64-byte blocks from ``address``, erasing first if
        asked; ``progress(done_bytes, total_bytes)`` after each block. The whole
        image must fit below 2**32 (checked before anything is sent)."""
        data, address = checks.data(data), checks.uint32(address, "address")
        erase = checks.flag(erase, "erase")
        if address + len(data) > checks.UINT32[1] + 1:
            raise ValueError(f"data: {len(data)} bytes from address 0x{address:X} pass the end of "
                             "the 32-bit address space")
        if progress is not None and not callable(progress):
            raise TypeError(f"progress must be callable, not {type(progress).__name__}")
        if erase:
            self.erase()
        total = len(data)
        for offset in range(0, total, BLOCK):
            at = address + offset
            try:
                self.write_block(at, data[offset:offset + BLOCK])
            except ZetError as e:
                e.args = (f"{e.args[0]} [block at address 0x{at:X}]",)
                e.address = at  # type: ignore[attr-defined]
                raise
            if progress is not None:
                progress(min(offset + BLOCK, total), total)

    def reboot_boot(self) -> None:
        """Restart into the boot ROM (``ZET_RebootBootROM``); no reply is awaited."""
        self._gate.do(lib.ZET_RebootBootROM, "ZET_RebootBootROM")

    def reboot_run(self) -> None:
        """Restart into the run ROM (``ZET_RebootRunROM``); no reply is awaited."""
        self._gate.do(lib.ZET_RebootRunROM, "ZET_RebootRunROM")
