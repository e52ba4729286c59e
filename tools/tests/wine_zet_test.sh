#!/usr/bin/env bash
# zet.exe, the Win32 build of the tool, under Wine: against the simulator through
# COM5, its failures and exit codes, and the Windows builds of the examples.
#   wine_zet_test.sh WIN32_BUILD_DIR POSIX_ZET SANITIZER
# Exit 77 (skipped) without a Win32 build, without Wine, or in a sanitizer build
# (the plain build runs it; the Windows programs are the same in every build).
set -euo pipefail
WIN32_BUILD=$1
ZET=$2
SANITIZE=${3:-}

if [ -n "$SANITIZE" ]; then echo "skipped: runs in the build without sanitizers"; exit 77; fi
if [ ! -f "$WIN32_BUILD/tools/zet.exe" ] || [ ! -f "$WIN32_BUILD/zetmotion.dll" ]; then
  echo "skipped: no Win32 build with zet.exe at $WIN32_BUILD"
  exit 77
fi
command -v wine >/dev/null || { echo "skipped: wine is not installed"; exit 77; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/zet-wine.XXXXXX")
export WINEPREFIX=$WORK/prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
SIM_PID=
cleanup() {
  if [ -n "$SIM_PID" ]; then kill -INT "$SIM_PID" 2>/dev/null || true; wait "$SIM_PID" 2>/dev/null || true; fi
  if [ -d "$WINEPREFIX" ]; then timeout 60 wineserver -k >/dev/null 2>&1 || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() { echo "FAILED: $*" >&2; exit 1; }

timeout 300 wineboot -i >/dev/null 2>&1 || fail "the Wine prefix did not come up"
mkdir -p "$WORK/bin"
cp "$WIN32_BUILD/tools/zet.exe" "$WIN32_BUILD/zetmotion.dll" "$WORK/bin/"
for e in connect_status move_wait table_run; do
  [ -f "$WIN32_BUILD/examples/$e.exe" ] && cp "$WIN32_BUILD/examples/$e.exe" "$WORK/bin/"
done

# Drive 2 refuses its parameter 100 (registers 5200-5201) as busy.
"$ZET" sim --count 2 --exception 2:5200-5201:6 --link "$WORK/bus" >"$WORK/sim.out" 2>&1 &
SIM_PID=$!
for _ in $(seq 200); do grep -q 'Ctrl-C stops' "$WORK/sim.out" 2>/dev/null && break; sleep 0.05; done
grep -q 'Ctrl-C stops' "$WORK/sim.out" || fail "the simulator did not start: $(cat "$WORK/sim.out")"
ln -s "$WORK/bus" "$WINEPREFIX/dosdevices/com5"

cd "$WORK/bin"
# run EXPECTED_EXIT PATTERN PROGRAM ARGS...: output (both streams) must match.
run() {
  local want=$1 pattern=$2 code=0
  shift 2
  echo "\$ $*"
  timeout 120 wine "$@" >"$WORK/out" 2>&1 || code=$?
  tr -d '\r' <"$WORK/out" | tee "$WORK/out.txt"
  [ "$code" -eq "$want" ] || fail "$*: exit $code, expected $want"
  grep -Eq "$pattern" "$WORK/out.txt" || fail "$*: no output matching '$pattern'"
}

run 0 'usage: zet \[options\] COMMAND' zet.exe --help
run 0 '2 drives on port 5 \(COM5\) at 115200 baud' zet.exe --port 5 scan
run 0 'servo on' zet.exe --port 5 servo on
run 0 'absolute move done, in position at 3000' zet.exe --port 5 move abs --pos 3000 --vel 20000 --wait
run 0 'parameter 4 set to -8' zet.exe --port 5 param set 4 -8
run 0 'parameters saved' zet.exe --port 5 param save
run 0 'parameter 4: -8 \(ROM -8\)' zet.exe --port 5 param get 4 --rom
run 0 '^\{"port": 5, "device": "COM5", "slave": 1, "axis": 9, ' zet.exe --port 5 status --json
run 0 'register 1017: 0  \(0x0000, signed 0\)' zet.exe --port 5 reg read 1017
run 1 "see 'zet move --help'" zet.exe --port 5 move abs --pos 1
run 3 'no answer to the identification request: drive 9 on port 5 \(COM5\)' zet.exe --port 5 --slave 9 status
run 2 'COM6 does not exist.*: port 6 \(COM6\) did not open at 115200 baud' zet.exe --port 6 status
# The time with its offset from UTC, and a private log for the diagnosis when the log is off.
run 0 '"time": "[0-9T:.-]+(Z|[+-][0-9][0-9]:[0-9][0-9])"' zet.exe --port 5 --log off status --watch --count 1 --json
# The DLL has no ZET_GetLastExceptionCode: the exception code comes from the port
# log, from the private one when the user's is off.
for log in on off; do
  run 5 'the drive refused the request with Modbus exception 6 \(slave device busy\): drive 2 on port 5 \(COM5\)' \
    zet.exe --port 5 --slave 2 --log $log param get 100
done
run 1 "'zet sim' exists only on POSIX" zet.exe sim
if [ -f connect_status.exe ]; then
  run 0 'drives on port 5: 1 2 \(2 attached\)' connect_status.exe 5
  run 0 'drive 2 in position at -1500' move_wait.exe 5 2 -1500 20000
  run 0 'item 1 done: drive 1 in position at 2500' table_run.exe 5 1 1 2500
fi
echo "zet.exe under Wine: all as expected"
