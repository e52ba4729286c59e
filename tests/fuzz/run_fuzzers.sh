#!/usr/bin/env bash
# Runs every fuzz target in BUILD_DIR for SECONDS each, all at once, with
# AddressSanitizer, UndefinedBehaviorSanitizer and leak detection, and prints
# the executions per target. Fails when any target found a crash, a leak or
# undefined behaviour; the input that shows it is kept in BUILD_DIR/artifacts.
#   run_fuzzers.sh BUILD_DIR SECONDS
# Each target starts from its seeds in tests/fuzz/corpus/<target>/ and what
# earlier runs found in BUILD_DIR/corpus/<target>/ (the seeds stay unchanged).
set -euo pipefail
BUILD=$(cd "$1" && pwd)
SECONDS_EACH=$2
HERE=$(cd "$(dirname "$0")" && pwd)
BIN=$BUILD/tests/fuzz

TARGETS=()
for t in receive_fuzzer item_csv_fuzzer zet_args_fuzzer sim_request_fuzzer; do
  [ -x "$BIN/$t" ] || { echo "missing $BIN/$t" >&2; exit 1; }
  TARGETS+=("$t")
done

export ASAN_OPTIONS=detect_leaks=1
# The receive target's port logs; a target that crashes leaves its folder here.
export TMPDIR=$BUILD/tmp
mkdir -p "$TMPDIR"
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
PIDS=()
for t in "${TARGETS[@]}"; do
  mkdir -p "$BUILD/corpus/$t" "$BUILD/artifacts/$t"
  "$BIN/$t" -max_total_time="$SECONDS_EACH" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$BUILD/artifacts/$t/" "$BUILD/corpus/$t" "$HERE/corpus/$t" \
    > "$BUILD/artifacts/$t.log" 2>&1 &
  PIDS+=($!)
done

failed=0
total=0
printf '%-20s %8s %12s %10s\n' target seconds executions "per second"
for i in "${!TARGETS[@]}"; do
  t=${TARGETS[$i]}
  log=$BUILD/artifacts/$t.log
  rc=0
  wait "${PIDS[$i]}" || rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  printf '%-20s %8s %12s %10s\n' "$t" "$SECONDS_EACH" "${runs:-?}" "${rate:-?}"
  total=$((total + ${runs:-0}))
  if [ "$rc" != 0 ]; then
    failed=1
    echo "== $t failed (exit $rc); its log, $log, ends:" >&2
    grep -E "ERROR|SUMMARY|runtime error|Test unit written|^  *#[0-9]+ " "$log" | head -n 40 >&2 || tail -n 40 "$log" >&2
    echo "   to replay an input: $BIN/$t FILE (receive_fuzzer: ZM_FUZZ_VERBOSE=1 shows the calls)" >&2
  fi
done
printf '%-20s %8s %12s\n' "all" "" "$total"
exit $failed
