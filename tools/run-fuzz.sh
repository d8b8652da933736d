#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every fuzz driver at once for a
# fixed time, each from the seeds the seed maker writes, the corpus kept in
# fuzz/corpus and the inputs kept from earlier findings. Exits non-zero
# when any driver finds a fault; its input is left in
# build/fuzz/run/artifacts/<driver>/.
#   tools/run-fuzz.sh [SECONDS_PER_DRIVER]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
drivers=(reader forward repair append parser writer_sequence)

cmake --preset fuzz
cmake --build --preset fuzz
out=build/fuzz/run
rm -rf "$out"
mkdir -p "$out"
build/fuzz/fuzz/make_seeds "$out/seeds" >/dev/null

pids=()
for driver in "${drivers[@]}"; do
  mkdir -p "$out/corpus/$driver" "$out/artifacts/$driver"
  inputs=("$out/corpus/$driver")
  for dir in "$out/seeds/$driver" "fuzz/corpus/$driver" "fuzz/regressions/$driver"; do
    [ -d "$dir" ] && inputs+=("$dir")
  done
  build/fuzz/fuzz/"${driver}_fuzzer" \
    -rss_limit_mb=512 -malloc_limit_mb=64 -timeout=5 -max_total_time="$seconds" \
    -dict=fuzz/avi.dict -artifact_prefix="$out/artifacts/$driver/" -print_final_stats=1 \
    "${inputs[@]}" >"$out/$driver.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!drivers[@]}"; do
  driver=${drivers[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz $driver: $(grep -E '^#[0-9]+' "$out/$driver.log" | tail -1)"
  else
    failed=1
    echo "fuzz $driver: FAILED; the end of its log ($out/$driver.log):"
    tail -40 "$out/$driver.log"
  fi
done
exit $failed
