#!/bin/sh
# Builds the Windows preset and runs its tests under wine. The tests use a
# wine prefix of their own inside the build tree (build/windows/wineprefix,
# made on first use by the suite's first test): no display, no network, no
# wine debug output. Extra arguments go to ctest.
set -eu
cd "$(dirname "$0")/.."
cmake --preset windows
cmake --build --preset windows -j 4
ctest --preset windows "$@"
