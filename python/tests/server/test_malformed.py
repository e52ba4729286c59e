"""Malformed requests get a 4xx (a WebSocket a close frame with its reason), never a 500,
and nothing reaches the line: named cases, then a sweep of bad inputs over every route."""

from __future__ import annotations

import asyncio
import itertools
import json
import random

import pytest

D1 = "/api/v1/drives/{port}/1"


async def raw(server, head: bytes, body: bytes = b"") -> tuple[int, bytes]:
    """One request as bytes (so headers and bodies can be anything); (status, reply body)."""
    reader, writer = await asyncio.open_connection("127.0.0.1", server.client.port)
    try:
        writer.write(head + b"Connection: close\r\n"
                     + f"Content-Length: {len(body)}\r\n\r\n".encode() + body)
        await writer.drain()
        reply = await asyncio.wait_for(reader.read(), 20)
    finally:
        writer.close()
    status = int(reply.split(b" ", 2)[1])
    return status, reply.partition(b"\r\n\r\n")[2]


def request(server, method: str, path: str, *, body: bytes = b"", auth: bytes | None = None,
            kind: bytes | None = b"application/json") -> tuple[int, bytes]:
    auth = auth if auth is not None else f"Bearer {server.token}".encode()
    head = (f"{method} {path.format(port=server.port)} HTTP/1.1\r\nHost: {server.host}\r\n"
            .encode() + b"Authorization: " + auth + b"\r\n")
    if kind is not None:
        head += b"Content-Type: " + kind + b"\r\n"
    return server.run(raw(server, head, body))


DEEP = b"[" * 100000 + b"]" * 100000
HUGE = b'{"value": ' + b"7" * 5000 + b"}"

# (what, method, path, body, Authorization, Content-Type, status, words in the reply)
CASES = [
    ("body not valid in its charset", "PUT", D1 + "/parameters/7", b'{"value": "\xff\xfe"}', None,
     b"application/json; charset=utf-8", 400, b"not valid utf-8"),
    ("unknown charset", "PUT", D1 + "/parameters/7", b'{"value": 1}', None,
     b"application/json; charset=klingon", 415, b"unknown charset"),
    ("Authorization not UTF-8", "GET", D1, b"", b"Bearer \xff\xfe\xfa", None, 401, b"token"),
    ("deeply nested JSON", "POST", D1 + "/move", DEEP, None, b"application/json", 400,
     b"nested too deeply"),
    ("an integer of 5000 digits", "PUT", D1 + "/parameters/7", HUGE, None, b"application/json",
     400, b"out of range"),
    ("a long path outside the API", "GET", "/" + "a" * 5000, b"", None, None, 414, b"longer"),
    ("a file name longer than any file's", "GET", "/" + "a" * 300, b"", None, None, 404,
     b"no such file"),
    ("a file name longer than any file's in a folder", "GET", "/js/" + "b" * 300 + ".js", b"",
     None, None, 404, b"no such file"),
    ("a position table item past the last", "GET", D1 + "/table?first=1735", b"", None, None, 400,
     b"out of range 0 to 1734"),
    ("a position table item past the last to set", "PUT", D1 + "/table/1735", b'{"dw0": 1}', None,
     b"application/json", 400, b"out of range 0 to 1734"),
    ("a position table item past the last to run", "POST", D1 + "/table/65535/run", b"{}", None,
     b"application/json", 400, b"out of range 0 to 1734"),
    ("a direction that is true", "POST", D1 + "/move",
     b'{"kind": "limit", "velocity": 10, "direction": true}', None, b"application/json", 400,
     b"direction"),
    ("a direction of 1.0", "POST", D1 + "/move",
     b'{"kind": "vel", "velocity": 10, "direction": 1.0}', None, b"application/json", 400,
     b"direction"),
    ("a 32-bit register past the register space", "GET", D1 + "/registers/65535?size=32", b"",
     None, None, 400, b"65534"),
    ("a text/plain body", "POST", D1 + "/servo", b'{"on": true}', None, b"text/plain", 415,
     b"application/json"),
    ("a slave number in Arabic-Indic digits", "POST", "/api/v1/drives/{port}/%D9%A1/stop", b"",
     None, None, 404, b"not attached"),
    ("a port number in Arabic-Indic digits", "GET", "/api/v1/drives/%D9%A1/1", b"", None, None,
     404, b"not served"),
    ("a parameter number in full-width digits", "GET", D1 + "/parameters/%EF%BC%97", b"", None,
     None, 400, b"whole number"),
    ("a missing position is not 0", "POST", D1 + "/move",
     b'{"kind": "abs", "velocity": 1000}', None, b"application/json", 400, b"position is missing"),
    ("a blank position", "POST", D1 + "/move", b'{"kind": "abs", "position": "", "velocity": 9}',
     None, b"application/json", 400, b"position is blank"),
    ("a null parameter value", "PUT", D1 + "/parameters/7", b'{"value": null}', None,
     b"application/json", 400, b"value is missing"),
    ("a velocity of 0", "POST", D1 + "/move", b'{"kind": "vel", "velocity": 0, "direction": "+"}',
     None, b"application/json", 400, b"velocity"),
]


@pytest.mark.parametrize("what, method, path, body, auth, kind, status, words", CASES,
                         ids=[c[0] for c in CASES])
def test_malformed_request(server, what, method, path, body, auth, kind, status, words):
    before = server.log.quiet_count()
    got, reply = request(server, method, path, body=body, auth=auth, kind=kind)
    assert got == status, reply[:300]
    assert words in reply
    assert server.log.quiet_count() == before, "a malformed request reached the line"


def test_websocket_deep_json_gets_a_close_frame_with_its_reason(server):
    async def go():
        async with server.client.ws_connect("/api/v1/live", headers=server.headers()) as ws:
            await ws.send_str("[" * 20000 + "]" * 20000)
            while True:
                message = await asyncio.wait_for(ws.receive(), 5)
                if message.type.name in ("CLOSE", "CLOSED", "CLOSING"):
                    return ws.close_code, message.extra

    code, reason = server.run(go())
    assert code == 1007 and "nested too deeply" in reason


# ---------------------------------------------------------------- the sweep
ROUTES = [("POST", D1 + "/servo"), ("POST", D1 + "/move"), ("POST", D1 + "/push"),
          ("POST", D1 + "/trigger"), ("POST", D1 + "/home"), ("POST", D1 + "/alarm-reset"),
          ("PUT", D1 + "/parameters/7"), ("PUT", D1 + "/io/outputs/1"),
          ("PUT", D1 + "/io/maps/input/1"), ("PUT", D1 + "/table/1"),
          ("POST", D1 + "/table/1/run"), ("POST", D1 + "/parameters/save"),
          ("POST", D1 + "/trace"), ("POST", "/api/v1/stop"), ("POST", "/api/v1/emergency-stop"),
          ("POST", "/api/v1/ports/{port}/scan")]
BAD_BODIES = [
    (b"{", b"application/json"), (b"[1, 2]", b"application/json"), (b'"text"', b"application/json"),
    (DEEP, b"application/json"), (HUGE, b"application/json"),
    (b'{"a": 1}', b"application/json; charset=x-unknown"),
    (b'{"on": "\xc3\x28"}', b"application/json; charset=utf-8"),
    (b'{"kind": "abs"}', b"text/plain"), (b"\x00\x01\x02", b"application/octet-stream"),
]
# Well-formed JSON with values that do not fit, for the routes that read them.
VALUE_ROUTES = [("POST", D1 + "/move"), ("PUT", D1 + "/parameters/7"), ("POST", D1 + "/servo"),
                ("PUT", D1 + "/io/outputs/1"), ("POST", D1 + "/push")]
BAD_VALUES = [
    (b'{"kind": "abs", "position": 1e400, "velocity": 1, "value": 1e400, "on": 1e400}',
     b"application/json"),
    (b'{"kind": "abs", "position": NaN, "velocity": 1, "value": NaN, "on": NaN}',
     b"application/json"),
    (b'{"kind": "vel", "velocity": "\xd9\xa1", "direction": "+", "value": "\xd9\xa1", '
     b'"on": "1"}', b"application/json"),
    (b'{"kind": "inc", "position": "", "velocity": "", "value": "", "on": ""}',
     b"application/json"),
    (b'{"kind": "abs", "position": ' + b"9" * 400 + b', "velocity": 1, "value": -' + b"9" * 400
     + b"}", b"application/json"),
]
BAD_PATHS = ["/api/v1/drives/{port}/%D9%A1", "/api/v1/drives/%00/1", "/api/v1/drives/{port}/-1",
             "/api/v1/drives/{port}/1/parameters/1e3", "/api/v1/drives/{port}/1/registers/%20",
             "/api/v1/drives/{port}/1/table?first=%D9%A1", "/api/v1/drives/{port}/1/io/maps?count=",
             "/api/v1/ports/%FF/log", "/api/v1/live?rate=nan", "/api/v1/live?rate=1e309",
             "/" + "%2e%2e/" * 50 + "etc/passwd", "/static/" + "x" * 3000]


def test_sweep_of_malformed_requests_gets_no_500_and_sends_nothing(server):
    before = server.log.quiet_count()
    seen: dict[int, int] = {}
    cases = [(m, p, b, k) for (m, p), (b, k) in itertools.product(ROUTES, BAD_BODIES)]
    cases += [(m, p, b, k) for (m, p), (b, k) in itertools.product(VALUE_ROUTES, BAD_VALUES)]
    cases += [("GET", p, b"", None) for p in BAD_PATHS]
    for method, path, body, kind in cases:
        got, reply = request(server, method, path, body=body, kind=kind)
        seen[got] = seen.get(got, 0) + 1
        assert 400 <= got < 500, (method, path, body[:60], kind, got, reply[:300])
        if reply.startswith(b"{"):
            assert json.loads(reply)["error"]["status"] == got
    print(f"\n{len(cases)} malformed requests: replies {dict(sorted(seen.items()))}")
    assert server.log.quiet_count() == before, "a malformed request reached the line"


def test_random_requests_get_no_500(server):
    """Seeded random requests over every route: junk in paths, queries, headers and bodies."""
    rng = random.Random(14)
    app_routes = [(r.method, r.resource.canonical) for r in server.client.server.app.router.routes()
                  if r.resource is not None and r.method in ("GET", "POST", "PUT")]
    junk = ["", "-1", "%D9%A1", "%FF", "1e9", "0x", "99999999999999999999999", "%00", "a" * 300,
            "..", "%2e%2e", "1.5", " 1", "\u0661"]
    seen: dict[int, int] = {}
    for _ in range(2000):
        method, template = rng.choice(app_routes)
        path = template.replace("{port}", str(server.port))
        for name in ("slave", "number", "index", "kind", "entry", "item", "register", "port"):
            path = path.replace("{%s}" % name, rng.choice(["1", "2", *junk]).replace(" ", "%20"))
        if rng.random() < 0.5:
            path += "?" + "&".join(f"{rng.choice(['first', 'count', 'rate', 'lines', 'size', 'x'])}"
                                   f"={rng.choice(junk)}" for _ in range(rng.randint(1, 3)))
        body = rng.choice([b"", b"{", DEEP[:3000] + DEEP[-3000:], HUGE, bytes(rng.randbytes(40)),
                           json.dumps({rng.choice(["value", "on", "kind", "velocity", "confirm"]):
                                       rng.choice([None, "", "x", -1, 2**40, [], {}, True])})
                           .encode()])
        kind = rng.choice([b"application/json", b"text/plain", b"application/json; charset=zz",
                           b"text/csv", None])
        auth = rng.choice([None, None, None, b"Bearer \xff", b"Basic x", b"Bearer " + b"a" * 500])
        if method == "GET" and path.startswith("/api/v1/live"):
            continue   # the WebSocket's handshake is tested on its own
        got, reply = request(server, method, path, body=body, auth=auth, kind=kind)
        seen[got] = seen.get(got, 0) + 1
        assert got < 500 or b"code" in reply, (method, path, body[:60], kind, auth, reply[:300])
    print(f"\nrandom requests: replies {dict(sorted(seen.items()))}")
