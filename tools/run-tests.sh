#!/usr/bin/env bash
# Builds the Release and the sanitizer presets and runs the whole test
# suite in both, then the Windows builds' tests under wine (where mingw-w64
# and wine are installed: the 64-bit build's, then the 32-bit build's where
# 32-bit wine is installed too), then gives each fuzz driver a short run;
# exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
for preset in release asan; do
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
# After the Linux tests: the Windows build compares its recording with
# the one the release tests made.
if command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 && command -v wine >/dev/null 2>&1; then
  bash tools/run-wine-tests.sh
else
  echo "run-tests: mingw-w64 or wine is not installed; the Windows build and its tests are skipped"
fi
bash tools/run-fuzz.sh 60
