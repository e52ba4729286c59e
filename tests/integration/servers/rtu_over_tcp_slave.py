"""A Modbus slave that speaks RTU frames over TCP (pymodbus's TCP server with
its RTU framer), for the network tests.

    rtu_over_tcp_slave.py [--unit N]

It listens on a port of 127.0.0.1 the system picks and prints it, "port N",
once it serves.

Holding register r of unit N holds r + 1000 at the start; the identification
request (0x11) answers the two bytes 5A 42 and the run indicator 0xFF.
"""
import argparse
import asyncio
import logging

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartAsyncTcpServer
from pymodbus.transaction import ModbusRtuFramer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--unit", type=int, default=1)
    args = parser.parse_args()
    logging.basicConfig(level=logging.WARNING)
    values = [(r + 1000) & 0xFFFF for r in range(3000)]
    slave = ModbusSlaveContext(hr=ModbusSequentialDataBlock(0, values), zero_mode=True)
    slave.reportSlaveIdData = b"\x5a\x42"
    context = ModbusServerContext(slaves={args.unit: slave}, single=False)
    asyncio.run(serve(context))


async def serve(context):
    server = await StartAsyncTcpServer(context=context, address=("127.0.0.1", 0),
                                       framer=ModbusRtuFramer, defer_start=True)
    running = asyncio.ensure_future(server.serve_forever())
    await server.serving
    print("port %d" % server.server.sockets[0].getsockname()[1], flush=True)
    await running


if __name__ == "__main__":
    main()
