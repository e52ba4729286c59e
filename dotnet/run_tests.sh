#!/usr/bin/env bash
# Builds the .NET binding with Mono's compiler and runs what checks it against the
# simulator through libzetmotion.so: the NUnit suite, the example console program
# (examples/dotnet) and the first program of docs/dotnet.md.
#   run_tests.sh POSIX_BUILD_DIR [nunit-console options...]
# Output goes to build/dotnet of the tree. Needs mono-devel, nunit-console and
# libnunit-cil-dev (Debian's packages).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(dirname "$HERE")
POSIX=$(cd "$1" && pwd); shift
OUT=$ROOT/build/dotnet
NUNIT=/usr/lib/cli/nunit.framework-2.6.3/nunit.framework.dll
SIM=$POSIX/sim/zetmotion-sim
for f in "$POSIX/libzetmotion.so" "$SIM" "$NUNIT"; do [ -e "$f" ] || { echo "missing $f" >&2; exit 1; }; done
mkdir -p "$OUT"

# The library; every public member has its XML doc comment (a missing one fails the build).
echo "-- building Zetmotion.dll"
mcs -target:library -warn:4 -warnaserror -doc:"$OUT/Zetmotion.xml" -out:"$OUT/Zetmotion.dll" \
  -recurse:"$HERE/src/*.cs"
mcs -target:library -warnaserror -r:"$OUT/Zetmotion.dll" -r:"$NUNIT" -r:System.Core.dll \
  -out:"$OUT/Zetmotion.Tests.dll" -recurse:"$HERE/tests/*.cs"

# Mono finds libzetmotion.so (DllImport "zetmotion") through the loader's path.
export LD_LIBRARY_PATH=$POSIX${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
export ZETMOTION_ROOT=$ROOT ZETMOTION_SIM=$SIM
WORK=$(mktemp -d "${TMPDIR:-/tmp}/zetmotion-dotnet.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
export XDG_STATE_HOME=$WORK # the port logs of the programs below

# A program compiled against the binding, started through a wrapper that run_example.sh can run.
program() { # name source...
  local name=$1; shift
  mcs -warnaserror -r:"$OUT/Zetmotion.dll" -out:"$OUT/$name.exe" "$@"
  printf '#!/bin/sh\nexec mono "%s/%s.exe" "$@"\n' "$OUT" "$name" >"$OUT/$name"
  chmod +x "$OUT/$name"
}

echo "-- the example console program"
program ScanPort "$ROOT/examples/dotnet/ScanPort.cs"
bash "$ROOT/examples/run_example.sh" "$SIM" \
  '^drive 2: .*; position 0, velocity 0' "$OUT/ScanPort" >"$WORK/scan.txt" ||
  { cat "$WORK/scan.txt"; exit 1; }
cat "$WORK/scan.txt"
grep -q ': 2 drive(s)$' "$WORK/scan.txt" || { echo "ScanPort did not find both drives" >&2; exit 1; }

echo "-- the first program of docs/dotnet.md"
awk '/^## A first program/ { section = 1 } section && /^```csharp$/ { keep = 1; next }
     keep && /^```$/ { exit } keep { print }' "$ROOT/docs/dotnet.md" >"$WORK/FirstMove.cs"
[ -s "$WORK/FirstMove.cs" ] || { echo "no C# program in docs/dotnet.md" >&2; exit 1; }
program FirstMove "$WORK/FirstMove.cs"
bash "$ROOT/examples/run_example.sh" "$SIM" '^in position at 10000$' "$OUT/FirstMove"

echo "-- NUnit suite (port logs in build/dotnet/logs)"
rm -rf "$OUT/logs"
(cd "$OUT" && ZETMOTION_TEST_LOGS=$OUT/logs nunit-console -nologo -noshadow -xml="$OUT/TestResult.xml" Zetmotion.Tests.dll "$@")

# The NuGet package, where the classic nuget tool is at hand and both DLLs were built.
if command -v nuget >/dev/null && [ -f "$ROOT/build/win32/zetmotion.dll" ] && [ -f "$ROOT/build/win64/zetmotion.dll" ]; then
  echo "-- NuGet package"
  (cd "$HERE" && nuget pack Zetmotion.nuspec -BasePath "$ROOT" -OutputDirectory "$OUT" -NonInteractive >"$WORK/nuget.txt") ||
    { cat "$WORK/nuget.txt"; exit 1; }
  ls "$OUT"/Zetmotion.*.nupkg
else
  echo "-- no NuGet package: nuget (Debian's package of that name) or the Windows DLLs are missing"
fi
