#!/usr/bin/env bash
# Takes screenshots of the real program under a virtual X server with a window manager,
# the demo simulator running:
#   docs/screenshot.png (1920 x 1080 screen) and docs/screenshot-1280x720.png, the BLE log shown;
#   docs/screenshot-920x620-uart.png (the smallest window) and docs/screenshot-1366x768-uart.png,
#   the window's page at exactly that size with the UART console shown;
#   docs/screenshots/history-920x620-long-session.png and history-1920x1080-long-session.png,
#   the History view over a day of readings (10 a second) imported into a store of its own.
# Needs a built tree: make build (the harness comes with the tests).
set -euo pipefail
cd "$(dirname "$0")/.."
harness=build/tests/gui/workbench/workbench_harness
[ -x "$harness" ] || { echo "build first: make build" >&2; exit 1; }
# Openbox's title bar above the maximised window.
title_bar=21
# Every shot starts as a first start does: no settings kept from the last one, and none of
# the user's.
config_home=$(mktemp -d)
trap 'rm -rf "$config_home"' EXIT

# shoot SCREEN OUT SCRIPT WHAT: WHAT is "screen" (the whole screen) or "page" (the
# program's window without its frame).
shoot() {
  local screen="$1" out="$2" script="$3" what="$4"
  rm -rf "${config_home:?}"/*
  XDG_CONFIG_HOME="$config_home" xvfb-run -a -s "-screen 0 ${screen}x24" bash -c '
    openbox >/dev/null 2>&1 &
    sleep 1
    "$0" "$1" >/dev/null 2>&1 &
    app=$!
    sleep 14   # start-up plus a dozen simulated readings for the trend
    target=root
    if [ "$3" = page ]; then
      for w in $(xdotool search --onlyvisible --pid $app); do target=$w; done
    fi
    import -window "$target" "$2"
    kill $app
  ' "$PWD/$harness" "$PWD/$script" "$out" "$what"
  echo "wrote $out"
}

# A page of WIDTH x HEIGHT: the screen is taller by the title bar, so that the maximised
# window's inside has exactly that size.
shoot_page() {
  local width="$1" height="$2" out="$3" script="$4"
  shoot "${width}x$((height + title_bar))" "$out" "$script" page
}

# The History view at a page of WIDTH x HEIGHT over a day of readings that
# scripts/make-long-session.sh writes, imported by tests/gui/workbench/history_long.js into a
# store in a temporary XDG_DATA_HOME; shot once the chart shows the whole day, the pointer
# over the chart for its crosshair.
shoot_history() {
  local width="$1" height="$2" out="$3" work
  work=$(mktemp -d)
  scripts/make-long-session.sh 24 10 > "$work/day.csv" 2>/dev/null
  printf 'window.historyCase = {"csv": "%s", "pauseMs": 60000};\n' "$work/day.csv" > "$work/history.js"
  cat tests/gui/workbench/tap_events.js tests/gui/workbench/history_long.js >> "$work/history.js"
  XDG_DATA_HOME="$work/data" xvfb-run -a -s "-screen 0 ${width}x$((height + title_bar))x24" bash -c '
    openbox >/dev/null 2>&1 &
    sleep 1
    "$0" "$1" > "$3/reports" 2>&1 &
    app=$!
    for _ in $(seq 600); do grep -q "\"kind\":\"shown\"" "$3/reports" && break; sleep 0.1; done
    target=root
    for w in $(xdotool search --onlyvisible --pid $app); do target=$w; done
    xdotool mousemove $(($4 * 3 / 10)) $(($5 * 6 / 10))
    sleep 1
    import -window "$target" "$2"
    kill $app
  ' "$PWD/$harness" "$work/history.js" "$PWD/$out" "$work" "$width" "$height"
  rm -rf "$work"
  echo "wrote $out"
}

mkdir -p docs docs/screenshots
shoot 1920x1080 docs/screenshot.png tests/gui/workbench/demo.js screen
shoot 1280x720 docs/screenshot-1280x720.png tests/gui/workbench/demo.js screen
shoot_page 920 620 docs/screenshot-920x620-uart.png tests/gui/workbench/demo_uart.js
shoot_page 1366 768 docs/screenshot-1366x768-uart.png tests/gui/workbench/demo_uart.js
shoot_history 920 620 docs/screenshots/history-920x620-long-session.png
shoot_history 1920 1080 docs/screenshots/history-1920x1080-long-session.png
