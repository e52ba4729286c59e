#!/usr/bin/env bash
# Runs every benchmark in one run and prints each result beside the one it is
# compared with, as ratios:
#   - the workloads through zetmotion and through libmodbus against the same
#     fast simulated slave;
#   - one port shared by threads: ZET_EmergencyStop beside a polling thread,
#     ZET_Close behind three;
#   - ports in parallel, one thread each;
#   - user-space instructions per transaction beside libmodbus (callgrind);
#   - through ser2net (raw TCP) beside the simulator's own terminal, and beside
#     pymodbus's RTU-over-TCP client through the same ser2net;
#   - the same at the line's own pace (a simulator paced at 115200 baud), through
#     ser2net as docs/network.md configures it, beside a raw C socket client and
#     pymodbus on that ser2net, and beside the pseudo-terminal;
#   - the Windows DLL under Wine beside the POSIX library, on COM3 and over
#     tcp:// through ser2net (with --win32);
#   - the Python binding beside the C call and pymodbus (python_bench.py);
#   - the .NET binding beside the C call (dotnet_bench.sh);
#   - the server and dashboard (dashboard_bench.py), and a plant of 16 servers
#     publishing to one mosquitto (fleet_bench.py).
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
SIM_PIDS=()
stop_sims() {
  for p in "${SIM_PIDS[@]+"${SIM_PIDS[@]}"}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  SIM_PIDS=()
}
trap 'stop_sims; rm -rf "$OUT"' EXIT

# Starts a simulator (slave 1, fast, or with the options in SIM_OPTIONS); its
# terminal goes to SIM_DEVICE. Not in a subshell, so that the exit trap knows
# every simulator.
SIM_OPTIONS=()
start_sim() { # name [command prefix...]
  local name=$1; shift
  "$@" "$SIM" --slaves 1 --quiet "${SIM_OPTIONS[@]+"${SIM_OPTIONS[@]}"}" > "$OUT/$name.out" 2> "$OUT/$name.err" &
  SIM_PIDS+=($!)
  for _ in $(seq 100); do [ -s "$OUT/$name.out" ] && break; sleep 0.05; done
  SIM_DEVICE=$(head -n 1 "$OUT/$name.out")
  [ -e "$SIM_DEVICE" ] || { cat "$OUT/$name.err" >&2; echo "the simulator did not start" >&2; exit 1; }
}
start_sim sim "${PIN_SIM[@]+"${PIN_SIM[@]}"}"
DEVICE=$SIM_DEVICE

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

# Threads on one port: the benchmark brings its own simulated buses.
"$BUILD/bench/zetmotion-contention-bench" stop $SMOKE_ARG >> "$OUT/contention.jsonl"
"$BUILD/bench/zetmotion-contention-bench" close $SMOKE_ARG >> "$OUT/contention.jsonl"

# Ports in parallel, each against a simulator program of its own; beside it
# the same counts of libmodbus programs, one per port, which show what the
# machine's terminals and scheduler allow.
PORT_DEVICES=()
for i in $(seq 8); do start_sim "port$i"; PORT_DEVICES+=("$SIM_DEVICE"); done
if [ $SMOKE = 1 ]; then PP=(0.1 1); LMN=200; else PP=(1.0 3); LMN=$((N * 2)); fi
"$BUILD/bench/zetmotion-parallel-bench" "${PP[@]}" "${PORT_DEVICES[@]}" >> "$OUT/ports.jsonl"
if [ -x "$LM" ]; then
  for k in 1 2 4 8; do
    pids=()
    for i in $(seq "$k"); do
      "$LM" "${PORT_DEVICES[$((i - 1))]}" "$LMN" read2 > "$OUT/lm-port$i.json" &
      pids+=($!)
    done
    wait "${pids[@]}"
    cat "$OUT"/lm-port*.json | python3 -c 'import json, sys
rates = [json.loads(l)["tx_per_s"] for l in sys.stdin]
print(json.dumps({"bench": "ports", "library": "libmodbus", "ports": len(rates), "tx_per_s": sum(rates)}))' \
      >> "$OUT/ports.jsonl"
    rm -f "$OUT"/lm-port*.json
  done
fi

if [ $INSTRUCTIONS = 0 ]; then
  :
elif command -v valgrind >/dev/null; then
  if [ $SMOKE = 1 ]; then CG=(20 70); else CG=(200 1200); fi
  bash "$HERE/instructions.sh" "$BUILD" "$DEVICE" "${CG[@]}" >> "$OUT/instructions.jsonl"
else
  echo "valgrind is missing: no instruction counts" >&2
fi

# Through ser2net (raw TCP) to a simulator of its own, beside the simulator's
# own terminal and beside pymodbus's RTU-over-TCP client on the same ser2net.
if command -v ser2net >/dev/null && /usr/bin/python3 -c "import pymodbus" 2>/dev/null; then
  start_sim network
  bash "$HERE/network_bench.sh" "$BUILD" "$SIM_DEVICE" "$([ $SMOKE = 1 ] && echo 200 || echo $((N / 4)))" \
    "$ROUNDS" >> "$OUT/network.jsonl"
  # At the line's own pace: a simulator paced at 115200 baud of its own.
  SIM_OPTIONS=(--baud 115200)
  start_sim paced
  SIM_OPTIONS=()
  bash "$HERE/paced_network_bench.sh" "$BUILD" "$SIM_DEVICE" "$([ $SMOKE = 1 ] && echo 100 || echo 2000)" \
    "$ROUNDS" >> "$OUT/paced.jsonl"
else
  echo "ser2net or pymodbus is missing: no network figures" >&2
fi

if [ -n "$WIN32" ]; then
  if [ $SMOKE = 1 ]; then WN=(100 1); else WN=(2000 3); fi
  bash "$HERE/wine_bench.sh" "$BUILD" "$WIN32" "${WN[@]}" >> "$OUT/wine.jsonl"
fi

python3 "$HERE/report.py" "$OUT" "$SMOKE"

# The Python binding beside the C call and pymodbus (its own script), on the
# same slave; not with a sanitizer build, whose library Python cannot load.
if [ -f "$(dirname "$0")/python_bench.py" ] && [ -x /usr/bin/python3 ] &&
   grep -q '^ZM_SANITIZE:STRING=$' "$BUILD/CMakeCache.txt" 2>/dev/null; then
  echo
  "${PIN_CLIENT[@]}" /usr/bin/python3 "$(dirname "$0")/python_bench.py" "$BUILD" "$DEVICE" "$N" "$ROUNDS" \
    $([ $SMOKE = 1 ] && echo --smoke)
fi

# The .NET binding beside the C call on the same slave (its own script; it says why it skips).
echo; "${PIN_CLIENT[@]}" bash "$HERE/dotnet_bench.sh" "$BUILD" "$DEVICE" "$N" "$ROUNDS" $SMOKE_ARG

# The server and dashboard: live update rate and stop latency (its own script,
# its own simulator paced at 115200 baud).
if [ -f "$(dirname "$0")/dashboard_bench.py" ] && [ -x /usr/bin/python3 ] &&
   /usr/bin/python3 -c "import aiohttp" 2>/dev/null &&
   grep -q '^ZM_SANITIZE:STRING=$' "$BUILD/CMakeCache.txt" 2>/dev/null; then
  echo
  /usr/bin/python3 "$(dirname "$0")/dashboard_bench.py" "$BUILD" $([ $SMOKE = 1 ] && echo --smoke)
  # The scope: the period a capture achieves, and stops while it samples the port.
  echo
  /usr/bin/python3 "$(dirname "$0")/scope_bench.py" "$BUILD" $([ $SMOKE = 1 ] && echo --smoke)
fi

# A plant on one machine: 16 servers publishing to one mosquitto, then with
# Modbus TCP pollers on their gateways (its own script, its own simulators).
if [ -f "$(dirname "$0")/fleet_bench.py" ] && [ -x /usr/bin/python3 ] &&
   /usr/bin/python3 -c "import aiohttp" 2>/dev/null &&
   grep -q '^ZM_SANITIZE:STRING=$' "$BUILD/CMakeCache.txt" 2>/dev/null; then
  echo
  /usr/bin/python3 "$(dirname "$0")/fleet_bench.py" "$BUILD" $([ $SMOKE = 1 ] && echo --smoke)
fi
