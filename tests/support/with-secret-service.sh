#!/bin/sh
# Runs a command inside a fresh session bus with an unlocked keyring of its own, so
# that key-store tests meet a real Secret Service and leave no daemon behind.
# usage: with-secret-service.sh COMMAND [ARG...]
set -eu
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY
exec dbus-run-session -- sh -c '
  printf test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  QV_EXPECT_SECRET_SERVICE=1 "$@"' sh "$@"
