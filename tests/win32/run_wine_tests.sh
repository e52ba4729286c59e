#!/usr/bin/env bash
# Runs the Windows suite under Wine: the export-table check of zetmotion.dll,
# then every case of every Windows test program, each in its own process and
# its own folder, against a fresh drive simulator (slaves 1 and 2) linked as
# COM3 and a second one (slave 1) linked as COM4, in a private Wine prefix of
# the DLL's width (32-bit for i686, 64-bit for x86_64). COM9 stays without a
# device. The network program also gets ser2net bridging TCP ports to COM3's
# terminal.
#
# usage: run_wine_tests.sh BUILD_WIN BUILD_POSIX
#   BUILD_WIN    a mingw-w64 build (zetmotion.dll, tests/win32/*.exe), 32 or 64 bits
#   BUILD_POSIX  the native build (the simulator program zetmotion-sim)
set -uo pipefail

usage() { echo "usage: $0 BUILD_WIN BUILD_POSIX" >&2; exit 2; }
die() { echo "run_wine_tests: $*" >&2; exit 1; }
[ $# -eq 2 ] || usage

HERE=$(cd "$(dirname "$0")" && pwd)
BUILD_WIN=$(cd "$1" 2>/dev/null && pwd) || die "no such build folder: $1"
BUILD_POSIX=$(cd "$2" 2>/dev/null && pwd) || die "no such build folder: $2"
# ZM_WINE_PROGRAMS="a b" runs only those programs.
read -r -a PROGRAMS <<<"${ZM_WINE_PROGRAMS:-win32_seam_tests win32_dll_tests win32_implib_test win32_unload_test win32_network_tests}"
WINE_TIMEOUT=300

command -v wine >/dev/null || die "wine is not installed (./run deps installs it)"
command -v python3 >/dev/null || die "python3 is not installed"

DLL=$BUILD_WIN/zetmotion.dll
# The DLL's width picks the tools, the expected export table and the prefix.
# x86_64's objdump reads both widths.
PROBE=$(command -v x86_64-w64-mingw32-objdump || command -v i686-w64-mingw32-objdump) ||
  die "no mingw-w64 objdump is installed"
case $("$PROBE" -f "$DLL" 2>/dev/null | sed -n 's/.*file format //p') in
  pei-x86-64) WIDTH=64 CROSS=x86_64 EXPECTED=expected_exports_win64.txt ;;
  *) WIDTH=32 CROSS=i686 EXPECTED=expected_exports.txt ;;  # also when the DLL is missing
esac
OBJDUMP=$(command -v $CROSS-w64-mingw32-objdump) || die "$CROSS-w64-mingw32-objdump is missing"
SIM=$BUILD_POSIX/sim/zetmotion-sim
if [ ! -x "$SIM" ]; then
  SIM=$(find "$BUILD_POSIX" -type f -name zetmotion-sim -perm -u+x 2>/dev/null | head -n 1)
fi
[ -n "$SIM" ] && [ -x "$SIM" ] || die "zetmotion-sim not found under $BUILD_POSIX"

TMP=$(mktemp -d "${TMPDIR:-/tmp}/zm-wine.XXXXXX") || die "cannot make a temporary folder"
export WINEPREFIX=$TMP/prefix WINEARCH=win$WIDTH WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
SIM_PID=
SIM4_PID=
SER2NET_PID=

stop_ser2net() {
  if [ -n "$SER2NET_PID" ]; then
    # ser2net may take long over a TERM: a second, then KILL.
    kill -TERM "$SER2NET_PID" 2>/dev/null
    for _ in $(seq 1 10); do kill -0 "$SER2NET_PID" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$SER2NET_PID" 2>/dev/null
    wait "$SER2NET_PID" 2>/dev/null
    SER2NET_PID=
  fi
}

# A TCP port of 127.0.0.1 that nothing listens on now.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Who holds the TCP port of 127.0.0.1 (the sockets of /proc/net/tcp with it as
# their own end, against the process's descriptors; state 0A is listening, inode
# 0 a closed socket waiting out its time; looking does not connect): "process"
# when PID listens on it, "other" when another program's socket has it,
# nothing when nobody does yet.
holder() { # port pid
  local sockets own state inode found=
  # The table first, then the descriptors: a socket PID makes meanwhile is then
  # among its descriptors already, never taken for another program's.
  sockets=$(awk -v p=":$(printf '%04X' "$1")" 'FNR > 1 && substr($2, length($2) - 4) == p &&
              $10 != "0" { print $4, $10 }' /proc/net/tcp /proc/net/tcp6 2>/dev/null)
  own=$(ls -l "/proc/$2/fd" 2>/dev/null | grep -o 'socket:\[[0-9]*\]')
  while read -r state inode; do
    [ -n "$inode" ] || continue
    grep -qF "socket:[$inode]" <<<"$own" || { echo other; return; }
    [ "$state" = 0A ] && found=process
  done <<<"$sockets"
  echo "$found"
}

# ser2net bridging a raw and a Telnet RFC 2217 port to COM3's terminal; their
# ports go to the Windows programs in ZM_SER2NET_RAW and ZM_SER2NET_TELNET.
# ser2net cannot pick its ports and does not say when one is taken (it runs on
# without it): ports another program holds are left for fresh ones, a few times.
start_ser2net() { # log-prefix
  command -v ser2net >/dev/null || { echo "    ser2net is not installed"; return 1; }
  local pty raw telnet i attempt a b
  pty=$(readlink "$WINEPREFIX/dosdevices/com3")
  for attempt in 1 2 3 4 5; do
    raw=$(free_port)
    telnet=$(free_port)
    while [ "$telnet" = "$raw" ]; do telnet=$(free_port); done
    {
      echo "connection: &raw"
      echo "  accepter: tcp,127.0.0.1,$raw"
      echo "  connector: serialdev,$pty,115200n81,local"
      echo "  options:"
      echo "    chardelay: false"
      echo "connection: &telnet"
      echo "  accepter: telnet(rfc2217),tcp,127.0.0.1,$telnet"
      echo "  connector: serialdev,$pty,115200n81,local"
      echo "  options:"
      echo "    chardelay: false"
    } >"$1.ser2net.yaml"
    ser2net -n -c "$1.ser2net.yaml" -P "$1.ser2net.pid" >"$1.ser2net.out" 2>&1 &
    SER2NET_PID=$!
    for i in $(seq 1 200); do
      a=$(holder "$raw" "$SER2NET_PID")
      b=$(holder "$telnet" "$SER2NET_PID")
      if [ "$a" = process ] && [ "$b" = process ]; then
        ZM_SER2NET_RAW=$raw ZM_SER2NET_TELNET=$telnet ZM_FREE_PORT=$(free_port)
        export ZM_SER2NET_RAW ZM_SER2NET_TELNET ZM_FREE_PORT
        return 0
      fi
      [ "$a" = other ] || [ "$b" = other ] && break
      sleep 0.1
    done
    [ "$a" = other ] || [ "$b" = other ] || break
    stop_ser2net
  done
  echo "    ser2net did not listen:"; sed 's/^/    | /' "$1.ser2net.out"
  stop_ser2net
  return 1
}

stop_sim() {
  stop_ser2net
  if [ -n "$SIM_PID" ]; then
    kill -TERM "$SIM_PID" 2>/dev/null
    wait "$SIM_PID" 2>/dev/null
    SIM_PID=
  fi
  if [ -n "$SIM4_PID" ]; then
    kill -TERM "$SIM4_PID" 2>/dev/null
    wait "$SIM4_PID" 2>/dev/null
    SIM4_PID=
  fi
}

cleanup() {
  stop_sim
  if [ -d "$WINEPREFIX" ]; then timeout 60 wineserver -k >/dev/null 2>&1; fi
  rm -rf "$TMP"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP PIPE

# Starts a fresh simulator and links COM3 to its pseudo-terminal.
start_sim() { # log-prefix
  "$SIM" --slaves 1,2 >"$1.sim.out" 2>"$1.sim.err" &
  SIM_PID=$!
  local pty="" i
  for i in $(seq 1 100); do
    pty=$(head -n 1 "$1.sim.out" 2>/dev/null)
    [ -n "$pty" ] && break
    kill -0 "$SIM_PID" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$pty" ] || [ ! -e "$pty" ]; then
    echo "    the simulator printed no terminal:"; sed 's/^/    | /' "$1.sim.err"
    stop_sim
    return 1
  fi
  ln -sfn "$pty" "$WINEPREFIX/dosdevices/com3"
  # COM4: the simulator makes (and at its end removes) the link itself.
  rm -f "$WINEPREFIX/dosdevices/com4"
  "$SIM" --slaves 1 --quiet --link "$WINEPREFIX/dosdevices/com4" >"$1.sim4.out" 2>"$1.sim4.err" &
  SIM4_PID=$!
  for i in $(seq 1 100); do
    [ -L "$WINEPREFIX/dosdevices/com4" ] && return 0
    kill -0 "$SIM4_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "    the COM4 simulator made no link:"; sed 's/^/    | /' "$1.sim4.err"
  stop_sim
  return 1
}

FAILED=()
failed() { FAILED+=("$1"); }

# ---- the export table (no Wine needed)
echo "== export table of zetmotion.dll ($WIDTH bits)"
if [ ! -f "$DLL" ]; then
  echo "FAIL zetmotion.dll was not built ($DLL)"
  failed "zetmotion.dll missing"
elif ! python3 "$HERE/check_exports.py" "$DLL" "$HERE/$EXPECTED" "$OBJDUMP"; then
  failed "export table"
fi

# ---- the prefix, once per run
echo "== Wine prefix ($WINEARCH)"
timeout "$WINE_TIMEOUT" wineboot -i >"$TMP/wineboot.log" 2>&1 || {
  sed 's/^/    | /' "$TMP/wineboot.log" | tail -n 20
  die "wineboot -i failed"
}
timeout 60 wineserver -w
rm -f "$WINEPREFIX"/dosdevices/com*

RUN=$WINEPREFIX/drive_c/zmtests
mkdir -p "$RUN"
[ -f "$DLL" ] && cp "$DLL" "$RUN/"

# ---- the programs, case by case
for prog in "${PROGRAMS[@]}"; do
  exe=$BUILD_WIN/tests/win32/$prog.exe
  echo "== $prog"
  if [ ! -f "$exe" ]; then
    echo "FAIL $prog.exe was not built"
    failed "$prog.exe missing"
    continue
  fi
  # The network program writes a port map beside its DLL: its own folder and copy.
  home=$RUN
  if [ "$prog" = win32_network_tests ]; then
    home=$RUN/network
    mkdir -p "$home"
    [ -f "$DLL" ] && cp "$DLL" "$home/"
  fi
  cp "$exe" "$home/"
  if ! cases=$(cd "$home" && timeout "$WINE_TIMEOUT" wine "$home/$prog.exe" --list 2>"$TMP/$prog.list.err" | tr -d '\r'); then
    echo "FAIL $prog --list"; sed 's/^/    | /' "$TMP/$prog.list.err"
    failed "$prog --list"
    continue
  fi
  for c in $cases; do
    dir=$RUN/$prog.$c
    mkdir -p "$dir"
    if ! start_sim "$TMP/$prog.$c"; then
      echo "FAIL $prog $c (simulator did not start)"
      failed "$prog $c"
      continue
    fi
    if [ "$prog" = win32_network_tests ] && ! start_ser2net "$TMP/$prog.$c"; then
      stop_sim
      echo "FAIL $prog $c (ser2net did not start)"
      failed "$prog $c"
      continue
    fi
    (cd "$dir" && timeout "$WINE_TIMEOUT" wine "$home/$prog.exe" "$c") >"$TMP/$prog.$c.out" 2>&1
    rc=$?
    stop_sim
    if [ "$rc" -eq 0 ]; then
      echo "ok   $c"
    else
      [ "$rc" -eq 124 ] && why="timed out after ${WINE_TIMEOUT}s" || why="exit $rc"
      echo "FAIL $c ($why)"
      tr -d '\r' <"$TMP/$prog.$c.out" | sed 's/^/    | /'
      failed "$prog $c"
    fi
  done
done

# ---- the DLL's benchmark program: that it runs (./run bench takes its figures)
echo "== zetmotion-dll-bench"
bench_exe=$BUILD_WIN/bench/zetmotion-dll-bench.exe
if [ ! -f "$bench_exe" ]; then
  echo "FAIL zetmotion-dll-bench.exe was not built"
  failed "zetmotion-dll-bench.exe missing"
elif ! start_sim "$TMP/dll-bench"; then
  echo "FAIL short run (simulator did not start)"
  failed "zetmotion-dll-bench"
else
  cp "$bench_exe" "$RUN/"
  (cd "$RUN" && timeout "$WINE_TIMEOUT" wine "$RUN/zetmotion-dll-bench.exe" 3 50) >"$TMP/dll-bench.out" 2>&1
  rc=$?
  stop_sim
  if [ "$rc" -eq 0 ]; then
    echo "ok   short run"
  else
    echo "FAIL short run (exit $rc)"
    tr -d '\r' <"$TMP/dll-bench.out" | sed 's/^/    | /'
    failed "zetmotion-dll-bench"
  fi
fi

echo
if [ ${#FAILED[@]} -gt 0 ]; then
  echo "Windows suite ($WIDTH bits): ${#FAILED[@]} failed:"
  printf '  %s\n' "${FAILED[@]}"
  exit 1
fi
echo "Windows suite ($WIDTH bits): all passed"
