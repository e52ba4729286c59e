#!/usr/bin/env bash
# The Windows DLL under Wine beside the POSIX library, against one simulated
# slave paced at 115200 baud: ZET_ReadDwordRegister through zetmotion.dll on
# COM3 (a link to the simulator's terminal in a private 32-bit Wine prefix) and
# through zetmotion-bench on the terminal itself, rounds alternating. Prints
# the JSON lines of both programs.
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
cleanup() {
  if [ -n "$SIM_PID" ]; then kill -TERM "$SIM_PID" 2>/dev/null; wait "$SIM_PID" 2>/dev/null; fi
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
for _ in $(seq "$ROUNDS"); do
  "$ZM" "$DEVICE" "$N" read2-api 115200 || die "zetmotion-bench failed"
  (cd "$RUN" && timeout 300 wine zetmotion-dll-bench.exe 3 "$N" 115200) | tr -d '\r' || die "zetmotion-dll-bench failed"
done
