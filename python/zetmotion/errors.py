"""Exceptions of the high level. Every failure of a drive call raises a
``ZetError`` subclass that carries the result code, the C function, the port and
the slave; ``str()`` gives one readable sentence.

    ZetError
    +-- PortError               the port did not open, or is not open (codes 1, 2)
    +-- NotAttachedError        the drive did not answer identification (code 3)
    +-- TransportError          the line failed (codes 5 to 8)
    |   +-- DisconnectedError   5: the channel is closed or a read/write failed
    |   +-- NoResponseError     6: no complete reply within the reply budget
    |   +-- CorruptReplyError   7: the reply's CRC did not match
    |   +-- ReplyOverflowError  8: the reply was longer than the receive buffer
    +-- CommandError            130: the drive refused (Modbus exception), or the
    |                           library refused to send the request
    +-- DriveAlarmError         the drive raised an alarm instead of moving
    +-- WaitTimeout             a wait ran out (the drive was told to stop)
"""
from __future__ import annotations

from typing import Dict, Optional, Type

from .lib import Result

_WHAT = {
    Result.NO_PORT_OPEN: "no port is open",
    Result.INVALID_PORT: "the port is not open",
    Result.INVALID_SLAVE: "the drive is not attached (slave number above 30, or it did not answer "
                          "the identification request)",
    Result.DISCONNECTED: "the connection failed (channel closed, or a read or write failed)",
    Result.R_NORESPONSE: "the drive did not answer within the reply budget",
    Result.A_CORRUPTRECVDATA: "the reply was damaged (CRC mismatch)",
    Result.R_DATAOVERFLOW: "the reply was longer than the receive buffer",
    Result.COMMAND_ERROR: "the drive refused the request (Modbus exception), or the request was "
                          "not sent (invalid argument)",
}


class ZetError(Exception):
    """A failed call. Attributes: ``code`` (a ``Result`` or None), ``function``
    (the C function's name, or the high-level operation), ``port``, ``slave``
    (None where it does not apply), ``device`` (the device path, if known)."""

    def __init__(self, message: str, code: Optional[int] = None, function: str = "",
                 port: Optional[int] = None, slave: Optional[int] = None,
                 device: Optional[str] = None):
        super().__init__(message)
        self.code = _as_result(code)
        self.function = function
        self.port = port
        self.slave = slave
        self.device = device


class PortError(ZetError):
    """The port did not open, or is not open."""


class NotAttachedError(ZetError):
    """The drive is not attached: it did not answer the identification request."""


class TransportError(ZetError):
    """The serial line failed: no reply, a damaged reply, or a broken connection."""


class DisconnectedError(TransportError):
    pass


class NoResponseError(TransportError, TimeoutError):
    pass


class CorruptReplyError(TransportError):
    pass


class ReplyOverflowError(TransportError):
    pass


class CommandError(ZetError):
    """The drive answered with a Modbus exception, or the library refused to send."""


class DriveAlarmError(ZetError):
    """The drive is in alarm (for example a motion refused with the servo off).
    ``alarm`` holds the alarm type."""

    def __init__(self, message: str, alarm: int, **kw):
        super().__init__(message, **kw)
        self.alarm = alarm


class WaitTimeout(ZetError, TimeoutError):
    """A wait for a motion ran out; the drive was told to stop."""


_CLASSES: Dict[int, Type[ZetError]] = {
    Result.NO_PORT_OPEN: PortError,
    Result.INVALID_PORT: PortError,
    Result.INVALID_SLAVE: NotAttachedError,
    Result.DISCONNECTED: DisconnectedError,
    Result.R_RECVFILEERROR: DisconnectedError,
    Result.R_NORESPONSE: NoResponseError,
    Result.A_CORRUPTRECVDATA: CorruptReplyError,
    Result.R_DATAOVERFLOW: ReplyOverflowError,
    Result.COMMAND_ERROR: CommandError,
}


def _as_result(code: Optional[int]):
    if code is None:
        return None
    try:
        return Result(code)
    except ValueError:
        return code


def where(port: Optional[int], slave: Optional[int], device: Optional[str]) -> str:
    """'drive 1 on port 3 (/dev/pts/4)', 'port 3', ..."""
    text = f"port {port}" if port is not None else "the library"
    if device:
        text += f" ({device})"
    if slave is not None:
        text = f"drive {slave} on {text}"
    return text


def error_for(code: int, function: str, port: Optional[int], slave: Optional[int],
              device: Optional[str] = None) -> ZetError:
    """The exception for a failed result code of a C function."""
    r = _as_result(code)
    what = _WHAT.get(r, "the call failed") if isinstance(r, Result) else "the call failed"
    name = r.c_name if isinstance(r, Result) else "unknown result"
    message = f"{where(port, slave, device)}: {what} ({function}: {name}, code {int(code)})"
    cls = _CLASSES.get(r, ZetError)
    return cls(message, code=code, function=function, port=port, slave=slave, device=device)
