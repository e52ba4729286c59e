#!/usr/bin/env bash
# zetmotion demo: a short session with two simulated drives, through the zet tool.
#   tools/demo.sh BUILD_POSIX_DIR      (./run demo builds the tree and runs this)
# ZM_DEMO_LATENCY=MS gives every zet command of the session --latency MS: the
# demo as a test gives the same room in every reply budget as the zet tool
# tests, for a loaded machine or a slow (sanitized) simulator.
set -euo pipefail

BUILD=${1:?usage: tools/demo.sh BUILD_POSIX_DIR}
ZET=$BUILD/tools/zet
if [ ! -x "$ZET" ]; then
  echo "demo: $ZET is not built (./run demo builds it)" >&2
  exit 1
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/zetmotion-demo.XXXXXX")
SIM_PID=
stop_sim() {
  if [ -n "$SIM_PID" ] && kill -0 "$SIM_PID" 2>/dev/null; then
    kill -INT "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
  fi
  SIM_PID=
}
cleanup() {
  stop_sim
  rm -rf "$WORK"
}
trap cleanup EXIT

# The logs go to the default folder under a private state folder, so the demo
# leaves nothing behind in the user's own.
export XDG_STATE_HOME=$WORK/state
mkdir -p "$XDG_STATE_HOME/KESTRAV/Pellarino"
BUS=$WORK/bus

step() { printf '\n== %s\n' "$*"; }
# Every drive command of the session goes to the simulator's terminal, with the
# result lines of actions and changes (log level 2) in the port's log.
zet() {
  local shown=() a
  for a in "$@"; do
    if [[ "$a" == *" "* ]]; then shown+=("\"$a\""); else shown+=("$a"); fi
  done
  printf '$ zet %s\n' "${shown[*]}"
  "$ZET" --device "$BUS" ${ZM_DEMO_LATENCY:+--latency "$ZM_DEMO_LATENCY"} --log-level 2 "$@"
}

step "Start a simulated bus with drives 1 and 2 (zet sim, in the background)"
"$ZET" sim --count 2 --link "$BUS" >"$WORK/sim.out" 2>&1 &
SIM_PID=$!
for _ in $(seq 200); do
  grep -q 'Ctrl-C stops' "$WORK/sim.out" 2>/dev/null && break
  if ! kill -0 "$SIM_PID" 2>/dev/null; then
    cat "$WORK/sim.out" >&2
    echo "demo: the simulator did not start" >&2
    exit 1
  fi
  sleep 0.05
done
grep -q 'Ctrl-C stops' "$WORK/sim.out" || { echo "demo: the simulator did not come up" >&2; exit 1; }
sed 's/^/  /' "$WORK/sim.out"
echo "(each zet command below runs with --device $BUS)"

step "Connect: find the drives on the bus"
zet scan

step "Who is drive 1"
zet info

step "Status before anything moves"
zet status

step "Servo on, then an absolute move watched until the drive is in position"
zet servo on
zet move abs --pos 20000 --vel 10000 --wait

step "Drive 2: an incremental move"
zet --slave 2 servo on
zet --slave 2 move inc --pos -5000 --vel 10000 --wait

step "Status of drive 1 after its move"
zet status

step "A parameter: set the working value, save it to ROM, read both"
zet param set 12 750
zet param save
zet param get 12 --rom

step "The position table: write item 3 (target -4000 at 12000 counts/s), show it, run it"
zet table set 3 dw0=-4000 dw4=12000 w12=0
zet table dump --items 3
zet table run 3 --wait
zet table save

step "A mistake: a drive that is not on the bus (the exit code tells scripts what happened)"
code=0
zet --slave 9 status 2>&1 || code=$?
echo "exit code $code"
[ "$code" -eq 3 ]

step "Servo off"
zet servo off
zet --slave 2 servo off

step "The log: where it is, a line of our own, the session's result lines"
zet log msg "demo session finished"
zet log where
echo "the drive functions' result lines of this session (log level 2: actions and changes):"
"$ZET" log tail --lines 100000 | grep -E 'ZET_|CUSTOM MSG' | tail -n 14 | sed 's/^/  /'

step "Stop the simulator"
stop_sim
echo "  $(tail -n 1 "$WORK/sim.out")"
printf '\ndemo done\n'
