"""Prints the benchmark tables from the JSON lines run_bench.sh collected.

    report.py OUT_DIR SMOKE

Every figure is a ratio of two results measured in the same run.
"""
import json
import os
import sys

out, smoke = sys.argv[1], sys.argv[2] == "1"


def lines(name):
    path = os.path.join(out, name)
    if not os.path.exists(path):
        return []
    return [json.loads(line) for line in open(path) if line.strip()]


def best_by_workload(records):
    best = {}
    for r in records:
        w = r["workload"]
        if w not in best or r["tx_per_s"] > best[w]["tx_per_s"]:
            best[w] = r
    return best


def goal(ok):
    return "ok" if ok else "MISSED"


def libraries():
    zm, lm = best_by_workload(lines("zetmotion.jsonl")), best_by_workload(lines("libmodbus.jsonl"))
    print()
    print("== zetmotion beside libmodbus, fast slave")
    print("%-10s %14s %14s %9s %10s %10s %11s" % ("workload", "zetmotion tx/s", "libmodbus tx/s",
          "tx ratio", "zm p50 us", "lm p50 us", "cpu ratio"))
    worst = None
    for w in ("read16", "read2", "write5", "read2-api"):
        a, b = zm.get(w), lm.get(w)
        if a is None:
            continue
        if b is None:
            print("%-10s %14.0f %14s" % (w, a["tx_per_s"], "-"))
            continue
        ratio = a["tx_per_s"] / b["tx_per_s"]
        cpu = a["cpu_us_per_tx"] / b["cpu_us_per_tx"] if b["cpu_us_per_tx"] > 0 else float("nan")
        worst = ratio if worst is None else min(worst, ratio)
        print("%-10s %14.0f %14.0f %9.2f %10.1f %10.1f %11.2f" % (w, a["tx_per_s"], b["tx_per_s"],
              ratio, a["p50_us"], b["p50_us"], cpu))
    print("tx ratio = zetmotion / libmodbus transactions per second (goal >= 1.10);")
    print("cpu ratio = zetmotion / libmodbus CPU time per transaction (goal <= 1.00).")
    if worst is not None and not smoke:
        print("lowest tx ratio: %.2f" % worst)


def cut_mark(r, prefix):
    return " (cut at the time cap: lower bounds)" if r[prefix + "_cut"] else ""


def contention():
    stops = [r for r in lines("contention.jsonl") if r["bench"] == "stop"]
    closes = [r for r in lines("contention.jsonl") if r["bench"] == "close"]
    if not stops and not closes:
        return
    print()
    print("== one port, several threads: ZET_EmergencyStop while another thread polls")
    print("%-8s %9s %-7s %5s %11s %11s %11s" % ("slave", "poll rt us", "poller", "n", "p50 us",
          "p99 us", "max us"))
    for r in stops:
        for prefix, label in (("alone", "none"), ("load", "1")):
            print("%-8s %9.1f %-7s %5d %11.1f %11.1f %11.1f%s" % (r["slave"], r["rt_us"], label,
                  r[prefix + "_n"], r[prefix + "_p50_us"], r[prefix + "_p99_us"],
                  r[prefix + "_max_us"], cut_mark(r, prefix)))
    for r in stops:
        extra = (r["load_p99_us"] - r["alone_p99_us"]) / r["rt_us"]
        print("%s slave: p99 with the poller - p99 alone = %.1f poll round trips (goal <= 2: %s)%s"
              % (r["slave"], extra, goal(extra <= 2), "; %d failed calls" % r["failures"]
                 if r["failures"] else ""))
    for r in closes:
        print()
        print("== ZET_Close behind %d polling threads (replies after %d ms), %d trials"
              % (r["pollers"], r["reply_delay_ms"], r["close_n"]))
        p50, mx = r["close_p50_us"] / r["rt_us"], r["close_max_us"] / r["rt_us"]
        print("close p50 %.1f ms, max %.1f ms; poll round trip %.1f ms%s" % (
            r["close_p50_us"] / 1000, r["close_max_us"] / 1000, r["rt_us"] / 1000,
            cut_mark(r, "close")))
        print("close in poll round trips: p50 %.1f, max %.1f (goal max <= 4: %s)" % (p50, mx,
              goal(mx <= 4)))


def ports():
    rs = lines("ports.jsonl")
    if not rs:
        return
    by = {}
    for r in rs:
        by.setdefault(r["library"], {})[r["ports"]] = r
    zm, lm = by.get("zetmotion", {}), by.get("libmodbus", {})
    cores = next(iter(zm.values()))["cores"] if zm else 0
    print()
    print("== ports in parallel, one thread per port, fast slaves (%d cores)" % cores)
    print("%5s %14s %16s %14s %16s" % ("ports", "zetmotion tx/s", "ratio to K x 1", "libmodbus tx/s",
          "ratio to K x 1"))

    def ratio(table, k):
        one = table.get(1)
        return table[k]["tx_per_s"] / (k * one["tx_per_s"]) if one and k in table else float("nan")

    for k in sorted(zm):
        r = zm[k]
        fails = "  %d failed calls" % r["failures"] if r.get("failures") else ""
        other = ("%14.0f %16.2f" % (lm[k]["tx_per_s"], ratio(lm, k))) if k in lm else ""
        print("%5d %14.0f %16.2f %s%s" % (k, r["tx_per_s"], ratio(zm, k), other, fails))
    print("goal: zetmotion ratio >= 0.9 up to the core count; each port keeps its own simulator")
    print("busy too, and libmodbus (one process per port) shows what the machine allows.")


def instructions():
    rs = {r["library"]: r for r in lines("instructions.jsonl")}
    if "zetmotion" not in rs:
        return
    print()
    print("== user-space instructions per transaction (callgrind, inside the entry point)")
    for r in rs.values():
        print("%-10s %-24s %8d" % (r["library"], r["function"], r["per_tx"]))
    if "libmodbus" in rs:
        ratio = rs["zetmotion"]["per_tx"] / rs["libmodbus"]["per_tx"]
        print("ratio zetmotion / libmodbus: %.2f (goal <= 0.80: %s)" % (ratio, goal(ratio <= 0.8)))


def wine():
    rs = lines("wine.jsonl")
    if not rs:
        return
    print()
    print("== ZET_ReadDwordRegister, zetmotion.dll under Wine beside libzetmotion.so")
    print("%-20s %-26s %8s %9s %9s %11s" % ("line", "library", "tx/s", "p50 us", "p99 us", "cpu us/tx"))
    ratios = []
    for line, goal_of in (("COM3", 0.95), ("tcp paced", 0.8), ("tcp unpaced", None),
                          ("tcp paced, one CPU", None), ("tcp unpaced, one CPU", None)):
        of_line = [r for r in rs if r.get("line", "COM3") == line]
        posix = [r for r in of_line if r["library"] == "zetmotion"]
        dll = [r for r in of_line if r["library"] == "zetmotion.dll"]
        if not posix or not dll:
            continue
        posix = max(posix, key=lambda r: r["tx_per_s"])
        dll = max(dll, key=lambda r: r["tx_per_s"])
        for label, r in (("libzetmotion.so", posix), ("zetmotion.dll under Wine", dll)):
            print("%-20s %-26s %8.0f %9.1f %9.1f %11.1f" % (line, label, r["tx_per_s"], r["p50_us"],
                  r["p99_us"], r["cpu_us_per_tx"]))
        ratios.append((line, dll["tx_per_s"] / posix["tx_per_s"], goal_of))
    for line, ratio, goal_of in ratios:
        mark = "" if goal_of is None or smoke else " (goal >= %.2f: %s)" % (goal_of, goal(ratio >= goal_of))
        print("ratio DLL under Wine / POSIX, %-21s %.2f%s" % (line + ":", ratio, mark))
    print("COM3 and \"tcp paced\": a slave paced at 115200 baud; tcp:// through ser2net")
    print("tcp(nodelay), chardelay off. Under Wine every Winsock call is a request to its server;")
    print("\"one CPU\": the program, and Wine's server for the DLL, on one CPU.")


def best_by_path(name):
    best = {}
    for r in lines(name):
        if r["path"] not in best or r["tx_per_s"] > best[r["path"]]["tx_per_s"]:
            best[r["path"]] = r
    return best


def network():
    best = best_by_path("network.jsonl")
    if not best:
        return
    print()
    print("== ZET_ReadDwordRegister-sized reads (2 registers) through ser2net, raw TCP")
    print("%-28s %10s %9s %11s %14s" % ("path", "tx/s", "p50 us", "cpu us/tx", "ratio"))
    pty = best.get("pseudo-terminal")
    raw = best.get("ser2net raw")
    for path, base, what in (("pseudo-terminal", None, ""),
                             ("ser2net raw", pty, "to terminal"),
                             ("ser2net raw, pymodbus", raw, "zm / pymodbus"),
                             ("ser2net raw, chardelay on", raw, "to chardelay off")):
        r = best.get(path)
        if r is None:
            continue
        if base is None:
            ratio = ""
        elif path == "ser2net raw, pymodbus":
            ratio = "%.2f %s" % (base["tx_per_s"] / r["tx_per_s"], what)
        else:
            ratio = "%.2f %s" % (r["tx_per_s"] / base["tx_per_s"], what)
        print("%-28s %10.0f %9.0f %11.1f %14s" % (path, r["tx_per_s"], r["p50_us"], r["cpu_us_per_tx"], ratio))
    print("ser2net adds a hop (TCP in, terminal out and back); with its default chardelay it")
    print("holds every reply for a character delay, hence the docs' chardelay: false.")


def paced():
    best = best_by_path("paced.jsonl")
    if not best:
        return
    pty = best.get("pseudo-terminal")
    doc = best.get("ser2net tcp(nodelay)")
    print()
    print("== the same reads, simulator paced at 115200 baud; ser2net as docs/network.md sets it up")
    print("%-36s %8s %9s %9s %11s" % ("path", "tx/s", "p50 us", "p99 us", "cpu us/tx"))
    for path in ("pseudo-terminal", "ser2net tcp(nodelay)", "ser2net tcp(nodelay), raw socket",
                 "ser2net tcp(nodelay), pymodbus", "ser2net rfc2217, tcp(nodelay)",
                 "ser2net tcp(nodelay), chardelay on", "ser2net tcp, Nagle on"):
        r = best.get(path)
        if r is not None:
            print("%-36s %8.0f %9.0f %9.0f %11.1f" % (path, r["tx_per_s"], r["p50_us"],
                  r.get("p99_us", float("nan")),
                  r["cpu_us_per_tx"]))
    if pty is None or doc is None:
        return

    def ratio(text, a, b, goal_of=None):
        if a is None or b is None:
            return
        v = a["tx_per_s"] / b["tx_per_s"]
        mark = "" if goal_of is None or smoke else " (goal %s: %s)" % (goal_of[0], goal(goal_of[1](v)))
        print("%-52s %6.2f%s" % (text, v, mark))

    ratio("library through ser2net / pseudo-terminal", doc, pty, (">= 0.90", lambda v: v >= 0.9))
    ratio("library / raw socket, same ser2net", doc, best.get("ser2net tcp(nodelay), raw socket"),
          (">= 0.97", lambda v: v >= 0.97))
    ratio("library / pymodbus, same ser2net", doc, best.get("ser2net tcp(nodelay), pymodbus"),
          ("> 1", lambda v: v > 1))
    ratio("rfc2217:// / pseudo-terminal", best.get("ser2net rfc2217, tcp(nodelay)"), pty)
    ratio("chardelay on / off", best.get("ser2net tcp(nodelay), chardelay on"), doc)
    ratio("accepter with Nagle on / tcp(nodelay)", best.get("ser2net tcp, Nagle on"), doc)
    print("ser2net with Nagle on sends a reply's bytes in two segments as they come off the")
    print("line; the second waits for the client's delayed ACK (40 ms), hence tcp(nodelay).")


libraries()
contention()
ports()
instructions()
network()
paced()
wine()
