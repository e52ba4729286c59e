#!/usr/bin/env bash
# Builds the C example of README.md from the README's own text and runs it
# against a simulated drive: a move that arrives, a drive in alarm before the
# move, and an alarm raised while the drive moves.
#   readme_example_test.sh README SIMULATOR C_COMPILER INCLUDE_DIR LIBRARY_DIR
set -euo pipefail
README=$1
SIM=$2
CC=$3
INCLUDE=$4
LIBDIR=$5

WORK=$(mktemp -d "${TMPDIR:-/tmp}/zetmotion-readme.XXXXXX")
SIM_PID=
stop_sim() {
  if [ -n "$SIM_PID" ]; then
    exec 3>&- || true
    kill -TERM "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
    SIM_PID=
  fi
}
trap 'stop_sim; rm -rf "$WORK"' EXIT
export XDG_STATE_HOME=$WORK
cd "$WORK"

# The first ```c block after the heading "## Using it from C".
awk '/^## Using it from C/ { section = 1 } section && /^```c$/ { keep = 1; next }
     keep && /^```$/ { exit } keep { print }' "$README" >example.c
[ -s example.c ] || { echo "no C example in $README" >&2; exit 1; }
"$CC" -std=c99 -Wall -Wextra -pedantic -Werror -I"$INCLUDE" example.c -L"$LIBDIR" -lzetmotion \
  -Wl,-rpath,"$LIBDIR" -o example
# Its Windows side compiles too, for 32 and 64 bits, where mingw-w64 is at hand.
for windows_cc in i686-w64-mingw32-gcc x86_64-w64-mingw32-gcc; do
  if command -v "$windows_cc" >/dev/null; then
    "$windows_cc" -std=c99 -Wall -Wextra -pedantic -Werror -I"$INCLUDE" -c example.c -o example.obj
  fi
done

# A simulator that takes commands through a pipe and traces requests on stderr.
start_sim() {
  rm -f ctl bus sim.out sim.err
  mkfifo ctl
  "$SIM" --slaves 1 --control --link "$WORK/bus" <ctl >sim.out 2>sim.err &
  SIM_PID=$!
  exec 3>ctl
  for _ in $(seq 200); do [ -L bus ] && return 0; sleep 0.05; done
  cat sim.err >&2
  echo "the simulator did not start" >&2
  exit 1
}

# Sends a control command and waits for the simulator's answer, so the drive is
# in the commanded state before the example starts.
sim_command() { # command
  local before
  before=$(grep -c -E '^(ok|error)' sim.out || true)
  echo "$1" >&3
  for _ in $(seq 400); do
    [ "$(grep -c -E '^(ok|error)' sim.out || true)" -gt "$before" ] && return 0
    sleep 0.025
  done
  echo "the simulator did not answer '$1'" >&2
  exit 1
}

expect() { # status pattern: runs the example and checks its exit status and output
  local want=$1 pattern=$2 got=0
  ./example "$WORK/bus" >out.txt 2>&1 || got=$?
  cat out.txt
  [ "$got" = "$want" ] || { echo "exit status $got, not $want" >&2; exit 1; }
  grep -Eq "$pattern" out.txt || { echo "no '$pattern' in the output" >&2; exit 1; }
}

echo "== a move that arrives"
start_sim
expect 0 '^in position at 10000$'
stop_sim

echo "== a drive in alarm before the move"
start_sim
sim_command "alarm 1 2"
expect 1 'ZET_ServoEnable failed: '
stop_sim

echo "== an alarm raised while the drive moves"
start_sim
(
  # The move's write (function 0x10 to register 2004) is in the trace: raise it.
  for _ in $(seq 400); do
    grep -q '^<- 01 10 07 D4' sim.err && break
    sleep 0.01
  done
  echo "alarm 1 2" >&3
) &
INJECT=$!
expect 1 'drive in alarm 2 \(following error beyond its limit\); ZET_ServoAlarmReset clears it'
grep -q 'the drive was NOT seen to stop' out.txt && { echo "the stop was not seen" >&2; exit 1; }
wait "$INJECT"
stop_sim
echo "the README's example behaves"
