#!/usr/bin/env bash
# Transactions per second through ser2net (raw TCP) to the simulator, beside
# the simulator's own pseudo-terminal and beside pymodbus's RTU-over-TCP client
# through the same ser2net; and ser2net with its default character delay.
# Prints JSON lines {"bench": "network", "path": ..., "tx_per_s": ...}.
#   network_bench.sh BUILD_DIR DEVICE N ROUNDS
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$1 DEVICE=$2 N=$3 ROUNDS=$4
ZM=$BUILD/bench/zetmotion-bench
OUT=$(mktemp -d)
# shellcheck source=bench/ser2net_lib.sh
. "$HERE/ser2net_lib.sh"
trap 'stop_all; rm -rf "$OUT"' EXIT

start_ser2net nodelay tcp false
NODELAY=$PORT
start_ser2net chardelay tcp true
CHARDELAY=$PORT

for _ in $(seq "$ROUNDS"); do
  "$ZM" "$DEVICE" "$N" read2 | tagged network "pseudo-terminal"
  settle
  "$ZM" "tcp://127.0.0.1:$NODELAY" "$N" read2 | tagged network "ser2net raw"
  settle
  /usr/bin/python3 "$HERE/pymodbus_rtu_tcp.py" 127.0.0.1 "$NODELAY" "$((N / 10 > 50 ? N / 10 : 50))" | tagged network "ser2net raw, pymodbus"
  settle
  "$ZM" "tcp://127.0.0.1:$CHARDELAY" "$((N / 20 > 50 ? N / 20 : 50))" read2 | tagged network "ser2net raw, chardelay on"
  settle
done
