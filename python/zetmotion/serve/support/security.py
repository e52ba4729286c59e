"""Who may talk to the server: the access token, and the Host and Origin checks.

A web page that moves motors must not be reachable by another web site open in
the same browser. So every API request carries the token in the header
"Authorization: Bearer <token>" (scripts, and the page, which keeps it in its
tab's session storage: only pages of this server's own origin read it, where a
cookie would go to every server on the host, whatever its port), the WebSocket
a short-lived ticket the page asked for with the token; the Host header must
name this server (no DNS rebinding), and a request that says where it comes from
(Origin, Sec-Fetch-Site) must come from this server's own pages. The page's own
files need no token: they hold none, and the page says when it has none.
"""

from __future__ import annotations

import hmac
import ipaddress
import secrets
import socket
import time
from typing import Awaitable, Callable

from aiohttp import web

from .replies import error_response

LOGIN_PATH = "/login"
TICKET_PATH = "/api/v1/live/ticket"
LIVE_PATH = "/api/v1/live"
TICKET_S = 10.0        # a WebSocket ticket is used once, within this time
TICKETS_KEPT = 1000
MAX_PATH = 2048
# The page loads only its own files; the WebSocket and the keep-alive timer's worker
# (a blob) are its own too; no other site may frame it.
CSP = ("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
       "img-src 'self' data: blob:; connect-src 'self'; worker-src blob:; object-src 'none'; "
       "base-uri 'none'; form-action 'self'; frame-ancestors 'none'")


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


def bearer_of(request: web.Request) -> str | None:
    """The token of "Authorization: Bearer <token>" (the scheme in any case), or None."""
    scheme, _, value = request.headers.get("Authorization", "").strip().partition(" ")
    return value.strip() if scheme.lower() == "bearer" else None


def is_page_file(request: web.Request) -> bool:
    return request.method in ("GET", "HEAD") and not request.path.startswith(("/api/", "/metrics"))


class Tickets:
    """Short-lived, single-use admissions of the WebSocket (a browser cannot give it a header)."""

    def __init__(self) -> None:
        self._open: dict[str, float] = {}

    def issue(self) -> str:
        now = time.monotonic()
        if len(self._open) >= TICKETS_KEPT:
            self._open = {t: end for t, end in self._open.items() if end > now}
            while len(self._open) >= TICKETS_KEPT:   # the oldest go first
                del self._open[next(iter(self._open))]
        ticket = secrets.token_urlsafe(24)
        self._open[ticket] = now + TICKET_S
        return ticket

    def take(self, ticket: str | None) -> bool:
        end = self._open.pop(ticket, None) if ticket else None
        return end is not None and end > time.monotonic()


def _same(a: str | None, b: str) -> bool:
    # Header bytes that are not UTF-8 arrive as surrogates: compared as they came, never equal.
    return a is not None and hmac.compare_digest(a.encode("utf-8", "surrogateescape"), b.encode())


def guard(token: str, hosts: set[str]) -> Callable:
    """The middleware that refuses what does not pass the checks, before any handler.

    hosts is read at each request, so a server bound to a port chosen by the
    system can fill it in once it knows the port.
    """
    tickets = Tickets()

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
        if is_page_file(request):
            return await handler(request)
        if request.path == LIVE_PATH and "ticket" in request.query and bearer_of(request) is None:
            if not tickets.take(request.query["ticket"]):
                return error_response(401, "the WebSocket's ticket is unknown, used or expired: "
                                           "ask for a new one")
            return await handler(request)
        if not _same(bearer_of(request), token):
            return error_response(401, "the access token is missing or wrong: open the link "
                                       "the server printed, or send 'Authorization: Bearer <token>'")
        if request.path == TICKET_PATH and request.method == "POST":
            return web.json_response({"ticket": tickets.issue(), "expires_in": TICKET_S},
                                     headers={"Cache-Control": "no-store"})
        return await handler(request)

    return check


async def login(request: web.Request, token: str) -> web.StreamResponse:
    """The printed link: sends the browser on to the page with the token in the address's
    fragment, which no request carries; the page keeps it and takes it out of the address."""
    given = request.query.get("token")
    if not _same(given, token):
        return error_response(401, "the access token is missing or wrong")
    return web.Response(status=302, headers={"Location": f"/#token={token}",
                                             "Cache-Control": "no-store",
                                             "Referrer-Policy": "no-referrer"})
