#!/usr/bin/env bash
# Builds optimised and runs every benchmark, printing its figures. The long
# runs of docs/performance.md's table take their durations as arguments; LONG=1 uses them
# (the memory runs: 10 minutes each, an hour with LONG=1; MEMORY_MINUTES=N sets them alone).
set -euo pipefail
cd "$(dirname "$0")/.."
# The peer terminals that the side-by-side serial run measures (Debian packages).
missing=()
for program in picocom tio; do command -v "$program" >/dev/null || missing+=("$program"); done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then apt-get install -y --no-install-recommends "${missing[@]}"
  else sudo apt-get install -y --no-install-recommends "${missing[@]}"; fi
fi
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j "${JOBS:-$(nproc)}"
b=build-bench/bench
long="${LONG:-0}"
pick() { if [ "$long" = 1 ]; then echo "$2"; else echo "$1"; fi; }
memory_minutes="${MEMORY_MINUTES:-$(pick 10 60)}"
# The real program keeps its sessions under XDG_DATA_HOME and its settings under
# XDG_CONFIG_HOME: the benchmarks' own, not the user's.
export XDG_DATA_HOME="$PWD/build-bench/data-home"
export XDG_CONFIG_HOME="$PWD/build-bench/config-home"
display() { xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "$@" 2> >(grep -v 'Gtk-WARNING' >&2); }

echo "== spine: page command decode, event write";       "$b/spine/bench_spine"
echo "== reply parser";                                  "$b/protocol/bench_protocol"
echo "== session store: writer and history queries";    "$b/session/bench_session_store"
echo "== serial worker over a pseudo-terminal";          "$b/uart/bench_uart_stream" "$(pick 20 60)"
echo "== serial command latency with a port open";       "$b/uart/bench_uart_commands" "$(pick 200 1000)"
echo "== serial flood of 1 GB without a line feed";      "$b/uart/bench_uart_flood"
echo "== serial side by side: floor, cat, picocom, tio, lumerith-bridge"
BENCH_CPUS="${BENCH_CPUS:-}" "$b/peers/bench_serial_peers" "$(pick 5 60)"
echo "== serial end to end through lumerith-bridge";     "$b/serial_e2e/bench_serial_bridge" "$(pick 30 600)"
echo "== publishing 8,378 readings/s to a local broker"; "$b/publish/bench_publish_stream" "$(pick 60 600)"
echo "== BLE notifications through BlueZ";               "$b/bluez/bench_bluez_notify" "$(pick 20 60)"
echo "== real program: event stream into the page";     display "$b/throughput/bench_page_stream" 46080 "$(pick 10 60)"
echo "== real program: the History view's wheel and redraw under the stream"
display "$b/throughput/bench_page_stream" 46080 "$(pick 10 60)" history
echo "== real program reading a paced pty: 2-byte lines";  display "$b/desktop/bench_desktop_serial" "$(pick 10 60)" 2 settle=10
echo "== real program reading a paced pty: 11-byte lines"; display "$b/desktop/bench_desktop_serial" "$(pick 10 60)" 11
echo "== real program's memory with the demo simulator";  display "$b/desktop/bench_desktop_memory" sim "$memory_minutes"
echo "== real program's memory reading a pty: 8,378 readings/s"; display "$b/desktop/bench_desktop_memory" serial "$memory_minutes"
echo "== real program: start-up and idle";               display "$b/startup/bench_startup_idle" "$(pick 20 60)"
echo "== the web view with an empty page (memory floor)";  display "$b/startup/bench_webkit_floor"
echo "== what each web-view setting saves";              display "$b/startup/bench_webkit_settings"
for probe in still raf timer-paint; do
  echo "== the web view's own memory under page activity: $probe"
  display "$b/startup/bench_webkit_growth" "$probe" "$(pick 2 10)"
done
echo "== page in headless Chromium";                     node bench/page/run.mjs
