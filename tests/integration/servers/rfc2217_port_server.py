"""An RFC 2217 server made of pyserial's PortManager, bridging one TCP client
at a time to a serial device, for the network tests.

    rfc2217_port_server.py --port PORT --device PATH|URL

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
    def __init__(self, sock):
        self.sock = sock
        self.lock = threading.Lock()

    def write(self, data):
        with self.lock:
            self.sock.sendall(data)


def serve(client, device):
    if "://" in device:
        port = serial.serial_for_url(device, do_not_open=True)
    else:
        port = PtySerial()
        port.port = device
    port.timeout = 0
    port.open()
    connection = Connection(client)
    manager = serial.rfc2217.PortManager(port, connection)
    shown = None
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
                try:
                    port.write(b"".join(manager.filter(data)))
                finally:
                    # Shown even when the client left before an answer could
                    # reach it (a client that has its confirmations closes).
                    now = (port.baudrate, port.parity, port.stopbits)
                    if now != shown:
                        shown = now
                        print("settings %d %s %s" % now, flush=True)
            if line is None or line in ready:
                data = port.read(port.in_waiting or (0 if line is None else 1))
                if data:
                    connection.write(b"".join(manager.escape(data)))
    finally:
        port.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--device", required=True)
    args = parser.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(1)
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
