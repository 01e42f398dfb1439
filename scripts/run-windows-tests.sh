#!/usr/bin/env bash
# The Windows build (MinGW-w64) and its tests under Wine: the portable unit
# tests as Windows programs, then lumerith-bridge.exe driven over COM5 from a
# Linux test program that plays the board on a pseudo-terminal. One Wine
# server for the whole run, in a fresh prefix under the build folder, with no
# display and no prompts for Mono or Gecko. With "bench", the Wine read
# timing benchmark runs instead of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${JOBS:-$(nproc)}"
build="${WINDOWS_BUILD:-build-windows}"
linux_build="${BUILD:-build}"
mode="${1:-test}"
linux_target=wine_bridge_tests
[ "$mode" = bench ] && linux_target=bench_wine_read_timing

echo "== Windows build (MinGW-w64, warnings as errors)"
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMERITH_WERROR=ON -DLUMERITH_TEST_AREAS= >/dev/null
cmake --build "$build" -j "$jobs"

echo "== the Linux side of the Wine tests"
if [ ! -f "$linux_build/CMakeCache.txt" ]; then
  cmake -S . -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMERITH_WERROR=ON \
    -DLUMERITH_TEST_AREAS= >/dev/null
fi
cmake --build "$linux_build" -j "$jobs" --target "$linux_target"

export WINEPREFIX="$PWD/$build/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
# The board's end of COM5: a link the tests point at their pseudo-terminal.
board="$PWD/$build/wine-board/com5"
export LUMERITH_WINE_BOARD="$board"
export LUMERITH_WINDOWS_BRIDGE="$PWD/$build/lumerith-bridge.exe"
LUMERITH_WINE="$(command -v wine)"
export LUMERITH_WINE

echo "== Wine prefix"
wineserver -k >/dev/null 2>&1 || true
rm -rf "$WINEPREFIX" "$(dirname "$board")"
mkdir -p "$(dirname "$board")"
ln -s /dev/null "$board"
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wineboot -i >/dev/null 2>&1
# Wine lists a port in HARDWARE\DEVICEMAP\SERIALCOMM, and links it in
# dosdevices, from HKLM\Software\Wine\Ports when its server starts.
wine reg add 'HKLM\Software\Wine\Ports' /v COM5 /t REG_SZ /d "$board" /f >/dev/null 2>&1
wineserver -k >/dev/null 2>&1 || true
wineserver -w
wineserver -p >/dev/null 2>&1
# The first program of a server session starts Wine's services; the tests
# start after it.
wine reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' >/dev/null 2>&1

if [ "$mode" = bench ]; then
  echo "== read timing of lumerith-bridge.exe on COM5 under Wine"
  "$linux_build/bench/wine/bench_wine_read_timing" "${ROUNDS:-20}"
  exit 0
fi

echo "== Windows unit tests under Wine"
ctest --test-dir "$build" --output-on-failure -j "$jobs"

echo "== lumerith-bridge.exe on COM5 under Wine"
"$linux_build/tests/integration/wine/wine_bridge_tests"
