#!/bin/sh
# Builds the Windows presets and runs their tests under wine: the 64-bit
# one (windows), then the 32-bit one (windows-i686) when its compiler and
# 32-bit wine (Debian's wine32:i386) are installed; without them it says
# so and skips it. Each build's tests use a wine prefix of their own inside
# its build tree (build/windows/wineprefix, a 32-bit prefix in
# build/windows-i686/wineprefix), made on first use by the suite's first
# test: no display, no network, no wine debug output. Extra arguments go
# to ctest, for both builds.
set -eu
cd "$(dirname "$0")/.."
cmake --preset windows
cmake --build --preset windows -j 4
ctest --preset windows "$@"
if command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1 && [ -x /usr/lib/wine/wine ]; then
  cmake --preset windows-i686
  cmake --build --preset windows-i686 -j 4
  ctest --preset windows-i686 "$@"
else
  echo "run-wine-tests: g++-mingw-w64-i686-posix or 32-bit wine (wine32:i386) is not installed; the 32-bit Windows build and its tests are skipped"
fi
