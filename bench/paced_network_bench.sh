#!/usr/bin/env bash
# A line at its own pace: the simulator paced at 115200 baud (reply bytes leave
# as a UART sends them), reached through its pseudo-terminal and through ser2net
# in docs/network.md's configurations (tcp(nodelay) accepters, chardelay off).
# Through the same ser2net: the library, a raw C socket client and pymodbus's
# RTU-over-TCP client; and the library through an accepter with Nagle on, the
# configuration the docs gave before, which waits for a delayed ACK per reply,
# and through ser2net's default character delay.
# Prints JSON lines {"bench": "paced", "path": ..., "tx_per_s": ...}.
#   paced_network_bench.sh BUILD_DIR DEVICE N ROUNDS
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$1 DEVICE=$2 N=$3 ROUNDS=$4
ZM=$BUILD/bench/zetmotion-bench
RAW=$BUILD/bench/raw-socket-bench
OUT=$(mktemp -d)
# shellcheck source=bench/ser2net_lib.sh
. "$HERE/ser2net_lib.sh"
trap 'stop_all; rm -rf "$OUT"' EXIT

start_ser2net raw "tcp(nodelay)" false
RAW_PORT=$PORT
start_ser2net rfc2217 "telnet(rfc2217),tcp(nodelay)" false
RFC_PORT=$PORT
start_ser2net nagle tcp false
NAGLE_PORT=$PORT
start_ser2net chardelay "tcp(nodelay)" true
CHARDELAY_PORT=$PORT
# A delayed ACK per reply: about 25 transactions per second, so fewer of them.
FEW=$((N / 40 > 25 ? N / 40 : 25))

for _ in $(seq "$ROUNDS"); do
  "$ZM" "$DEVICE" "$N" read2 | tagged paced "pseudo-terminal"
  settle
  "$ZM" "tcp://127.0.0.1:$RAW_PORT" "$N" read2 | tagged paced "ser2net tcp(nodelay)"
  settle
  "$RAW" 127.0.0.1 "$RAW_PORT" "$N" | tagged paced "ser2net tcp(nodelay), raw socket"
  settle
  # As many as the others: at the line's pace the client's own cost hardly counts.
  /usr/bin/python3 "$HERE/pymodbus_rtu_tcp.py" 127.0.0.1 "$RAW_PORT" "$N" |
    tagged paced "ser2net tcp(nodelay), pymodbus"
  settle
  "$ZM" "rfc2217://127.0.0.1:$RFC_PORT" "$N" read2 | tagged paced "ser2net rfc2217, tcp(nodelay)"
  settle
  "$ZM" "tcp://127.0.0.1:$NAGLE_PORT" "$FEW" read2 | tagged paced "ser2net tcp, Nagle on"
  settle
  "$ZM" "tcp://127.0.0.1:$CHARDELAY_PORT" "$((N / 4 > 50 ? N / 4 : 50))" read2 |
    tagged paced "ser2net tcp(nodelay), chardelay on"
  settle
done
