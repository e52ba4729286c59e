#!/usr/bin/env bash
# The .NET binding's ZET_ReadDwordRegister (through its DllImport, and through
# Drive.ReadDword) beside the C call, against the same simulated slave, in one run:
# rounds alternate the clients, each figure is the best of its rounds.
#   dotnet_bench.sh BUILD_DIR DEVICE N ROUNDS [--smoke]
# Prints nothing but a note where Mono is missing or the build is a sanitizer's.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "$1" && pwd) DEVICE=$2 N=$3 ROUNDS=$4
SMOKE=$([ "${5:-}" = --smoke ] && echo 1 || echo 0)
command -v mcs >/dev/null && command -v mono >/dev/null || { echo "mono-devel is missing: no .NET figures" >&2; exit 0; }
grep -q '^ZM_SANITIZE:STRING=$' "$BUILD/CMakeCache.txt" 2>/dev/null ||
  { echo "a sanitizer build: no .NET figures" >&2; exit 0; }

OUT=$(mktemp -d "${TMPDIR:-/tmp}/zetmotion-dotnet-bench.XXXXXX")
trap 'rm -rf "$OUT"' EXIT
mcs -optimize+ -target:library -out:"$OUT/Zetmotion.dll" -recurse:"$HERE/../dotnet/src/*.cs"
mcs -optimize+ -r:"$OUT/Zetmotion.dll" -out:"$OUT/ZetmotionBench.exe" "$HERE/DotnetBench.cs"

for _ in $(seq "$ROUNDS"); do
  "$BUILD/bench/zetmotion-bench" "$DEVICE" "$N" read2-api | tail -n 1 |
    sed 's/"library": *"zetmotion"/"library": "C"/' >>"$OUT/rounds.jsonl"
  LD_LIBRARY_PATH=$BUILD XDG_STATE_HOME=$OUT mono "$OUT/ZetmotionBench.exe" "$DEVICE" "$N" >>"$OUT/rounds.jsonl"
done
cat "$OUT/rounds.jsonl"
python3 - "$OUT/rounds.jsonl" "$SMOKE" <<'PY'
import json, sys
best = {}
for line in open(sys.argv[1]):
    r = json.loads(line)
    if r["library"] not in best or r["tx_per_s"] > best[r["library"]]["tx_per_s"]:
        best[r["library"]] = r
c = best["C"]["tx_per_s"]
print()
print("%-22s %12s %12s %14s" % ("ZET_ReadDwordRegister", "tx/s", "vs C call", "CPU us/tx"))
for name in ("C", "binding", "Drive.ReadDword"):
    r = best[name]
    print("%-22s %12.0f %12.2f %14.1f" % (name, r["tx_per_s"], r["tx_per_s"] / c, r["cpu_us_per_tx"]))
print()
print("binding = the .NET DllImport under Mono (goal: at least 0.80 of the C call);")
print("Drive.ReadDword = the checked call with its closed-port guard.")
if sys.argv[2] != "1":
    print(".NET binding / C call: %.2f" % (best["binding"]["tx_per_s"] / c))
PY
