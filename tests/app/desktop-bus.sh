#!/bin/sh
# The course application on a private session bus of its own, steered and read by a real
# MPRIS client (playerctl) and gdbus, checked against what the application's player shows
# (desktop-bus.js reports it): desktop-bus.sh BIN_DIR SAMPLES_SCRIPT WORK_DIR
set -eu
bin=$1 make_samples=$2 work=$3
export QV_COURSE="$bin/qv-course"
for tool in dbus-run-session playerctl gdbus; do
  if ! command -v "$tool" >/dev/null; then
    echo "desktop-bus: skipped: $tool is not installed (scripts/bootstrap installs it)"
    exit 0
  fi
done
if [ -z "${QV_DESKTOP_BUS_INNER:-}" ]; then
  # No keyring, no display: only what the test starts is on this bus.
  unset DISPLAY WAYLAND_DISPLAY
  QV_DESKTOP_BUS_INNER=1 exec dbus-run-session -- "$0" "$@"
fi
export QV_NETWORK_STATUS="${QV_NETWORK_STATUS:-2}"
rm -rf "$work" && mkdir -p "$work"
course=$("$make_samples" "$work/course")
"$bin/qv-lesson-server" --root "$course" > "$work/server.log" 2>&1 &
server=$!
app=
trap 'kill $server $app 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q '^port ' "$work/server.log" 2>/dev/null && break; sleep 0.05; done
url="http://127.0.0.1:$(awk '/^port /{print $2; exit}' "$work/server.log")"
# Lesson 2 was watched to its end before: the desktop's next still plays it after lesson 1.
mkdir -p "$work/home/config"
cat > "$work/home/config/defaults.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict><key>QvWatched</key><dict><key>lesson2</key><dict>
<key>stretches</key><array><array><real>0</real><real>20</real></array></array>
<key>duration</key><real>20</real></dict></dict></dict></plist>
PLIST
"$bin/qvplayer" --headless --home "$work/home" --arg server="$url" --quit-after 120 \
  --automation "$(dirname "$0")/desktop-bus.js" > "$work/app.log" 2> "$work/app.err" &
app=$!

fail() {
  echo "desktop-bus: $*" >&2
  echo "--- the application's last reports:" >&2
  tail -n 5 "$work/app.log" >&2
  exit 1
}
ctl() { playerctl -p qvplayer "$@" 2>/dev/null || true; }
# What the player shows now: "TIME TITLE" from the script's last report.
shown() { grep '^shown ' "$work/app.log" | tail -n 1 | cut -d' ' -f2,4-; }
# wait_for WHAT COMMAND...: up to 20 s for the command to succeed.
wait_for() {
  what=$1; shift
  for _ in $(seq 100); do "$@" && return 0; sleep 0.2; done
  fail "timed out waiting for $what"
}
is() { [ "$(eval "$1")" = "$2" ]; }
prop() {
  gdbus call --session --dest org.mpris.MediaPlayer2.qvplayer --object-path /org/mpris/MediaPlayer2 \
    --method org.freedesktop.DBus.Properties.Get "$1" "$2"
}

# Playing lesson 1, as the catalogue names it.
wait_for "the lesson to play" is "ctl status" Playing
[ "$(ctl metadata xesam:title)" = "第一课 测试图" ] || fail "title: $(ctl metadata xesam:title)"
[ "$(ctl metadata xesam:album)" = "入门" ] || fail "album: $(ctl metadata xesam:album)"
[ "$(ctl metadata mpris:length)" = 20000000 ] || fail "length: $(ctl metadata mpris:length)"
ctl metadata mpris:artUrl | grep -q '/lesson1.png$' || fail "artwork: $(ctl metadata mpris:artUrl)"
gdbus introspect --session --dest org.mpris.MediaPlayer2.qvplayer --object-path /org/mpris/MediaPlayer2 \
  > "$work/introspect.txt"
for member in 'interface org.mpris.MediaPlayer2 ' 'interface org.mpris.MediaPlayer2.Player ' 'SetPosition(' \
  'Seeked(' 'readwrite d Rate' 'readonly b CanGoNext'; do
  grep -qF "$member" "$work/introspect.txt" || fail "introspection lacks $member"
done
prop org.mpris.MediaPlayer2 DesktopEntry | grep -q "'qvplayer'" || fail "desktop entry"
[ "$(prop org.mpris.MediaPlayer2.Player CanGoNext)" = "(<true>,)" ] || fail "lesson 1 has a next lesson"
[ "$(prop org.mpris.MediaPlayer2.Player CanGoPrevious)" = "(<false>,)" ] || fail "lesson 1 has no previous lesson"

# Paused from the desktop: the player's time stands still.
ctl play-pause
wait_for "the pause" is "ctl status" Paused
sleep 0.5
before=$(shown)
sleep 1.2
[ "$(shown)" = "$before" ] || fail "the player went on while paused: $before, then $(shown)"

# To 3 s: the player shows it, the client reads it, and the Seeked signal said so.
gdbus monitor --session --dest org.mpris.MediaPlayer2.qvplayer > "$work/monitor.txt" 2>&1 &
monitor=$!
sleep 0.3
ctl position 3
wait_for "the player at 00:03" sh -c "grep '^shown ' '$work/app.log' | tail -n 1 | grep -q '^shown 00:03 '"
position=$(ctl position)
awk -v p="$position" 'BEGIN { exit !(p >= 2.9 && p <= 3.3) }' || fail "position after the seek: $position"
wait_for "the Seeked signal" grep -q 'Player.Seeked (int64 3000000' "$work/monitor.txt"
kill $monitor 2>/dev/null || true

# Playing again, twice as fast: the rate is the player's.
ctl play
wait_for "playing again" is "ctl status" Playing
gdbus call --session --dest org.mpris.MediaPlayer2.qvplayer --object-path /org/mpris/MediaPlayer2 \
  --method org.freedesktop.DBus.Properties.Set org.mpris.MediaPlayer2.Player Rate '<2.1>' > /dev/null
wait_for "the rate" is "prop org.mpris.MediaPlayer2.Player Rate" "(<2.0>,)"
ctl volume 0.5
wait_for "the volume" is "ctl volume" 0.500000

# The next lesson is the application's to choose: lesson 2 plays on the same page.
ctl next
wait_for "lesson 2 on the desktop" is "ctl metadata xesam:title" "第二课 彩条"
wait_for "lesson 2 in the player" sh -c "shown_now=\$(grep '^shown ' '$work/app.log' | tail -n 1); \
  case \"\$shown_now\" in *第二课*) exit 0;; *) exit 1;; esac"
[ "$(prop org.mpris.MediaPlayer2.Player CanGoPrevious)" = "(<true>,)" ] || fail "lesson 2 has a previous lesson"
ctl previous
wait_for "lesson 1 again" is "ctl metadata xesam:title" "第一课 测试图"

# Played to its end: while the card offers the next lesson (lesson 3, the first not watched)
# the desktop still reads the lesson that ended, and its next is still lesson 2.
ctl position 19.5
wait_for "the end of lesson 1" sh -c "grep -q '^card ' '$work/app.log'"
ctl metadata > "$work/metadata-at-end.txt" || fail "no metadata while the next lesson is offered"
grep -q 'xesam:title *第一课' "$work/metadata-at-end.txt" || fail "metadata at the end: $(cat "$work/metadata-at-end.txt")"
[ "$(prop org.mpris.MediaPlayer2.Player CanGoNext)" = "(<true>,)" ] || fail "no next at the end of lesson 1"
grep '^card ' "$work/app.log" | tail -n 1 | grep -q '^card 第三课' || fail "the card offers $(grep '^card ' "$work/app.log" | tail -n 1)"
ctl next
wait_for "lesson 2 (watched) by the desktop's next" is "ctl metadata xesam:title" "第二课 彩条"

# The desktop's Quit ends the application normally.
gdbus call --session --dest org.mpris.MediaPlayer2.qvplayer --object-path /org/mpris/MediaPlayer2 \
  --method org.mpris.MediaPlayer2.Quit > /dev/null
status=0
wait $app || status=$?
app=
[ $status -eq 0 ] || fail "the application ended with $status after Quit"
echo "desktop-bus: ok"
