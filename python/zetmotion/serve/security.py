"""Who may talk to the server: the access token, and the Host and Origin checks.

A web page that moves motors must not be reachable by another web site open in
the same browser. So every request carries the token (the header
"Authorization: Bearer <token>" for scripts, or the cookie that the printed
start-up link sets for the browser), the Host header must name this server (no
DNS rebinding), and a request that says where it comes from (Origin,
Sec-Fetch-Site) must come from this server's own pages.
"""

from __future__ import annotations

import hmac
import ipaddress
import secrets
import socket
from typing import Awaitable, Callable

from aiohttp import web

from .replies import error_response

COOKIE = "zetmotion_token"   # + "_<port>": each server on a host has its own cookie
LOGIN_PATH = "/login"
MAX_PATH = 2048
# The page loads only its own files; the WebSocket and the keep-alive timer's worker
# (a blob) are its own too; no other site may frame it.
CSP = ("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
       "img-src 'self' data: blob:; connect-src 'self'; worker-src blob:; object-src 'none'; "
       "base-uri 'none'; form-action 'self'; frame-ancestors 'none'")


def cookie_name(request: web.Request) -> str:
    """The cookie of the server that took this request: its listening port in the name, so
    logging into a second server on the same host does not replace the first one's."""
    sockname = request.transport.get_extra_info("sockname") if request.transport else None
    port = sockname[1] if sockname else (request.url.port or 0)
    return f"{COOKIE}_{port}"


def new_token() -> str:
    return secrets.token_urlsafe(24)


def is_loopback(host: str) -> bool:
    if host == "localhost":
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


def allowed_hosts(listen_host: str, port: int) -> set[str]:
    """The Host header values that name this server.

    Loopback names always; the listen address; for a wildcard listen (0.0.0.0, ::)
    also this machine's name and addresses, which others use to reach it.
    """
    names = {listen_host, "127.0.0.1", "localhost", "[::1]"}
    if listen_host in ("0.0.0.0", "::"):
        names.discard(listen_host)
        names |= own_names()
    hosts = set()
    for name in names:
        if ":" in name and not name.startswith("["):
            name = f"[{name}]"
        hosts.add(f"{name}:{port}")
        if port == 80:
            hosts.add(name)
    return hosts


def own_names() -> set[str]:
    name = socket.gethostname()
    names = {name, socket.getfqdn()}
    try:
        names |= {info[4][0] for info in socket.getaddrinfo(name, None)}
    except OSError:
        pass
    return names


def _token_of(request: web.Request) -> str | None:
    header = request.headers.get("Authorization", "")
    if header.startswith("Bearer "):
        return header[len("Bearer "):].strip()
    return request.cookies.get(cookie_name(request))


def _same(a: str | None, b: str) -> bool:
    # Header bytes that are not UTF-8 arrive as surrogates: compared as they came, never equal.
    return a is not None and hmac.compare_digest(a.encode("utf-8", "surrogateescape"), b.encode())


def guard(token: str, hosts: set[str]) -> Callable:
    """The middleware that refuses what does not pass the checks, before any handler.

    hosts is read at each request, so a server bound to a port chosen by the
    system can fill it in once it knows the port.
    """

    @web.middleware
    async def check(request: web.Request,
                    handler: Callable[[web.Request], Awaitable[web.StreamResponse]]):
        response = await checked(request, handler)
        if not response.prepared:   # a WebSocket has sent its headers already
            response.headers.setdefault("Content-Security-Policy", CSP)
            response.headers.setdefault("X-Content-Type-Options", "nosniff")
        return response

    async def checked(request: web.Request,
                      handler: Callable[[web.Request], Awaitable[web.StreamResponse]]):
        if len(request.raw_path) > MAX_PATH:
            return error_response(414, f"the path is longer than {MAX_PATH} characters")
        if request.headers.get("Host") not in hosts:
            return error_response(403, "the Host header does not name this server")
        origin = request.headers.get("Origin")
        if origin is not None and origin.removeprefix("http://") not in hosts:
            return error_response(403, "requests from other web sites are refused")
        # Another port of this host is "same-site" but not this server: only our own
        # pages ("same-origin") and an address typed or opened as a link ("none") pass.
        if request.headers.get("Sec-Fetch-Site", "same-origin") not in ("same-origin", "none"):
            return error_response(403, "requests from other web sites are refused")
        if request.path == LOGIN_PATH:
            return await login(request, token)
        if not _same(_token_of(request), token):
            return error_response(401, "the access token is missing or wrong: open the link "
                                       "the server printed, or send 'Authorization: Bearer <token>'")
        if (origin is None and request.method not in ("GET", "HEAD")
                and not request.headers.get("Authorization")):
            # A browser names the origin of every command it sends; one with the cookie
            # and no Origin did not come from the dashboard.
            return error_response(403, "a command carrying the cookie must say its Origin")
        return await handler(request)

    return check


async def login(request: web.Request, token: str) -> web.StreamResponse:
    """The printed link: sets the cookie and sends the browser on without the token in its address."""
    if not _same(request.query.get("token"), token):
        return error_response(401, "the access token is missing or wrong")
    response = web.Response(status=302, headers={"Location": "/", "Cache-Control": "no-store"})
    response.set_cookie(cookie_name(request), token, httponly=True, samesite="Strict", path="/")
    return response
