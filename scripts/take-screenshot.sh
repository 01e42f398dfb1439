#!/usr/bin/env bash
# Takes docs/screenshot.png (1920 x 1080) and docs/screenshot-1280x720.png from
# the real program under a virtual X server, with the demo simulator running.
# Needs a built tree: make build (the harness comes with the tests).
set -euo pipefail
cd "$(dirname "$0")/.."
harness=build/tests/gui/workbench/workbench_harness
script=tests/gui/workbench/demo.js
[ -x "$harness" ] || { echo "build first: make build" >&2; exit 1; }

shoot() {
  local size="$1" out="$2"
  xvfb-run -a -s "-screen 0 ${size}x24" bash -c '
    openbox >/dev/null 2>&1 &
    sleep 1
    "$0" "$1" >/dev/null 2>&1 &
    app=$!
    sleep 14   # start-up plus a dozen simulated readings for the trend
    import -window root "$2"
    kill $app
  ' "$PWD/$harness" "$PWD/$script" "$out"
  echo "wrote $out"
}

mkdir -p docs
shoot 1920x1080 docs/screenshot.png
shoot 1280x720 docs/screenshot-1280x720.png
