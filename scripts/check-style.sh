#!/usr/bin/env bash
# The formatter and the linters: every C++ file as .clang-format writes it,
# the page's scripts and tests through ESLint, its style sheet through
# Stylelint. Fails with each file and finding named.
set -euo pipefail
cd "$(dirname "$0")/.."

# The Unicode table is written by tools/ and is data, not code to format.
mapfile -t sources < <(git ls-files '*.cpp' '*.h' '*.inc' | grep -v -e '^tests/data/' -e '_table\.inc$')
clang-format --dry-run -Werror "${sources[@]}"

npx --no-install eslint --max-warnings 0 ui/js tests/page tests/gui bench/page
npx --no-install stylelint ui/workbench.css
