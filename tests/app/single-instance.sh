#!/bin/sh
# One qvplayer per home, on a private session bus: a second start on the same home hands
# its file to the first (which plays it) and ends with 0; --new-instance on that home is
# refused, and runs beside it on another home; without a session bus a second start on
# the same home is refused too:  single-instance.sh BIN_DIR WORK_DIR
set -eu
bin=$1 work=$2
if ! command -v dbus-run-session >/dev/null; then
  echo "single-instance: skipped: dbus is not installed (scripts/bootstrap installs it)"
  exit 0
fi
if [ -z "${QV_SINGLE_INNER:-}" ]; then
  unset DISPLAY WAYLAND_DISPLAY
  QV_SINGLE_INNER=1 exec dbus-run-session -- "$0" "$@"
fi
here=$(dirname "$0")
rm -rf "$work" && mkdir -p "$work"
ffmpeg -v error -y -f lavfi -i testsrc2=size=320x180:rate=25:duration=5 -pix_fmt yuv420p "$work/clip.mp4"
fail() { echo "single-instance: $*" >&2; tail -n 5 "$work/first.log" >&2 || true; exit 1; }
wait_line() { # FILE TEXT: up to 20 s
  for _ in $(seq 100); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.2; done
  fail "no \"$2\" in $1"
}
"$bin/qvplayer" --headless --home "$work/home" --quit-after 90 \
  --automation "$here/single-instance.js" > "$work/first.log" 2>&1 &
first=$!
trap 'kill $first 2>/dev/null || true' EXIT
wait_line "$work/first.log" '^ready'

# The same home: the file plays in the first run's window, and the second start ends at once.
status=0
timeout 20 "$bin/qvplayer" --headless --home "$work/home" "$work/clip.mp4" > "$work/second.log" 2>&1 || status=$?
[ $status -eq 0 ] || fail "the second start ended with $status: $(cat "$work/second.log")"
wait_line "$work/first.log" '^opened clip.mp4'
# Nothing given: only the window to the front; still one run.
timeout 20 "$bin/qvplayer" --headless --home "$work/home" > "$work/third.log" 2>&1 || fail "an empty hand-over failed"

# --new-instance on the same home is refused with a message; on another home it runs.
status=0
LC_ALL=en_US.UTF-8 timeout 20 "$bin/qvplayer" --headless --home "$work/home" --new-instance > "$work/new.log" 2>&1 || status=$?
[ $status -eq 1 ] || fail "--new-instance on the same home ended with $status"
grep -q 'another qvplayer is running with this home' "$work/new.log" || fail "no message: $(cat "$work/new.log")"
timeout 30 "$bin/qvplayer" --headless --home "$work/other" --new-instance --quit-after 2 > "$work/other.log" 2>&1 \
  || fail "a run on another home did not run beside the first: $(cat "$work/other.log")"
kill $first; wait $first 2>/dev/null || true

# Without a session bus the lock alone decides.
env -u DBUS_SESSION_BUS_ADDRESS "$bin/qvplayer" --headless --home "$work/nobus" --quit-after 20 \
  > "$work/nobus-first.log" 2>&1 &
first=$!
sleep 2
status=0
env -u DBUS_SESSION_BUS_ADDRESS timeout 20 "$bin/qvplayer" --headless --home "$work/nobus" "$work/clip.mp4" \
  > "$work/nobus-second.log" 2>&1 || status=$?
[ $status -eq 1 ] || fail "without a bus a second start on the same home ended with $status"
echo "single-instance: ok"
