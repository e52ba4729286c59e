"""An RFC 2217 server made of pyserial's PortManager, bridging one TCP client
at a time to a serial device, for the network tests.

    rfc2217_port_server.py --device PATH|URL

It listens on a port of 127.0.0.1 the system picks and prints it, "port N",
before it serves.

PATH is a terminal (a pseudo-terminal works); a pyserial URL such as loop://
serves a line with no drive behind it, whose settings are still reported.

Each change of the device's settings that a client makes is printed as
"settings BAUD PARITY STOPBITS" on standard output.
"""
import argparse
import select
import socket
import threading

import serial
import serial.rfc2217


class PtySerial(serial.Serial):
    """A terminal without modem lines, as a pseudo-terminal is: DTR and RTS
    changes are dropped and the inputs read as low."""

    def _update_dtr_state(self):
        pass

    def _update_rts_state(self):
        pass

    cts = dsr = ri = cd = property(lambda self: False)


class Connection:
    """The client's socket. The line's settings are printed before any reply
    leaves, so that a client that closes as soon as it has its answer cannot
    be gone before the line is printed; a client already gone ends the
    connection once its request has been applied."""

    def __init__(self, sock, port):
        self.sock = sock
        self.port = port
        self.lock = threading.Lock()
        self.shown = None
        self.heard = False  # the greeting before the client's first bytes shows nothing
        self.gone = None

    def report(self):
        if not self.heard:
            return
        now = (self.port.baudrate, self.port.parity, self.port.stopbits)
        if now != self.shown:
            self.shown = now
            print("settings %d %s %s" % now, flush=True)

    def write(self, data):
        with self.lock:
            self.report()
            if self.gone is not None:
                return
            try:
                self.sock.sendall(data)
            except OSError as e:
                self.gone = e

    def check(self):
        if self.gone is not None:
            raise self.gone


def serve(client, device):
    if "://" in device:
        port = serial.serial_for_url(device, do_not_open=True)
    else:
        port = PtySerial()
        port.port = device
    port.timeout = 0
    port.open()
    connection = Connection(client, port)
    manager = serial.rfc2217.PortManager(port, connection)
    try:
        line = port.fileno()
    except (AttributeError, NotImplementedError, OSError, ValueError):
        line = None  # a URL line without a descriptor: polled
    try:
        while True:
            waits = [client] if line is None else [client, line]
            ready, _, _ = select.select(waits, [], [], 0.01 if line is None else 1.0)
            if client in ready:
                data = client.recv(4096)
                if not data:
                    return
                connection.heard = True
                port.write(b"".join(manager.filter(data)))
                connection.report()
                connection.check()
            if line is None or line in ready:
                data = port.read(port.in_waiting or (0 if line is None else 1))
                if data:
                    connection.write(b"".join(manager.escape(data)))
                    connection.check()
    finally:
        port.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--device", required=True)
    args = parser.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print("port %d" % listener.getsockname()[1], flush=True)
    while True:
        client, _ = listener.accept()
        client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            serve(client, args.device)
        except (OSError, serial.SerialException) as e:
            print("connection ended: %s" % e, flush=True)
        finally:
            client.close()


if __name__ == "__main__":
    main()
