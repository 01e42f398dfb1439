#!/usr/bin/env bash
# Every test: the formatter and the linters, the unit, integration and GUI tests of the normal build (warnings
# as errors, g++), the page tests in headless Chromium, the portable layers
# built alone with g++ and clang and their unit tests, then one clang build with
# AddressSanitizer + UndefinedBehaviorSanitizer of the unit and integration
# tests and short libFuzzer runs (with the leak check at every ending of every
# program, the bridge's included: a leak fails the test that sees its status),
# one ThreadSanitizer build of the same tests,
# the Debian package built, installed, tried and removed again, and the
# Windows build with its tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${JOBS:-$(nproc)}"

echo "== style: clang-format, ESLint, Stylelint"
bash scripts/check-style.sh

echo "== build (g++, warnings as errors)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMERITH_WERROR=ON \
  -DLUMERITH_TEST_AREAS= -DLUMERITH_PAGE="$PWD/ui/workbench.html" >/dev/null
cmake --build build -j "$jobs"

echo "== unit, integration and GUI tests"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== page tests (headless Chromium)"
LUMERITH_BUILT_PAGE="$PWD/build/ui/workbench.html" npm test

echo "== portable layers alone, with no platform layer (g++ and clang, warnings as errors)"
for compiler in gcc:g++ clang:clang++; do
  CC=${compiler%%:*} CXX=${compiler#*:} cmake -S . -B "build-none-${compiler%%:*}" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMERITH_WERROR=ON -DLUMERITH_PLATFORM=none \
    -DLUMERITH_BENCH=OFF -DLUMERITH_TEST_AREAS= >/dev/null
  cmake --build "build-none-${compiler%%:*}" -j "$jobs"
  ctest --test-dir "build-none-${compiler%%:*}" --output-on-failure -j "$jobs"
done

echo "== sanitizer build (clang, ASan + UBSan) and fuzz runs"
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLUMERITH_WERROR=ON -DLUMERITH_SANITIZE=ON -DLUMERITH_GUI=OFF -DLUMERITH_FUZZ=ON -DLUMERITH_TEST_AREAS= >/dev/null
cmake --build build-asan -j "$jobs"
# Leaks stay checked: the programs end through _Exit, and their sanitizer
# builds run the check there themselves (spine/exit_process.cpp).
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -L 'unit|integration|fuzz'

echo "== thread sanitizer build (clang, TSan) of the unit and integration tests"
CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLUMERITH_WERROR=ON -DLUMERITH_TSAN=ON -DLUMERITH_GUI=OFF -DLUMERITH_BENCH=OFF -DLUMERITH_TEST_AREAS= >/dev/null
cmake --build build-tsan -j "$jobs"
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan-glib.supp" \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L 'unit|integration'

echo "== Debian package: build, lintian, install with apt, the installed bridge, removal"
JOBS="$jobs" bash scripts/check-package.sh

echo "== Windows build (MinGW-w64) and its tests under Wine"
JOBS="$jobs" bash scripts/run-windows-tests.sh
