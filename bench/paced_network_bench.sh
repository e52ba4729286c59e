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
PIDS=()
stop_all() {
  for p in "${PIDS[@]+"${PIDS[@]}"}"; do
    kill -TERM "$p" 2>/dev/null || true
    for _ in $(seq 10); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
}
trap 'stop_all; rm -rf "$OUT"' EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
listening() { grep -qi ":$(printf '%04X' "$1") [0-9A-F:]* 0A " /proc/net/tcp; }

# ser2net in front of DEVICE with the given accepter (PORT is filled in) and
# chardelay (default false); its port goes to PORT.
start_ser2net() { # name accepter-prefix [chardelay]
  PORT=$(free_port)
  {
    echo "connection: &$1"
    echo "  accepter: $2,127.0.0.1,$PORT"
    echo "  connector: serialdev,$DEVICE,115200n81,local"
    echo "  options:"
    echo "    chardelay: ${3:-false}"
  } > "$OUT/$1.yaml"
  ser2net -n -c "$OUT/$1.yaml" -P "$OUT/$1.pid" > "$OUT/$1.out" 2>&1 &
  PIDS+=($!)
  for _ in $(seq 50); do listening "$PORT" && return 0; sleep 0.1; done
  cat "$OUT/$1.out" >&2
  echo "ser2net did not listen" >&2
  exit 1
}

tagged() { # path
  python3 -c 'import json, sys
r = json.loads(sys.stdin.read()); r["bench"] = "paced"; r["path"] = sys.argv[1]; print(json.dumps(r))' "$1"
}

start_ser2net raw "tcp(nodelay)"
RAW_PORT=$PORT
start_ser2net rfc2217 "telnet(rfc2217),tcp(nodelay)"
RFC_PORT=$PORT
start_ser2net nagle tcp
NAGLE_PORT=$PORT
start_ser2net chardelay "tcp(nodelay)" true
CHARDELAY_PORT=$PORT
# ser2net lets a device go a moment after its client left.
settle() { sleep 0.3; }
# A delayed ACK per reply: about 25 transactions per second, so fewer of them.
FEW=$((N / 40 > 25 ? N / 40 : 25))

for _ in $(seq "$ROUNDS"); do
  "$ZM" "$DEVICE" "$N" read2 | tagged "pseudo-terminal"
  settle
  "$ZM" "tcp://127.0.0.1:$RAW_PORT" "$N" read2 | tagged "ser2net tcp(nodelay)"
  settle
  "$RAW" 127.0.0.1 "$RAW_PORT" "$N" | tagged "ser2net tcp(nodelay), raw socket"
  settle
  /usr/bin/python3 "$HERE/pymodbus_rtu_tcp.py" 127.0.0.1 "$RAW_PORT" "$((N / 4 > 50 ? N / 4 : 50))" |
    tagged "ser2net tcp(nodelay), pymodbus"
  settle
  "$ZM" "rfc2217://127.0.0.1:$RFC_PORT" "$N" read2 | tagged "ser2net rfc2217, tcp(nodelay)"
  settle
  "$ZM" "tcp://127.0.0.1:$NAGLE_PORT" "$FEW" read2 | tagged "ser2net tcp, Nagle on"
  settle
  "$ZM" "tcp://127.0.0.1:$CHARDELAY_PORT" "$((N / 4 > 50 ? N / 4 : 50))" read2 |
    tagged "ser2net tcp(nodelay), chardelay on"
  settle
done
