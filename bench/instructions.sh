#!/usr/bin/env bash
# User-space instructions per transaction, counted by callgrind inside the
# library's own entry point only: ZET_ReadDwordRegister for zetmotion,
# modbus_read_registers for libmodbus, the same two-register read of slave 1 on
# DEVICE. Each program runs twice, with N1 and N2 timed transactions; the
# difference of the counts over N2 - N1 leaves out the opening, the first calls
# and everything outside the entry point. The kernel is not counted.
#   instructions.sh BUILD DEVICE N1 N2  -> one JSON line per library
set -euo pipefail
BUILD=$1 DEVICE=$2 N1=$3 N2=$4
command -v valgrind >/dev/null || { echo "instructions: valgrind is not installed" >&2; exit 1; }
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

count() { # function program args... -> instructions collected inside function
  local fn=$1; shift
  valgrind --tool=callgrind --callgrind-out-file="$TMP/out" --toggle-collect="$fn" "$@" \
    >/dev/null 2>"$TMP/err" || { cat "$TMP/err" >&2; exit 1; }
  sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$TMP/out"
}

measure() { # library function program workload
  local a b
  a=$(count "$2" "$3" "$DEVICE" "$N1" "$4")
  b=$(count "$2" "$3" "$DEVICE" "$N2" "$4")
  echo "{\"bench\":\"instructions\",\"library\":\"$1\",\"function\":\"$2\",\"per_tx\":$(( (b - a) / (N2 - N1) ))}"
}

measure zetmotion ZET_ReadDwordRegister "$BUILD/bench/zetmotion-bench" read2-api
if [ -x "$BUILD/bench/libmodbus-bench" ]; then
  measure libmodbus modbus_read_registers "$BUILD/bench/libmodbus-bench" read2
fi
