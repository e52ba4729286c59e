"""A device server with faults, for the network tests: it accepts TCP clients
and passes their bytes to a line and the line's bytes back, and on command it
stalls, delivers a reply late or delivers a reply twice.

    fault_proxy.py --device PTY
    fault_proxy.py --upstream UPORT

It listens on ports of 127.0.0.1 the system picks and prints them, "port N"
for the clients and "control N" for the commands, before it serves.

With --device the proxy holds the serial line itself, as a device server in
its TCP server mode does: the line stays open across connections and what it
receives goes to the client connected now (bytes of requests a client left
behind are still sent on, and their replies reach the next client). With
--upstream each client gets its own connection to UPORT (an RFC 2217 server,
to carry Telnet through).

Control connection, one command a line, each answered "ok":
    stall MS   hold everything (no byte read or passed, no connection taken)
               for MS milliseconds from now, as a device server held up does
    late MS    the next reply reaches the client MS milliseconds after it came
    dup        the next reply reaches the client twice, in one segment
    none       no fault
    count      answered "connections N"
"""
import argparse
import os
import select
import socket
import termios
import time
import tty


def now():
    return time.monotonic()


class Proxy:
    def __init__(self, args):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.control_listener = socket.socket()
        self.control_listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.control_listener.bind(("127.0.0.1", 0))
        self.control_listener.listen(2)
        self.controls = {}  # control socket -> partial line
        self.device = None
        self.upstream_port = args.upstream
        if args.device:
            self.device = os.open(args.device, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            tty.setraw(self.device)
            termios.tcflush(self.device, termios.TCIOFLUSH)
        self.clients = {}  # client socket -> its upstream socket (or None on a line)
        self.current = None  # the client the line's bytes go to
        self.connections = 0
        self.stalled_until = 0.0
        self.fault = None  # ("late", seconds) or ("dup",)
        self.reply_fault = None  # the fault of the reply being collected
        self.reply_ends = 0.0
        self.collected = b""
        self.collected_for = None
        self.queue = []  # (due, client, bytes)

    # ---- the reply faults: the bytes of one reply are those that come
    # within a few milliseconds of its first
    def from_line(self, client, data):
        if client is None:
            return
        t = now()
        if self.reply_fault is None and self.fault is not None:
            self.reply_fault, self.fault = self.fault, None
            self.reply_ends = t + 0.01
            self.collected, self.collected_for = b"", client
        if self.reply_fault is not None and t <= self.reply_ends and client is self.collected_for:
            self.collected += data
            return
        self.queue.append((t, client, data))

    def end_reply(self):
        if self.reply_fault is None or now() <= self.reply_ends:
            return
        kind = self.reply_fault
        data = self.collected
        if kind[0] == "late":
            self.queue.append((self.reply_ends - 0.01 + kind[1], self.collected_for, data))
        else:
            self.queue.append((now(), self.collected_for, data + data))
        self.reply_fault = None

    def deliver(self):
        t = now()
        keep = []
        for due, client, data in self.queue:
            if due > t:
                keep.append((due, client, data))
            elif client in self.clients:
                try:
                    client.sendall(data)
                except OSError:
                    pass
        self.queue = keep

    # ---- connections
    def accept(self):
        client, _ = self.listener.accept()
        client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        up = None
        if self.upstream_port:
            try:
                up = socket.create_connection(("127.0.0.1", self.upstream_port), timeout=5)
                up.settimeout(None)
                up.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            except OSError:
                client.close()
                return
        self.clients[client] = up
        self.current = client
        self.connections += 1

    def drop(self, client):
        up = self.clients.pop(client, None)
        if up is not None:
            up.close()
        client.close()
        if self.current is client:
            self.current = None

    def command(self, sock, line):
        words = line.split()
        answer = "ok"
        if words[:1] == ["stall"]:
            self.stalled_until = now() + int(words[1]) / 1000.0
        elif words[:1] == ["late"]:
            self.fault = ("late", int(words[1]) / 1000.0)
        elif words[:1] == ["dup"]:
            self.fault = ("dup",)
        elif words[:1] == ["none"]:
            self.fault = None
        elif words[:1] == ["count"]:
            answer = "connections %d" % self.connections
        else:
            answer = "unknown command"
        sock.sendall((answer + "\n").encode())

    def serve(self):
        print("port %d" % self.listener.getsockname()[1], flush=True)
        print("control %d" % self.control_listener.getsockname()[1], flush=True)
        while True:
            t = now()
            stalled = t < self.stalled_until
            readers = [self.control_listener] + list(self.controls)
            if not stalled:
                readers += [self.listener] + list(self.clients)
                readers += [u for u in self.clients.values() if u is not None]
                if self.device is not None:
                    readers.append(self.device)
            waits = [0.05]
            if stalled:
                waits.append(self.stalled_until - t)
            if self.queue:
                waits.append(min(d for d, _, _ in self.queue) - t)
            if self.reply_fault is not None:
                waits.append(self.reply_ends - t)
            ready, _, _ = select.select(readers, [], [], max(0.0, min(waits)))
            for r in ready:
                if r is self.control_listener:
                    c, _ = r.accept()
                    self.controls[c] = b""
                elif r in self.controls:
                    data = r.recv(256)
                    if not data:
                        del self.controls[r]
                        r.close()
                        continue
                    buf = self.controls[r] + data
                    while b"\n" in buf:
                        line, buf = buf.split(b"\n", 1)
                        self.command(r, line.decode())
                    self.controls[r] = buf
                elif r is self.listener:
                    self.accept()
                elif r is self.device:
                    try:
                        data = os.read(self.device, 4096)
                    except BlockingIOError:
                        continue
                    self.from_line(self.current, data)
                elif r in self.clients:
                    try:
                        data = r.recv(4096)
                    except OSError:
                        data = b""
                    if data:
                        up = self.clients[r]
                        if up is not None:
                            up.sendall(data)
                        else:
                            os.write(self.device, data)
                    else:
                        self.drop(r)
                else:  # an upstream connection
                    client = next((c for c, u in self.clients.items() if u is r), None)
                    try:
                        data = r.recv(4096)
                    except OSError:
                        data = b""
                    if data:
                        self.from_line(client, data)
                    elif client is not None:
                        self.drop(client)
            self.end_reply()
            self.deliver()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--device")
    parser.add_argument("--upstream", type=int)
    Proxy(parser.parse_args()).serve()


if __name__ == "__main__":
    main()
