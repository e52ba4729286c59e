#!/usr/bin/env bash
# Runs every benchmark in one run and prints each result beside the one it is
# compared with, as ratios:
#   - the workloads through zetmotion and through libmodbus against the same
#     fast simulated slave;
#   - one port shared by threads: ZET_EmergencyStop beside a polling thread,
#     ZET_Close behind three;
#   - ports in parallel, one thread each;
#   - user-space instructions per transaction beside libmodbus (callgrind);
#   - the Windows DLL under Wine beside the POSIX library (with --win32).
#   run_bench.sh BUILD_DIR [--smoke] [--no-instructions] [--win32 WIN32_BUILD_DIR] [N]
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$1; shift
SMOKE=0
WIN32=
INSTRUCTIONS=1
while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) SMOKE=1; shift ;;
    --no-instructions) INSTRUCTIONS=0; shift ;;
    --win32) WIN32=$2; shift 2 ;;
    *) break ;;
  esac
done
N=${1:-$([ $SMOKE = 1 ] && echo 200 || echo 20000)}
ROUNDS=$([ $SMOKE = 1 ] && echo 1 || echo 3)
SMOKE_ARG=$([ $SMOKE = 1 ] && echo --smoke || true)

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

# The benchmarks of threads and ports bring their own simulated buses.
"$BUILD/bench/zetmotion-contention-bench" stop $SMOKE_ARG >> "$OUT/contention.jsonl"
"$BUILD/bench/zetmotion-contention-bench" close $SMOKE_ARG >> "$OUT/contention.jsonl"
"$BUILD/bench/zetmotion-parallel-bench" $SMOKE_ARG >> "$OUT/ports.jsonl"

if [ $INSTRUCTIONS = 0 ]; then
  :
elif command -v valgrind >/dev/null; then
  if [ $SMOKE = 1 ]; then CG=(20 70); else CG=(200 1200); fi
  bash "$HERE/instructions.sh" "$BUILD" "$DEVICE" "${CG[@]}" >> "$OUT/instructions.jsonl"
else
  echo "valgrind is missing: no instruction counts" >&2
fi

if [ -n "$WIN32" ]; then
  if [ $SMOKE = 1 ]; then WN=(100 1); else WN=(2000 3); fi
  bash "$HERE/wine_bench.sh" "$BUILD" "$WIN32" "${WN[@]}" >> "$OUT/wine.jsonl"
fi

cat "$OUT"/*.jsonl
python3 "$HERE/report.py" "$OUT" "$SMOKE"
