#!/usr/bin/env bash
# Runs the workloads through zetmotion and through libmodbus against the same
# fast simulated slave, in one run, and prints each result and their ratios.
#   run_bench.sh BUILD_DIR [--smoke] [N]
set -euo pipefail
BUILD=$1; shift
SMOKE=0
if [ "${1:-}" = "--smoke" ]; then SMOKE=1; shift; fi
N=${1:-$([ $SMOKE = 1 ] && echo 200 || echo 20000)}
ROUNDS=$([ $SMOKE = 1 ] && echo 1 || echo 3)

SIM=$BUILD/sim/zetmotion-sim
ZM=$BUILD/bench/zetmotion-bench
LM=$BUILD/bench/libmodbus-bench
for p in "$SIM" "$ZM"; do [ -x "$p" ] || { echo "missing $p" >&2; exit 1; }; done

# With two CPUs or more the slave and the client each get their own, so the
# comparison is not blurred by the two sharing one.
PIN_SIM=(); PIN_CLIENT=()
if command -v taskset >/dev/null && [ "$(nproc)" -ge 2 ]; then
  PIN_SIM=(taskset -c 1); PIN_CLIENT=(taskset -c 0)
fi

OUT=$(mktemp -d)
trap 'kill "$SIM_PID" 2>/dev/null || true; wait "$SIM_PID" 2>/dev/null || true; rm -rf "$OUT"' EXIT
"${PIN_SIM[@]}" "$SIM" --slaves 1 --quiet > "$OUT/sim.out" &
SIM_PID=$!
for _ in $(seq 100); do [ -s "$OUT/sim.out" ] && break; sleep 0.05; done
DEVICE=$(head -n 1 "$OUT/sim.out")
[ -e "$DEVICE" ] || { echo "the simulator did not start" >&2; exit 1; }

# Best of ROUNDS for each library and workload, the two libraries alternating so
# that both see the same machine.
run_one() { # program workload -> JSON line
  "${PIN_CLIENT[@]}" "$1" "$DEVICE" "$N" "$2"
}
for w in read16 read2 write5 read2-api; do
  for _ in $(seq "$ROUNDS"); do
    run_one "$ZM" "$w" >> "$OUT/zetmotion.jsonl"
    if [ -x "$LM" ]; then run_one "$LM" "$w" >> "$OUT/libmodbus.jsonl"; fi
  done
done
cat "$OUT"/*.jsonl

python3 - "$OUT" "$SMOKE" <<'PY'
import json, sys, os
out, smoke = sys.argv[1], sys.argv[2] == "1"
def load(name):
    best = {}
    path = os.path.join(out, name)
    if not os.path.exists(path):
        return best
    for line in open(path):
        r = json.loads(line)
        w = r["workload"]
        if w not in best or r["tx_per_s"] > best[w]["tx_per_s"]:
            best[w] = r
    return best
zm, lm = load("zetmotion.jsonl"), load("libmodbus.jsonl")
print()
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
print()
print("tx ratio = zetmotion / libmodbus transactions per second (goal >= 1.10);")
print("cpu ratio = zetmotion / libmodbus CPU time per transaction (goal <= 1.00).")
if worst is not None and not smoke:
    print("lowest tx ratio: %.2f" % worst)
PY

# The Python binding beside the C call and pymodbus (its own script), on the
# same slave; not with a sanitizer build, whose library Python cannot load.
if [ -f "$(dirname "$0")/python_bench.py" ] && [ -x /usr/bin/python3 ] &&
   grep -q '^ZM_SANITIZE:STRING=$' "$BUILD/CMakeCache.txt" 2>/dev/null; then
  echo
  "${PIN_CLIENT[@]}" /usr/bin/python3 "$(dirname "$0")/python_bench.py" "$BUILD" "$DEVICE" "$N" "$ROUNDS" \
    $([ $SMOKE = 1 ] && echo --smoke)
fi

# The server and dashboard: live update rate and stop latency (its own script,
# its own simulator paced at 115200 baud).
if [ -f "$(dirname "$0")/dashboard_bench.py" ] && [ -x /usr/bin/python3 ] &&
   /usr/bin/python3 -c "import aiohttp" 2>/dev/null &&
   grep -q '^ZM_SANITIZE:STRING=$' "$BUILD/CMakeCache.txt" 2>/dev/null; then
  echo
  /usr/bin/python3 "$(dirname "$0")/dashboard_bench.py" "$BUILD" $([ $SMOKE = 1 ] && echo --smoke)
fi
