"""Reading what a request asks for; anything that does not fit is a 400 before any traffic."""

from __future__ import annotations

import json
from typing import Any

from aiohttp import web

from .replies import ApiError

INT32 = (-2**31, 2**31 - 1)
UINT32 = (0, 2**32 - 1)
UINT16 = (0, 2**16 - 1)
BYTE = (0, 255)


async def json_body(request: web.Request) -> dict:
    text = await request.text()
    if not text.strip():
        return {}
    try:
        body = json.loads(text)
    except json.JSONDecodeError as error:
        raise ApiError(400, f"the body is not valid JSON: {error.msg} at line {error.lineno} "
                            f"column {error.colno}") from None
    if not isinstance(body, dict):
        raise ApiError(400, "the body must be a JSON object")
    return body


def number(value: Any, name: str, bounds: tuple[int, int]) -> int:
    """An integer within bounds; JSON true/false and 1.5 are refused, "0x10" is accepted."""
    if isinstance(value, str):
        try:
            value = int(value.strip(), 0)
        except ValueError:
            raise ApiError(400, f"{name}: {value!r} is not a whole number") from None
    if isinstance(value, bool) or not isinstance(value, int):
        raise ApiError(400, f"{name}: {value!r} is not a whole number")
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
    if value in (1, "+", "pos", "positive"):
        return 1
    if value in (-1, 0, "-", "neg", "negative"):
        return 0
    raise ApiError(400, "direction must be \"+\" or \"-\"")


def query_number(request: web.Request, name: str, bounds: tuple[int, int], default: int) -> int:
    if name not in request.query:
        return default
    return number(request.query[name], name, bounds)
