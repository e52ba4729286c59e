"""A drive's parameters as a mutable mapping of number (0 to 255) to value.

    drive.params[7] = 1200      # ZET_SetParameter (working value)
    drive.params[7]             # ZET_GetParameter
    drive.params.rom(7)         # ZET_GetROMParameter (stored value)
    drive.params.save()         # ZET_SaveAllParameters

Every access asks the drive; nothing is cached. Iterating reads all 256.
"""
from __future__ import annotations

from collections.abc import MutableMapping
from typing import TYPE_CHECKING, Iterator

if TYPE_CHECKING:
    from .drive import Drive

COUNT = 256


class Parameters(MutableMapping):
    def __init__(self, drive: "Drive"):
        self._drive = drive

    @staticmethod
    def _number(key) -> int:
        if not isinstance(key, int) or not 0 <= key < COUNT:
            raise KeyError(key)
        return key

    def __getitem__(self, key: int) -> int:
        return self._drive.get_param(self._number(key))

    def __setitem__(self, key: int, value: int) -> None:
        self._drive.set_param(self._number(key), value)

    def __delitem__(self, key) -> None:
        raise TypeError("drive parameters cannot be deleted")

    def __iter__(self) -> Iterator[int]:
        return iter(range(COUNT))

    def __len__(self) -> int:
        return COUNT

    def rom(self, number: int) -> int:
        """The value stored in ROM."""
        return self._drive.get_rom_param(self._number(number))

    def save(self) -> None:
        """Saves every working value to ROM (up to 5 s)."""
        self._drive.save_params()
