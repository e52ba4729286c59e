"""pymodbus's TCP client with its RTU framer reading two registers of slave 1,
n times; prints one JSON line of zetmotion-bench's shape.

    pymodbus_rtu_tcp.py HOST PORT N
"""
import json
import sys
import time

from pymodbus.client import ModbusTcpClient
from pymodbus.transaction import ModbusRtuFramer

REG, SLAVE = 1002, 1


def main():
    host, port, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    client = ModbusTcpClient(host, port=port, framer=ModbusRtuFramer, timeout=1)
    if not client.connect():
        raise SystemExit("pymodbus_rtu_tcp: no connection")
    try:
        times = []
        start, cpu = time.perf_counter(), time.process_time()
        for _ in range(n):
            t = time.perf_counter()
            r = client.read_holding_registers(REG, 2, slave=SLAVE)
            if r.isError():
                raise SystemExit(f"pymodbus_rtu_tcp: read failed: {r}")
            times.append(time.perf_counter() - t)
        seconds, cpu = time.perf_counter() - start, time.process_time() - cpu
    finally:
        client.close()
    times.sort()
    print(json.dumps({"library": "pymodbus", "workload": "read2", "n": n, "tx_per_s": n / seconds,
                      "p50_us": times[len(times) // 2] * 1e6, "cpu_us_per_tx": cpu / n * 1e6}))


main()
