"""What a device server says of itself when a network line fails: the first
bytes it sends unasked on a fresh connection. ser2net and many boxes that have
a client already answer "Port already in use" and close; a Telnet (RFC 2217)
server opens with negotiation (FF FB ...), which a ``tcp://`` line takes for a
damaged reply. Looked at only after the port is closed, so that the connection
looked at is not the library's own.
"""
from __future__ import annotations

import socket
import time
from typing import Optional, Tuple

IAC, SB, SE = 0xFF, 0xFA, 0xF0
TEXT_CAP = 80
TCP, RFC2217 = "tcp://", "rfc2217://"


def _opens_with_telnet(data: bytes) -> bool:
    return len(data) >= 2 and data[0] == IAC and SB <= data[1] < IAC


def _printable_text(data: bytes) -> str:
    """The printable text once Telnet commands are taken out, line ends and
    outer blanks dropped, cut to a line's length."""
    out = []
    i = 0
    while i < len(data):
        b = data[i]
        if b == IAC and i + 1 < len(data):
            c = data[i + 1]
            if c == IAC:
                i += 2
            elif c == SB:
                end = data.find(bytes((IAC, SE)), i + 2)
                i = len(data) if end < 0 else end + 2
            else:
                i += 3 if c >= 0xFB else 2  # WILL/WONT/DO/DONT carry an option byte
            continue
        if 0x20 <= b < 0x7F:
            out.append(chr(b))
        elif out and out[-1] != " ":
            out.append(" ")
        i += 1
    text = "".join(out).strip()
    return text[:TEXT_CAP] + "..." if len(text) > TEXT_CAP else text


def server_words(address: str, data: bytes, closed: bool) -> Optional[str]:
    """The words for what the server sent unasked (``closed``: it closed the
    connection after it), or None when it says nothing of note."""
    words = ""
    text = _printable_text(data)
    if closed and text:
        words = f'the device server is held by another client (it sent "{text}")'
    if _opens_with_telnet(data) and address.startswith(TCP):
        first = " ".join("%02X" % b for b in data[:6]) + (" ..." if len(data) > 6 else "")
        words += "; it speaks Telnet" if words else "the device server speaks Telnet"
        words += (f" (it began with {first}): for a Telnet COM-port-control server use "
                  f"{RFC2217}{address[len(TCP):]}, not {TCP}")
    return words or None


def split_address(address: str) -> Optional[Tuple[str, int]]:
    """(host, port) of tcp://HOST:PORT?... or rfc2217://HOST:PORT?...; None for
    any other address."""
    for scheme in (TCP, RFC2217):
        if address.startswith(scheme):
            rest = address[len(scheme):].split("?", 1)[0]
            host, sep, port = rest.rpartition(":")
            if host.startswith("[") and host.endswith("]"):
                host = host[1:-1]
            if sep and host and port.isdigit():
                return host, int(port)
    return None


def probe(address: str, quiet: float = 0.3, bound: float = 1.0) -> Optional[str]:
    """Connects, sends nothing, takes what arrives until the server closes, has
    been quiet for ``quiet`` seconds or ``bound`` seconds passed, and returns
    ``server_words`` of it; None for another address or when no connection is
    made."""
    where = split_address(address)
    if where is None:
        return None
    try:
        conn = socket.create_connection(where, timeout=bound)
    except OSError:
        return None
    data, closed = b"", False
    end = time.monotonic() + bound
    with conn:
        while len(data) < 512:
            left = end - time.monotonic()
            if left <= 0:
                break
            conn.settimeout(min(quiet, left))
            try:
                chunk = conn.recv(256)
            except socket.timeout:
                break
            except OSError:
                closed = True
                break
            if not chunk:
                closed = True
                break
            data += chunk
    return server_words(address, data, closed)
