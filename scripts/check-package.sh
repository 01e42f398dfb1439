#!/usr/bin/env bash
# Builds the Debian package, checks it with lintian, installs it with apt,
# runs the installed bridge with the demo simulator, validates the installed
# desktop entry and metainfo, and removes it again: afterwards the machine has
# the same packages as before. Uses sudo when not run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
jobs="${JOBS:-$(nproc)}"
build="${PACKAGE_BUILD:-build-package}"
package=lumerith-workbench

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}
fail() {
  echo "check-package: $*" >&2
  exit 1
}
installed_packages() {
  dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package}\n' | awk '$1 ~ /^.i/ { print $2 }' | sort
}
# Prints what a validator said and fails when it said anything.
quiet_or_fail() {
  local what="$1" said
  shift
  said="$("$@" 2>&1)" || fail "$what: $said"
  [ -z "$said" ] || fail "$what: $said"
}

echo "== package: build"
mkdir -p "$build"
log="$build/make-package.log"
make --no-print-directory package JOBS="$jobs" PACKAGE_BUILD="$build" >"$log" 2>&1 ||
  { tail -n 40 "$log"; fail "make package failed (whole log: $log)"; }
# The version and the application's id as the build has them.
version="$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")"
app_id="$(sed -n 's/.*kAppId\[\] = "\(.*\)";$/\1/p' "$build/generated/lumerith/version.h")"
[ -n "$version" ] && [ -n "$app_id" ] || fail "no version or application id in $build"
deb="$build/${package}_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no $deb after make package"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb does not carry version $version"
dpkg-deb -c "$deb"

echo "== package: lintian"
# Running as root earns a notice on standard error, which is no finding.
lintian --fail-on error,warning "$deb" 2> >(grep -v 'running with root privileges' >&2) ||
  fail "lintian found errors or warnings"

echo "== package: install with apt"
# apt reads a local package as its own unprivileged user: give it a copy it can read.
staging="$(mktemp -d)"
chmod 755 "$staging"
cp "$deb" "$staging/"
chmod 644 "$staging/$(basename "$deb")"
installed_packages >"$staging/before"
was_installed=no
grep -qx "$package" "$staging/before" && was_installed=yes
cleanup() {
  if [ -n "${staging:-}" ]; then
    if [ "$was_installed" = no ] && dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null |
      grep -q '^.i'; then
      as_root env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq "$package" >/dev/null || true
    fi
    rm -rf "$staging"
  fi
}
trap cleanup EXIT
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  "$staging/$(basename "$deb")" >"$staging/install.log" 2>&1 ||
  { cat "$staging/install.log"; fail "apt-get install failed"; }
installed_packages >"$staging/with"

echo "== package: installed files"
desktop="/usr/share/applications/$app_id.desktop"
metainfo="/usr/share/metainfo/$app_id.metainfo.xml"
for f in /usr/bin/lumerith-workbench /usr/bin/lumerith-bridge "$desktop" "$metainfo" \
  "/usr/share/icons/hicolor/256x256/apps/$app_id.png" \
  "/usr/share/icons/hicolor/scalable/apps/$app_id.svg" \
  /usr/share/man/man1/lumerith-bridge.1.gz /usr/share/doc/$package/copyright; do
  [ -f "$f" ] || fail "$f is not installed"
done
quiet_or_fail "desktop-file-validate $desktop" desktop-file-validate "$desktop"
appstreamcli validate --no-net --strict "$metainfo" || fail "appstreamcli rejects $metainfo"
[ "$(man -w lumerith-bridge)" = /usr/share/man/man1/lumerith-bridge.1.gz ] ||
  fail "man does not find the bridge's page"

echo "== package: the installed bridge with the demo simulator"
connect='{"action":"connect","device":{"name":"Tarvoni KX-R9 (Demo Simulator)","address":"AA:BB:CC:11:22:33","raw_address":187723559281203,"rssi":-46,"is_sim":true}}'
events="$(cd / && printf '%s\n' "$connect" | (cat; sleep 3) | timeout 20 /usr/bin/lumerith-bridge)" ||
  fail "the installed bridge did not end with status 0"
grep -q '^{"event":"ble_connected","payload":{"name":"Tarvoni KX-R9 (Demo Simulator)"' <<<"$events" ||
  fail "no ble_connected from the installed bridge; it wrote: $events"
grep -q '^{"event":"ble_frame",' <<<"$events" ||
  fail "no reading from the simulator in 3 s; the bridge wrote: $events"
echo "ble_connected and $(grep -c '^{"event":"ble_frame",' <<<"$events") readings"
answer="$(timeout 10 /usr/bin/lumerith-bridge --version </dev/null 2>&1)" ||
  fail "lumerith-bridge --version failed: $answer"
[ "$answer" = "lumerith-bridge $version" ] || fail "lumerith-bridge --version says '$answer', not $version"
echo "lumerith-bridge --version: $answer"

echo "== package: remove"
if [ "$was_installed" = yes ]; then
  echo "$package was installed before this check: the new build stays installed"
else
  as_root env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq "$package" >/dev/null
  status="$(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null || true)"
  case "$status" in
    "" | un*) ;;
    *) fail "$package is still known to dpkg after its removal: '$status'" ;;
  esac
  while read -r line; do
    path="${line##* ./}"
    path="/${path%/}"
    case "$line" in
      d*) ;;
      *) [ ! -e "$path" ] || fail "$path is left after the removal" ;;
    esac
  done < <(dpkg-deb -c "$deb")
  # Anything apt brought in for the package goes too.
  comm -13 "$staging/before" "$staging/with" | grep -vx "$package" >"$staging/pulled" || true
  if [ -s "$staging/pulled" ]; then
    as_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq $(cat "$staging/pulled") >/dev/null
  fi
  installed_packages | diff -u "$staging/before" - ||
    fail "the installed packages differ from those before the check"
fi
echo "== package: passed in $((SECONDS - started)) s"
