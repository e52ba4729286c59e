"""Exceptions of the high level. Every failure of a drive call raises a
``ZetError`` subclass that carries the result code, the C function, the port and
the slave; ``str()`` gives one readable sentence.

    ZetError
    +-- PortError               the port did not open, is not open, or was closed (codes 1, 2)
    +-- NotAttachedError        the drive did not answer identification (code 3)
    +-- TransportError          the line failed (codes 5 to 11)
    |   +-- DisconnectedError   5 (and 9): the channel is closed or a read/write failed
    |   +-- NoResponseError     6: no complete reply within the reply budget
    |   +-- CorruptReplyError   7: the reply's CRC did not match
    |   +-- ReplyOverflowError  8: the reply was longer than the receive buffer
    |   +-- WrongReplyError     10: the line kept delivering replies from another
    |   |                       slave or for another function (a babbling line)
    |   +-- ShortReplyError     11: reserved by the library, never returned
    |   +-- ServerUnreachableError  zetmotion.remote: the server did not answer (no code)
    +-- CommandError            130: the drive refused (Modbus exception; on POSIX
    |                           ``exception_code`` holds its code), or the library
    |                           refused to send the request
    +-- DriveAlarmError         the drive is in alarm (no code: ``alarm`` holds the type)
    |   +-- RefusedInAlarmError servo_on refused in alarm (also a CommandError, code 130)
    +-- WaitTimeout             a wait ran out, the drive was stopped (no code)

``code`` is the library's result code wherever a C function gave one. It is
None exactly where no C function failed: ``DriveAlarmError`` (see ``alarm``),
``WaitTimeout``, ``PortError`` when a port did not open or a second ``Port``
wanted a number in use (``ZET_OpenPort`` and ``ZET_Connect`` answer yes or no,
not a code), and ``ServerUnreachableError``. ``RESULTS`` maps every result code
of ``include/zetmotion.h`` to its exception class and its words.
"""
from __future__ import annotations

from typing import Dict, NamedTuple, Optional, Type

from .lib import Result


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
    """The port did not open, is not open, or the handle's port was closed."""


class NotAttachedError(ZetError):
    """The drive is not attached: it did not answer the identification request."""


class TransportError(ZetError):
    """The line failed: no reply, a damaged reply, or a broken connection."""


class DisconnectedError(TransportError):
    """The channel is closed, or a read or write on it failed."""


class NoResponseError(TransportError, TimeoutError):
    """No complete reply within the reply budget."""


class CorruptReplyError(TransportError):
    """The reply's CRC did not match."""


class ReplyOverflowError(TransportError):
    """The reply was longer than the library's receive buffer."""


class WrongReplyError(TransportError):
    """The line kept delivering replies from another slave or for another function."""


class ShortReplyError(TransportError):
    """The reply was too short (a code the library reserves and never returns)."""


class ServerUnreachableError(TransportError, ConnectionError):
    """zetmotion.remote: the server did not answer (stopped, or not reachable)."""


class CommandError(ZetError):
    """The drive answered with a Modbus exception, or the library refused to send.
    ``exception_code`` is the drive's exception code (1 to 255, names in
    ``EXCEPTION_NAMES``) where the library tells it (on POSIX), else None: also
    when the library refused the request before sending it."""

    def __init__(self, message: str, code: Optional[int] = None, function: str = "",
                 port: Optional[int] = None, slave: Optional[int] = None,
                 device: Optional[str] = None, exception_code: Optional[int] = None):
        super().__init__(message, code=code, function=function, port=port, slave=slave,
                         device=device)
        self.exception_code = exception_code


class DriveAlarmError(ZetError):
    """The drive is in alarm (for example a motion refused with the servo off).
    ``alarm`` holds the alarm type; ``reset_alarm()`` clears it."""

    def __init__(self, message: str, alarm: int, **kw):
        super().__init__(message, **kw)
        self.alarm = alarm


class RefusedInAlarmError(DriveAlarmError, CommandError):
    """The drive refused a command (``servo_on``) because it is in alarm: both a
    ``DriveAlarmError`` (``alarm``) and the ``CommandError`` it replied with (code 130)."""


class WaitTimeout(ZetError, TimeoutError):
    """A wait for a motion ran out; the drive was stopped."""


class ResultRow(NamedTuple):
    error: Optional[Type[ZetError]]  # None for OK
    words: str                       # what it means, to follow "drive 1 on port 3: "


# Every result code of include/zetmotion.h: its exception and its words.
RESULTS: Dict[Result, ResultRow] = {
    Result.OK: ResultRow(None, "success"),
    Result.NO_PORT_OPEN: ResultRow(PortError, "no port is open"),
    Result.INVALID_PORT: ResultRow(PortError, "the port is not open"),
    Result.INVALID_SLAVE: ResultRow(
        NotAttachedError, "the drive is not attached (slave number above 30, or it did not "
                          "answer the identification request)"),
    Result.DISCONNECTED: ResultRow(
        DisconnectedError, "the connection failed (channel closed, or a read or write failed)"),
    Result.R_NORESPONSE: ResultRow(NoResponseError,
                                   "the drive did not answer within the reply budget"),
    Result.A_CORRUPTRECVDATA: ResultRow(CorruptReplyError, "the reply was damaged (CRC mismatch)"),
    Result.R_DATAOVERFLOW: ResultRow(ReplyOverflowError,
                                     "the reply was longer than the receive buffer"),
    Result.R_RECVFILEERROR: ResultRow(DisconnectedError, "reading the serial device failed"),
    Result.A_INCORRECTTARGET: ResultRow(
        WrongReplyError,
        "the line kept delivering replies from another slave or for another function"),
    Result.A_RECVNOTENOUGH: ResultRow(ShortReplyError, "the reply was too short"),
    Result.COMMAND_ERROR: ResultRow(
        CommandError, "the drive refused the request (Modbus exception), or the request was "
                      "not sent (invalid argument)"),
}

# The Modbus exception codes by name, for the messages of CommandError (a mirror of
# ZET_ExceptionName in zetmotion_text.h, checked against it by a test).
EXCEPTION_NAMES: Dict[int, str] = {
    0x01: "illegal function", 0x02: "illegal data address", 0x03: "illegal data value",
    0x04: "slave device failure", 0x05: "acknowledge", 0x06: "slave device busy",
    0x07: "negative acknowledge", 0x08: "memory parity error", 0x0A: "gateway path unavailable",
    0x0B: "gateway target device failed to respond",
}

ERROR_CLASSES: Dict[str, Type[ZetError]] = {
    c.__name__: c for c in (ZetError, PortError, NotAttachedError, TransportError,
                            DisconnectedError, NoResponseError, CorruptReplyError,
                            ReplyOverflowError, WrongReplyError, ShortReplyError,
                            ServerUnreachableError, CommandError, DriveAlarmError,
                            RefusedInAlarmError, WaitTimeout)}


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


def exception_words(exception_code: Optional[int]) -> str:
    """What a RETURN_COMMAND_ERROR was, when the library said which: 'the drive
    refused the request with Modbus exception 2 (illegal data address)', or
    for 0 'the library refused to send the request (invalid argument)'."""
    if exception_code is None:
        return RESULTS[Result.COMMAND_ERROR].words
    if exception_code == 0:
        return "the library refused to send the request (invalid argument)"
    name = EXCEPTION_NAMES.get(exception_code, "an exception code Modbus does not define")
    return f"the drive refused the request with Modbus exception {exception_code} ({name})"


def error_for(code: int, function: str, port: Optional[int], slave: Optional[int],
              device: Optional[str] = None, exception_code: Optional[int] = None) -> ZetError:
    """The exception for a failed result code of a C function. For code 130,
    ``exception_code`` is what ZET_GetLastExceptionCode answered right after the
    call (0: the library refused the request unsent), or None where it is unknown."""
    r = _as_result(code)
    row = RESULTS.get(r) if isinstance(r, Result) else None
    what = row.words if row else "unknown result code"
    name = r.c_name if isinstance(r, Result) else "RETURN_UNKNOWN"
    extra = {}
    if r == Result.COMMAND_ERROR:
        what = exception_words(exception_code)
        extra["exception_code"] = exception_code or None
    message = f"{where(port, slave, device)}: {what} ({function}: {name}, code {int(code)})"
    cls = (row.error if row else None) or ZetError
    return cls(message, code=code, function=function, port=port, slave=slave, device=device,
               **extra)
