# Shared by the network benchmarks (sourced): ser2net in front of a simulator's
# terminal on a free port of 127.0.0.1, stopped by PID at exit, and the JSON
# line of a benchmark program tagged with its path. The sourcing script sets
# DEVICE and OUT (a private folder) first.
PIDS=()
stop_all() {
  for p in "${PIDS[@]+"${PIDS[@]}"}"; do
    kill -TERM "$p" 2>/dev/null || true
    for _ in $(seq 10); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
listening() { grep -qi ":$(printf '%04X' "$1") [0-9A-F:]* 0A " /proc/net/tcp; }

# ser2net in front of DEVICE with the accepter ("tcp", "tcp(nodelay)",
# "telnet(rfc2217),tcp(nodelay)") and chardelay; its port goes to PORT.
start_ser2net() { # name accepter chardelay
  PORT=$(free_port)
  {
    echo "connection: &$1"
    echo "  accepter: $2,127.0.0.1,$PORT"
    echo "  connector: serialdev,$DEVICE,115200n81,local"
    echo "  options:"
    echo "    chardelay: $3"
  } > "$OUT/$1.yaml"
  ser2net -n -c "$OUT/$1.yaml" -P "$OUT/$1.pid" > "$OUT/$1.out" 2>&1 &
  PIDS+=($!)
  for _ in $(seq 50); do listening "$PORT" && return 0; sleep 0.1; done
  cat "$OUT/$1.out" >&2
  echo "ser2net did not listen" >&2
  exit 1
}

# One JSON line of a benchmark program with the bench and path added.
tagged() { # bench path
  python3 -c 'import json, sys
r = json.loads(sys.stdin.read()); r["bench"] = sys.argv[1]; r["path"] = sys.argv[2]; print(json.dumps(r))' "$1" "$2"
}

# ser2net lets a device go a moment after its client left.
settle() { sleep 0.3; }
