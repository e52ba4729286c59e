"""The Python binding's ZET_ReadDwordRegister beside the C call and beside
pymodbus reading the same two registers, against the same simulated slave, in
one run. Prints one JSON line per round and a table of ratios.

    python_bench.py BUILD_DIR DEVICE N ROUNDS [--smoke]

Rounds alternate the clients so that all of them see the same machine; each
figure is the best of its rounds.
"""
import json
import os
import subprocess
import sys
import time
from ctypes import byref, c_uint32
from pathlib import Path

BUILD, DEVICE, N, ROUNDS = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
SMOKE = "--smoke" in sys.argv[5:]
REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "python"))
os.environ.setdefault("ZETMOTION_LIBRARY", str(Path(BUILD) / "libzetmotion.so"))

import zetmotion  # noqa: E402
from zetmotion import lib  # noqa: E402

PORT, SLAVE, REG, WARM_UP = 3, 1, 1000, 20


def result(client, n, seconds, cpu):
    return {"library": client, "workload": "read2-api", "n": n, "tx_per_s": n / seconds,
            "cpu_us_per_tx": cpu * 1e6 / n}


def timed(client, once, n):
    for _ in range(WARM_UP):
        once()
    c0, t0 = time.process_time(), time.perf_counter()
    for _ in range(n):
        once()
    return result(client, n, time.perf_counter() - t0, time.process_time() - c0)


def c_call(n):
    out = subprocess.run([str(Path(BUILD) / "bench" / "zetmotion-bench"), DEVICE, str(n), "read2-api"],
                         check=True, capture_output=True, text=True).stdout
    r = json.loads(out.strip().splitlines()[-1])
    r["library"] = "C"
    return r


def binding(n):
    """The low-level binding, called as an application would call it."""
    lib.ZET_EnableLog(0)
    lib.ZET_SetPortDevice(PORT, DEVICE.encode())
    if lib.ZET_OpenPort(PORT, 115200) != 1 or lib.ZET_AttachSlave(PORT, SLAVE) != 1:
        raise SystemExit("python_bench: slave 1 does not answer")
    fn, value = lib.ZET_ReadDwordRegister, c_uint32()
    ref = byref(value)

    def once():
        if fn(PORT, SLAVE, REG, ref) != 0:
            raise SystemExit("python_bench: ZET_ReadDwordRegister failed")
    try:
        return timed("binding", once, n)
    finally:
        lib.ZET_Close(PORT)


def high_level(n):
    with zetmotion.Port(PORT, DEVICE, slaves=[SLAVE]) as port:
        d = port[SLAVE]
        return timed("Drive.read_dword", lambda: d.read_dword(REG), n)


def pymodbus_read(n):
    try:
        from pymodbus.client import ModbusSerialClient
    except ImportError:
        return None
    # pymodbus 3.0 keeps int(timeout): a fraction of a second would be 0, no wait at all
    client = ModbusSerialClient(port=DEVICE, baudrate=115200, timeout=1)
    if not client.connect():
        raise SystemExit("python_bench: pymodbus could not open the device")

    def once():
        r = client.read_holding_registers(REG, 2, slave=SLAVE)
        if r.isError():
            raise SystemExit(f"python_bench: pymodbus read failed: {r}")
    try:
        return timed("pymodbus", once, n)
    finally:
        client.close()


def main():
    best = {}
    for _ in range(ROUNDS):
        for run in (c_call, binding, high_level, pymodbus_read):
            # pymodbus is an order of magnitude slower: fewer transactions keep the run short
            r = run(max(50, N // 10) if run is pymodbus_read else N)
            if r is None:
                continue
            print(json.dumps(r))
            if r["library"] not in best or r["tx_per_s"] > best[r["library"]]["tx_per_s"]:
                best[r["library"]] = r
    c = best["C"]["tx_per_s"]
    print()
    print("%-18s %12s %12s %14s" % ("ZET_ReadDwordRegister", "tx/s", "vs C call", "vs pymodbus"))
    pm = best.get("pymodbus", {}).get("tx_per_s")
    for name in ("C", "binding", "Drive.read_dword", "pymodbus"):
        if name not in best:
            continue
        t = best[name]["tx_per_s"]
        print("%-18s %12.0f %12.2f %14s" % (name, t, t / c, "%.1f" % (t / pm) if pm else "-"))
    print()
    print("binding = zetmotion.lib through ctypes (goal: at least 0.80 of the C call);")
    print("pymodbus = ModbusSerialClient.read_holding_registers of the same two registers, default")
    print("settings (its RTU framer keeps the 1.75 ms inter-frame silence before each request).")
    if not SMOKE:
        print("binding / C call: %.2f" % (best["binding"]["tx_per_s"] / c))


main()
