"""Reading what a request asks for; anything that does not fit is a 400 before any traffic."""

from __future__ import annotations

import json
import re
from typing import Any

from aiohttp import web

from ... import checks
from .replies import ApiError

# The C types' bounds are the package's (checks.py), here for the faces' own fields.
INT32, UINT32, UINT16, BYTE = checks.INT32, checks.UINT32, checks.UINT16, checks.UINT8


async def body_text(request: web.Request, kinds: tuple[str, ...]) -> str:
    """The body as text, if it is of one of the media types and decodes in its charset."""
    raw = await request.read()
    if not raw.strip():
        return ""
    if request.content_type not in kinds:
        raise ApiError(415, f"the body must be {' or '.join(kinds)} "
                            f"(Content-Type was {request.content_type or 'missing'})")
    charset = request.charset or "utf-8"
    try:
        return raw.decode(charset)
    except LookupError:
        raise ApiError(415, f"unknown charset {charset[:40]!r}") from None
    except UnicodeDecodeError as error:
        raise ApiError(400, f"the body is not valid {charset}: byte {error.start}") from None


def parse_json(text: str) -> Any:
    """JSON text, with what the parser refuses or cannot hold (depth, huge numbers) as a 400."""
    try:
        return json.loads(text)
    except json.JSONDecodeError as error:
        raise ApiError(400, f"the body is not valid JSON: {error.msg} at line {error.lineno} "
                            f"column {error.colno}") from None
    except RecursionError:
        raise ApiError(400, "the JSON is nested too deeply") from None
    except ValueError as error:   # an integer of thousands of digits
        raise ApiError(400, f"the JSON holds a value out of range: {str(error)[:80]}") from None


async def json_body(request: web.Request) -> dict:
    text = await body_text(request, ("application/json",))
    if not text.strip():
        return {}
    body = parse_json(text)
    if not isinstance(body, dict):
        raise ApiError(400, "the body must be a JSON object")
    return body


# A number as text: ASCII digits only (int() would take "\u0661" as 1), at most 20 of them.
NUMBER_TEXT = re.compile(r"[+-]?(?:0[xX][0-9a-fA-F]{1,16}|[0-9]{1,20})")
ID_TEXT = re.compile(r"[0-9]{1,9}")


def whole(value: Any) -> int:
    """A port or slave number from a path or a message: plain ASCII digits; ValueError else."""
    if isinstance(value, int) and not isinstance(value, bool):
        return value
    if isinstance(value, str) and ID_TEXT.fullmatch(value):
        return int(value)
    raise ValueError(f"{value!r} is not a number")


def number(value: Any, name: str, bounds: tuple[int, int]) -> int:
    """An integer within bounds; JSON true/false, 1.5 and "" are refused, "0x10" is accepted."""
    if isinstance(value, str):
        text = value.strip()
        if not text:
            raise ApiError(400, f"{name} is blank: give a whole number")
        if not NUMBER_TEXT.fullmatch(text):
            raise ApiError(400, f"{name}: {value[:40]!r} is not a whole number")
        value = int(text, 0)
    if value is None:
        raise ApiError(400, f"{name} is missing: give a whole number")
    if isinstance(value, bool) or not isinstance(value, int):
        raise ApiError(400, f"{name}: {str(value)[:40]!r} is not a whole number")
    low, high = bounds
    if not low <= value <= high:
        raise ApiError(400, f"{name}: {value} is out of range {low} to {high}")
    return value


def field(body: dict, name: str, bounds: tuple[int, int], default: Any = None) -> int:
    if name not in body:
        if default is None:
            raise ApiError(400, f"{name} is missing")
        return default
    return number(body[name], name, bounds)


def flag(body: dict, name: str) -> bool:
    value = body.get(name)
    if not isinstance(value, bool):
        raise ApiError(400, f"{name} must be true or false")
    return value


def direction(body: dict) -> int:
    """+1/"+" is the positive direction (sent as 1), -1/"-" the negative one (0)."""
    value = body.get("direction")
    if isinstance(value, (bool, float)):   # true == 1 and 1.0 == 1 in Python: neither is a direction
        raise ApiError(400, "direction must be \"+\" or \"-\" (or 1, -1)")
    if value in (1, "+", "pos", "positive"):
        return 1
    if value in (-1, 0, "-", "neg", "negative"):
        return 0
    raise ApiError(400, "direction must be \"+\" or \"-\"")


def query_number(request: web.Request, name: str, bounds: tuple[int, int], default: int) -> int:
    if name not in request.query:
        return default
    return number(request.query[name], name, bounds)
