#!/bin/sh
# Runs a test program on a private session bus with a Secret Service of its own
# (gnome-keyring, unlocked with a throwaway password), whose keyrings live in a temporary
# folder: the user's keyrings are never touched.
set -eu
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
status=0
HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
  dbus-run-session -- sh -c '
    printf test-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    exec "$@"' sh "$@" || status=$?
exit "$status"
