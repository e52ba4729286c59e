#!/usr/bin/env bash
# The Windows DLL under Wine beside the POSIX library, against one simulated
# slave paced at 115200 baud: ZET_ReadDwordRegister through zetmotion.dll on
# COM3 (a link to the simulator's terminal in a private 32-bit Wine prefix) and
# through zetmotion-bench on the terminal itself, rounds alternating. Then the
# same over tcp:// through ser2net (docs/network.md's tcp(nodelay) accepter,
# chardelay off; the DLL's port 3 mapped by ZETMOTION_PORT3), in front of the
# paced slave and of a fast one. Prints the JSON lines of both programs, each
# with the line it ran on ("line": "COM3", "tcp paced", "tcp unpaced").
#   wine_bench.sh BUILD_POSIX BUILD_WIN32 N ROUNDS
set -uo pipefail
BUILD=$1 WIN=$2 N=$3 ROUNDS=$4
die() { echo "wine_bench: $*" >&2; exit 1; }

SIM=$BUILD/sim/zetmotion-sim
ZM=$BUILD/bench/zetmotion-bench
EXE=$WIN/bench/zetmotion-dll-bench.exe
DLL=$WIN/zetmotion.dll
for f in "$SIM" "$ZM" "$EXE" "$DLL"; do [ -f "$f" ] || die "missing $f"; done
command -v wine >/dev/null || die "wine is not installed (./run deps installs it)"

TMP=$(mktemp -d "${TMPDIR:-/tmp}/zm-wine-bench.XXXXXX") || die "cannot make a temporary folder"
export WINEPREFIX=$TMP/prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
SIM_PID=
SIM_PIDS=()
OUT=$TMP
# shellcheck source=bench/ser2net_lib.sh
. "$(dirname "$0")/ser2net_lib.sh"
cleanup() {
  if [ -n "$SIM_PID" ]; then kill -TERM "$SIM_PID" 2>/dev/null; wait "$SIM_PID" 2>/dev/null; fi
  stop_all
  for p in "${SIM_PIDS[@]+"${SIM_PIDS[@]}"}"; do kill -TERM "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  if [ -d "$WINEPREFIX" ]; then timeout 60 wineserver -k >/dev/null 2>&1; fi
  rm -rf "$TMP"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP PIPE

timeout 300 wineboot -i >"$TMP/wineboot.log" 2>&1 || { tail -n 20 "$TMP/wineboot.log" >&2; die "wineboot -i failed"; }
timeout 60 wineserver -w
rm -f "$WINEPREFIX"/dosdevices/com*
RUN=$WINEPREFIX/drive_c/zmbench
mkdir -p "$RUN"
cp "$DLL" "$EXE" "$RUN/"

"$SIM" --slaves 1 --quiet --baud 115200 --link "$WINEPREFIX/dosdevices/com3" >"$TMP/sim.out" 2>"$TMP/sim.err" &
SIM_PID=$!
for _ in $(seq 100); do [ -s "$TMP/sim.out" ] && [ -L "$WINEPREFIX/dosdevices/com3" ] && break; sleep 0.05; done
DEVICE=$(head -n 1 "$TMP/sim.out")
[ -e "$DEVICE" ] || { cat "$TMP/sim.err" >&2; die "the simulator did not start"; }

# The Wine server stays up between the rounds, so its start is not timed.
timeout 60 wineserver -p >/dev/null 2>&1
# One JSON line with the line it ran on.
on_line() { # line
  python3 -c 'import json, sys
r = json.loads(sys.stdin.read()); r["line"] = sys.argv[1]; print(json.dumps(r))' "$1"
}
for _ in $(seq "$ROUNDS"); do
  "$ZM" "$DEVICE" "$N" read2-api 115200 | on_line COM3 || die "zetmotion-bench failed"
  (cd "$RUN" && timeout 300 wine zetmotion-dll-bench.exe 3 "$N" 115200) | tr -d '\r' | on_line COM3 ||
    die "zetmotion-dll-bench failed"
done

# Over tcp://: a simulator of its own behind ser2net, paced, then fast (more
# transactions, as each takes less time). Each once more with the program on
# one CPU, and for the DLL Wine's server there too: under Wine a Winsock call
# is a request to that server, which otherwise answers from another CPU, a
# wake-up each way (on Linux a system call runs on its caller's CPU).
command -v ser2net >/dev/null || { echo "wine_bench: ser2net is missing: no tcp:// figures" >&2; exit 0; }
ONE_CPU=()
if command -v taskset >/dev/null && [ "$(nproc)" -ge 2 ]; then ONE_CPU=(taskset -c 0); fi
for pace in paced unpaced; do
  options=(); count=$N
  if [ "$pace" = paced ]; then options=(--baud 115200); else count=$((N * 3)); fi
  "$SIM" --slaves 1 --quiet "${options[@]+"${options[@]}"}" >"$TMP/$pace.out" 2>"$TMP/$pace.err" &
  SIM_PIDS+=($!)
  for _ in $(seq 100); do [ -s "$TMP/$pace.out" ] && break; sleep 0.05; done
  DEVICE=$(head -n 1 "$TMP/$pace.out")
  [ -e "$DEVICE" ] || { cat "$TMP/$pace.err" >&2; die "the simulator did not start"; }
  start_ser2net "$pace" "tcp(nodelay)" false
  address=tcp://127.0.0.1:$PORT
  for where in any one; do
    pin=(); line="tcp $pace"
    if [ "$where" = one ]; then
      [ ${#ONE_CPU[@]} -gt 0 ] || continue
      pin=("${ONE_CPU[@]}"); line="tcp $pace, one CPU"
      timeout 60 wineserver -k >/dev/null 2>&1
      "${pin[@]}" timeout 60 wineserver -p >/dev/null 2>&1
    fi
    for _ in $(seq "$ROUNDS"); do
      "${pin[@]+"${pin[@]}"}" "$ZM" "$address" "$count" read2-api 115200 | on_line "$line" ||
        die "zetmotion-bench failed over tcp://"
      settle
      (cd "$RUN" && ZETMOTION_PORT3=$address "${pin[@]+"${pin[@]}"}" timeout 300 wine zetmotion-dll-bench.exe 3 "$count" 115200) |
        tr -d '\r' | on_line "$line" || die "zetmotion-dll-bench failed over tcp://"
      settle
    done
    if [ "$where" = one ]; then
      timeout 60 wineserver -k >/dev/null 2>&1
      timeout 60 wineserver -p >/dev/null 2>&1
    fi
  done
done
