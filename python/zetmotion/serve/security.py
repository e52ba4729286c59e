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

COOKIE = "zetmotion_token"
LOGIN_PATH = "/login"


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
    return request.cookies.get(COOKIE)


def _same(a: str | None, b: str) -> bool:
    return a is not None and hmac.compare_digest(a.encode(), b.encode())


def guard(token: str, hosts: set[str]) -> Callable:
    """The middleware that refuses what does not pass the checks, before any handler.

    hosts is read at each request, so a server bound to a port chosen by the
    system can fill it in once it knows the port.
    """

    @web.middleware
    async def check(request: web.Request,
                    handler: Callable[[web.Request], Awaitable[web.StreamResponse]]):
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
    response = web.Response(status=302, headers={"Location": "/"})
    response.set_cookie(COOKIE, token, httponly=True, samesite="Strict", path="/")
    return response
