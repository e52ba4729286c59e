"""JSON replies of the API, and the one shape of its errors.

An error is {"error": {"status": 400, "message": "..."}}; when a drive call
failed it also carries "code" (the library's result code), "name" (RETURN_...),
"function", "port" and "slave", and for a drive's exception reply "exception_code"
(the drive's Modbus exception code, where the library tells it: on POSIX).
"""

from __future__ import annotations

from typing import Any

from aiohttp import web


class ApiError(Exception):
    """A request refused before anything was sent to the line (status 4xx)."""

    def __init__(self, status: int, message: str) -> None:
        super().__init__(message)
        self.status = status
        self.message = message


def error_response(status: int, message: str, **details: Any) -> web.Response:
    body = {"status": status, "message": message}
    body.update({k: v for k, v in details.items() if v is not None})
    return web.json_response({"error": body}, status=status)


def drive_error(error: Exception) -> dict:
    """The error body of a failed drive call: 502, since the drive (the server's upstream)
    failed; what the error tells of it (absent fields left out). Every face says it so."""
    code = getattr(error, "code", None)
    details = {"code": None if code is None else int(code),
               "name": getattr(code, "c_name", None),   # RETURN_R_NORESPONSE ...
               "function": getattr(error, "function", None), "port": getattr(error, "port", None),
               "slave": getattr(error, "slave", None),
               "exception_code": getattr(error, "exception_code", None)}
    return {"status": 502, "message": str(error),
            **{k: v for k, v in details.items() if v is not None}}


def drive_error_response(error: Exception) -> web.Response:
    return web.json_response({"error": drive_error(error)}, status=502)
