#!/usr/bin/env bash
# Runs an example against a simulated bus with drives 1 and 2 and checks what it
# prints.
#   run_example.sh SIMULATOR EXPECTED_REGEX EXAMPLE [ARGS...]
# The example gets the simulator's terminal as its first argument, then ARGS.
set -euo pipefail
SIM=$1
EXPECT=$2
EXAMPLE=$3
shift 3

WORK=$(mktemp -d "${TMPDIR:-/tmp}/zetmotion-example.XXXXXX")
SIM_PID=
cleanup() {
  if [ -n "$SIM_PID" ]; then
    kill -TERM "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT
# The examples' port logs go to the temporary folder.
export XDG_STATE_HOME=$WORK
cd "$WORK"

"$SIM" --slaves 1,2 --quiet --link "$WORK/bus" >"$WORK/sim.out" 2>"$WORK/sim.err" &
SIM_PID=$!
for _ in $(seq 200); do
  [ -s "$WORK/sim.out" ] && break
  if ! kill -0 "$SIM_PID" 2>/dev/null; then
    cat "$WORK/sim.err" >&2
    echo "the simulator did not start" >&2
    exit 1
  fi
  sleep 0.05
done
[ -s "$WORK/sim.out" ] || { echo "the simulator printed no device" >&2; exit 1; }

"$EXAMPLE" "$WORK/bus" "$@" | tee "$WORK/example.out"
if ! grep -Eq "$EXPECT" "$WORK/example.out"; then
  echo "expected output matching: $EXPECT" >&2
  exit 1
fi
