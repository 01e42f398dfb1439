#!/usr/bin/env bash
# Builds optimised and runs every benchmark, printing its figures.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j "${JOBS:-$(nproc)}"
for b in build-bench/bench/*/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
if [ -f bench/page/run.mjs ]; then
  echo "== page benchmark (headless Chromium)"
  node bench/page/run.mjs
fi
