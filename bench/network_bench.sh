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

# ser2net in raw mode on a free port in front of DEVICE; its port goes to PORT.
start_ser2net() { # name chardelay
  PORT=$(free_port)
  {
    echo "connection: &$1"
    echo "  accepter: tcp,127.0.0.1,$PORT"
    echo "  connector: serialdev,$DEVICE,115200n81,local"
    echo "  options:"
    echo "    chardelay: $2"
  } > "$OUT/$1.yaml"
  ser2net -n -c "$OUT/$1.yaml" -P "$OUT/$1.pid" > "$OUT/$1.out" 2>&1 &
  PIDS+=($!)
  for _ in $(seq 50); do listening "$PORT" && return 0; sleep 0.1; done
  cat "$OUT/$1.out" >&2
  echo "ser2net did not listen" >&2
  exit 1
}

# One line of zetmotion-bench's JSON with the path added.
tagged() { # path
  python3 -c 'import json, sys
r = json.loads(sys.stdin.read()); r["bench"] = "network"; r["path"] = sys.argv[1]; print(json.dumps(r))' "$1"
}

start_ser2net nodelay false
NODELAY=$PORT
start_ser2net chardelay true
CHARDELAY=$PORT
# ser2net lets a device go a moment after its client left.
settle() { sleep 0.3; }

for _ in $(seq "$ROUNDS"); do
  "$ZM" "$DEVICE" "$N" read2 | tagged "pseudo-terminal"
  settle
  "$ZM" "tcp://127.0.0.1:$NODELAY" "$N" read2 | tagged "ser2net raw"
  settle
  /usr/bin/python3 "$HERE/pymodbus_rtu_tcp.py" 127.0.0.1 "$NODELAY" "$((N / 10 > 50 ? N / 10 : 50))" | tagged "ser2net raw, pymodbus"
  settle
  "$ZM" "tcp://127.0.0.1:$CHARDELAY" "$((N / 20 > 50 ? N / 20 : 50))" read2 | tagged "ser2net raw, chardelay on"
  settle
done
