"""A drive's parameters as a mutable mapping of number (0 to 255) to value.

    drive.params[7] = 1200      # ZET_SetParameter (working value)
    drive.params[7]             # ZET_GetParameter
    drive.params.rom(7)         # ZET_GetROMParameter (stored value)
    drive.params.save()         # ZET_SaveAllParameters
    saved = drive.params.read(range(10))    # {0: ..., 9: ...}
    drive.params.load(saved, save=True)     # writes them back, then saves

Every access asks the drive; nothing is cached. Iterating reads all 256. A key
that is no parameter number raises ``ParameterKeyError``, both a KeyError (as a
mapping does) and a ValueError or TypeError (as every checked argument does),
before anything is sent; a value outside int32 raises ValueError.
"""
from __future__ import annotations

from collections.abc import MutableMapping
from typing import TYPE_CHECKING, Dict, Iterable, Iterator, Mapping

from . import checks

if TYPE_CHECKING:
    from .drive import Drive

COUNT = 256


class ParameterKeyError(KeyError, ValueError):
    """A parameter number out of 0 to 255."""

    def __str__(self) -> str:
        return str(self.args[0]) if self.args else ""


class ParameterKeyTypeError(KeyError, TypeError):
    """A parameter key that is not an integer."""

    def __str__(self) -> str:
        return str(self.args[0]) if self.args else ""


class Parameters(MutableMapping):
    """``drive.params``: parameter number 0 to 255 -> working value."""

    def __init__(self, drive: "Drive"):
        self._drive = drive

    @staticmethod
    def _number(key) -> int:
        try:
            return checks.parameter(key, "parameter number")
        except TypeError as e:
            raise ParameterKeyTypeError(str(e)) from None
        except ValueError as e:
            raise ParameterKeyError(str(e)) from None

    def __contains__(self, key) -> bool:
        try:
            self._number(key)
        except KeyError:
            return False
        return True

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

    def read(self, numbers: Iterable[int] = range(COUNT)) -> Dict[int, int]:
        """The working values of the parameters named, as a dict."""
        return {n: self[n] for n in numbers}

    def load(self, values: Mapping[int, int], save: bool = False) -> None:
        """Writes a set of working values (all numbers and values are checked
        first), then saves them to ROM if asked."""
        for n, v in values.items():
            self._number(n)
            checks.int32(v, f"value of parameter {n}")
        for n, v in values.items():
            self[n] = v
        if save:
            self.save()
