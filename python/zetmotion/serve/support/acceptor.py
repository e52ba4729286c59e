"""The accept loop of a listening socket, for the server and its gateway.

A connection there is no room for is closed as it is accepted, before a transport,
a protocol or a task is spent on it: a client that opens its connections again as
fast as they are closed then costs the event loop an accept and a close each, and
does not crowd out the others.

When the process's files run out, accept() fails (EMFILE): the loop gives up a
spare file it keeps for this (the server's listener does, the gateway's not), takes
the next waiting connection with it (a stop among them still gets in; the others are
closed), and takes the spare back. Without the spare it stops listening for PAUSE_S
and tries again: it neither spins nor ends.
"""

from __future__ import annotations

import asyncio
import collections
import errno
import os
import socket
import sys
from typing import Callable

BATCH = 128       # connections taken in one turn of the event loop
HELD = 128        # refused connections held before they are closed ...
HOLD_S = 1.0      # ... for this long: a client that reconnects at once is slowed to this pace
PAUSE_S = 0.05    # without files: the time before accept() is tried again (and the spare taken)
NO_SPARE_PAUSE_S = 1.0   # the same for a listener without a spare: the other gets freed files first
OUT_OF_FILES = (errno.EMFILE, errno.ENFILE, errno.ENOBUFS, errno.ENOMEM)
GONE = (errno.ECONNABORTED, errno.EPROTO, errno.EPERM)   # a client gone before it was taken


def listening_socket(host: str, port: int) -> socket.socket:
    """A TCP socket bound to host:port (its first address), listening."""
    family, kind, proto, _, address = socket.getaddrinfo(
        host or None, port, type=socket.SOCK_STREAM, flags=socket.AI_PASSIVE)[0]
    sock = socket.socket(family, kind, proto)
    try:
        if os.name != "nt":   # on Windows it would let another program take the port too
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind(address)
        sock.listen(BATCH)
    except OSError:
        sock.close()
        raise
    return sock


class Acceptor:
    """Accepts sock's connections for factory(address)'s protocols; room(conn, address) says
    whether one is taken (when not, it has answered it if it wanted to; the acceptor
    closes it). Looks like an asyncio.Server to aiohttp (sockets, close, wait_closed)."""

    def __init__(self, sock: socket.socket, factory: Callable[[str | None], asyncio.Protocol],
                 room: Callable[[socket.socket, str], bool],
                 unused: Callable[[str], None] = lambda address: None,
                 spare: bool = True, held: int = HELD) -> None:
        """unused(address): a connection room() took never got its protocol. spare: keep
        a spare file for when the files run out (the listener that serves stops)."""
        self.sock, self.factory, self.room, self.unused = sock, factory, room, unused
        self.keeps_spare, self.holds = spare, held
        self.pause_s = PAUSE_S if spare else NO_SPARE_PAUSE_S
        self.sockets = [sock]
        self.out_of_files = 0     # times accept() found no file
        self._loop: asyncio.AbstractEventLoop | None = None
        self._server: asyncio.AbstractServer | None = None   # where there is no add_reader
        self._spare: int | None = None
        self._paused: asyncio.TimerHandle | None = None
        self._closed = False
        self._held: collections.deque = collections.deque()   # (closing time, connection)
        self._releasing: asyncio.TimerHandle | None = None
        self._retaking: asyncio.TimerHandle | None = None

    async def start(self) -> None:
        self._loop = asyncio.get_running_loop()
        self.sock.setblocking(False)
        try:
            self._loop.add_reader(self.sock.fileno(), self._ready)
        except NotImplementedError:   # Windows' proactor loop: asyncio's own accept loop
            # There room() is the protocol's to ask: its address is None.
            self._server = await self._loop.create_server(
                lambda: self.factory(None), sock=self.sock, backlog=BATCH)
            return
        self._take_spare()

    def close(self) -> None:
        if self._closed:
            return
        self._closed = True
        if self._server is not None:
            self._server.close()
            return
        if self._paused is not None:
            self._paused.cancel()
        if self._loop is not None:
            self._loop.remove_reader(self.sock.fileno())
        if self._spare is not None:
            os.close(self._spare)
            self._spare = None
        for timer in (self._releasing, self._retaking):
            if timer is not None:
                timer.cancel()
        while self._held:
            self._held.popleft()[1].close()
        self.sock.close()

    async def wait_closed(self) -> None:
        if self._server is not None:
            await self._server.wait_closed()

    def _take_spare(self) -> None:
        """Takes the spare file back, or tries again every PAUSE_S until a file is free."""
        if self._retaking is not None:
            self._retaking.cancel()
            self._retaking = None
        if self._spare is not None or not self.keeps_spare or self._closed:
            return
        try:
            self._spare = os.open(os.devnull, os.O_RDONLY)
        except OSError:
            self._retaking = self._loop.call_later(PAUSE_S, self._take_spare)

    def _ready(self) -> None:
        for _ in range(BATCH):
            try:
                conn, peer = self.sock.accept()
            except (BlockingIOError, InterruptedError):
                return
            except OSError as error:
                if error.errno in GONE:
                    continue
                if error.errno not in OUT_OF_FILES:
                    print(f"zetmotion serve: accept: {error}", file=sys.stderr, flush=True)
                    self._pause()
                    return
                self.out_of_files += 1
                if self._spare is None:
                    self._pause()
                    return
                os.close(self._spare)   # its file takes the next waiting connection
                self._spare = None
                try:
                    conn, peer = self.sock.accept()
                except OSError:
                    self._take_spare()
                    self._pause()
                    return
                self._take(conn, peer)
                self._take_spare()
                continue
            self._take(conn, peer)

    def _take(self, conn: socket.socket, peer) -> None:
        address = str(peer[0]) if isinstance(peer, tuple) and peer else "?"
        try:
            taken = self.room(conn, address)
        except Exception:
            taken = False
        if not taken:
            self._refuse(conn)
            return
        conn.setblocking(False)
        self._loop.create_task(self._connect(conn, address))

    async def _connect(self, conn: socket.socket, address: str) -> None:
        try:
            await self._loop.connect_accepted_socket(lambda: self.factory(address), conn)
        except OSError:
            conn.close()
            self.unused(address)

    def _refuse(self, conn: socket.socket) -> None:
        """Closes a refused connection, after HOLD_S while fewer than `held` wait so: a
        client that opens its connections again as soon as they close is held to that
        pace instead of the event loop's. Out of files, it is closed at once."""
        if len(self._held) >= self.holds or (self.keeps_spare and self._spare is None):
            conn.close()
            return
        self._held.append((self._loop.time() + HOLD_S, conn))
        if self._releasing is None:
            self._releasing = self._loop.call_later(HOLD_S, self._release)

    def _release(self) -> None:
        now = self._loop.time()
        while self._held and self._held[0][0] <= now:
            self._held.popleft()[1].close()
        self._releasing = self._loop.call_at(self._held[0][0], self._release) \
            if self._held else None

    def _pause(self) -> None:
        """Stops listening for PAUSE_S: accept() is not tried in a tight loop."""
        if self._closed or self._paused is not None:
            return
        self._loop.remove_reader(self.sock.fileno())
        self._paused = self._loop.call_later(self.pause_s, self._resume)

    def _resume(self) -> None:
        self._paused = None
        if not self._closed:
            self._take_spare()
            self._loop.add_reader(self.sock.fileno(), self._ready)
