#!/usr/bin/env bash
# Installs every Debian and npm package the project needs. Safe to run again:
# it only asks apt and npm for what is missing.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

debian_packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev clang-format
  libgtk-3-dev libwebkit2gtk-4.1-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev sqlite3
  libmosquitto-dev mosquitto mosquitto-clients openssl libsecret-1-dev gnome-keyring libudev-dev
  xvfb xauth x11-utils xdotool openbox imagemagick
  dbus dbus-daemon
  chromium
  desktop-file-utils appstream lintian file dpkg-dev librsvg2-common
  g++-mingw-w64-x86-64-posix googletest wine wine64

  fonts-noto-core fonts-dejavu-core
  locales
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
# Node.js may come from another package that already brings npm.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  debian_packages+=(nodejs npm)
fi
for p in "${debian_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -qq
  as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page's chart library (inlined by the build) and the page tests' playwright-core, which
# drives Debian's chromium, pinned in the lock file.
if [ -f "$here/package.json" ]; then
  if [ ! -d "$here/node_modules/playwright-core" ] || [ ! -d "$here/node_modules/uplot" ] ||
    [ "$here/package-lock.json" -nt "$here/node_modules/.package-lock.json" ]; then
    (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi

touch "$here/.deps-installed"
