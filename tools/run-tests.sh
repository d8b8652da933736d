#!/usr/bin/env bash
# Builds the Release and the sanitizer presets and runs the whole test
# suite in both, then gives each fuzz driver a short run; exits non-zero
# on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
for preset in release asan; do
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
bash tools/run-fuzz.sh 60
