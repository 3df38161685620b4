#!/bin/sh
# The course application as a screen reader sees it: on a private session bus with the
# desktop's own accessibility bus (at-spi2-core's launcher and registry), read and used by
# the desktop's own client library (pyatspi, in accessibility-client.py):
#   accessibility.sh BIN_DIR WORK_DIR
set -eu
bin=$1 work=$2
launcher=/usr/libexec/at-spi-bus-launcher
python=/usr/bin/python3
if [ ! -x "$launcher" ] || ! "$python" -c 'import pyatspi' 2>/dev/null || ! command -v dbus-run-session >/dev/null; then
  echo "accessibility: skipped: at-spi2-core, python3-pyatspi and dbus are needed (scripts/bootstrap installs them)"
  exit 0
fi
if [ -z "${QV_ACCESSIBILITY_INNER:-}" ]; then
  unset DISPLAY WAYLAND_DISPLAY
  QV_ACCESSIBILITY_INNER=1 exec dbus-run-session -- "$0" "$@"
fi
rm -rf "$work" && mkdir -p "$work"
"$launcher" --launch-immediately > "$work/launcher.log" 2>&1 &
launcher_pid=$!
app=
trap 'kill $app $launcher_pid 2>/dev/null || true' EXIT
# The application finds the accessibility bus when its launcher has the name.
for _ in $(seq 100); do
  gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress \
    > /dev/null 2>&1 && break
  sleep 0.1
done
"$bin/qvplayer" --headless --home "$work/home" --quit-after 120 \
  --automation "$(dirname "$0")/accessibility.js" > "$work/app.log" 2>&1 &
app=$!
status=0
"$python" "$(dirname "$0")/accessibility-client.py" "$work/tree.txt" || status=$?
if [ $status -ne 0 ]; then
  echo "--- the application's last lines:" >&2
  tail -n 5 "$work/app.log" >&2
  exit $status
fi
echo "accessibility: ok (the tree: $work/tree.txt)"
