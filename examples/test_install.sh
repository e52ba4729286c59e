#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds two programs against the
# installed copy: one with find_package(zetmotion), one with pkg-config.
#   test_install.sh BUILD_DIR SOURCE_DIR CMAKE C_COMPILER SANITIZER
set -euo pipefail
BUILD=$1
SRC=$2
CMAKE=$3
CC=$4
SANITIZE=${5:-}

if [ -n "$SANITIZE" ]; then
  # An instrumented library needs the sanitizer runtime in every program that
  # loads it; a plain consumer build cannot provide it.
  echo "skipped: the package test needs a build without sanitizers (this one: $SANITIZE)"
  exit 77
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/zetmotion-install.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
PREFIX=$WORK/prefix

"$CMAKE" --install "$BUILD" --prefix "$PREFIX" >"$WORK/install.log"
echo "installed:"
(cd "$PREFIX" && find . -type f -o -type l | sort | sed 's/^\./  /')

need() { [ -e "$PREFIX/$1" ] || { echo "missing after install: $1" >&2; exit 1; }; }
need include/zetmotion.h
need include/zetmotion_text.h
need share/man/man1/zet.1
need share/bash-completion/completions/zet
PC=$(cd "$PREFIX" && find . -name zetmotion.pc | head -n 1)
[ -n "$PC" ] || { echo "missing after install: zetmotion.pc" >&2; exit 1; }
LIBDIR=$(dirname "$(dirname "${PC#./}")")
need "$LIBDIR/libzetmotion.so"
need "$LIBDIR/cmake/zetmotion/zetmotionConfig.cmake"
need "$LIBDIR/cmake/zetmotion/zetmotionConfigVersion.cmake"
need bin/zet
"$PREFIX/bin/zet" --version

echo "== find_package(zetmotion 0.1)"
"$CMAKE" -S "$SRC/examples/consumer" -B "$WORK/cmake-consumer" -DCMAKE_PREFIX_PATH="$PREFIX" >"$WORK/configure.log"
"$CMAKE" --build "$WORK/cmake-consumer" >"$WORK/build.log"
"$WORK/cmake-consumer/consumer"

echo "== find_package(zetmotion 1.0) must refuse the installed 0.x"
if "$CMAKE" -S "$SRC/examples/consumer" -B "$WORK/cmake-wrong" -DCMAKE_PREFIX_PATH="$PREFIX" \
     -DZM_WANT_VERSION=1.0 >"$WORK/wrong.log" 2>&1; then
  echo "a request for version 1.0 was accepted" >&2
  exit 1
fi
grep -q 'compatible with requested version "1.0"' "$WORK/wrong.log" || { cat "$WORK/wrong.log" >&2; exit 1; }
echo "refused, as it should be"

echo "== pkg-config zetmotion"
export PKG_CONFIG_PATH=$PREFIX/$LIBDIR/pkgconfig
pkg-config --modversion zetmotion
# The prefix comes from the file's own place: libdir leads into this install.
[ "$(realpath "$(pkg-config --variable=libdir zetmotion)")" = "$(realpath "$PREFIX/$LIBDIR")" ] ||
  { echo "libdir is $(pkg-config --variable=libdir zetmotion), not $PREFIX/$LIBDIR" >&2; exit 1; }
pc_consumer() { # output
  local flags
  flags=$(pkg-config --cflags --libs zetmotion)
  echo "flags: $flags"
  # shellcheck disable=SC2086
  "$CC" -std=c99 -Wall -Werror "$SRC/examples/consumer/consumer.c" $flags \
    -Wl,-rpath,"$(pkg-config --variable=libdir zetmotion)" -o "$1"
  "$1"
}
pc_consumer "$WORK/pc-consumer"

echo "== pkg-config zetmotion after the installed tree was moved"
mv "$PREFIX" "$WORK/moved"
export PKG_CONFIG_PATH=$WORK/moved/$LIBDIR/pkgconfig
case "$(pkg-config --cflags --libs zetmotion)" in
  *"$WORK/moved/"*) ;;
  *) echo "flags do not follow the moved tree: $(pkg-config --cflags --libs zetmotion)" >&2; exit 1 ;;
esac
pc_consumer "$WORK/pc-moved"
