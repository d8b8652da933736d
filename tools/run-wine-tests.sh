#!/bin/sh
# Builds the Windows preset and runs its tests under wine, in a wine
# prefix of its own inside the build tree (made on first use): no display,
# no network, no wine debug output. Extra arguments go to ctest.
set -eu
cd "$(dirname "$0")/.."
export WINEPREFIX="$PWD/build/windows/wineprefix"
export WINEDEBUG=-all
# No Mono or Gecko installers: nothing here needs them, and they would
# reach for the network.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cmake --preset windows
cmake --build --preset windows -j 4
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot --init
  wineserver --wait
fi
ctest --preset windows -j 4 "$@"
