#!/bin/sh
# The course application's tour, as scripts/run runs it without a display, for CI:
# tour.sh BIN_DIR SAMPLES_SCRIPT WORK_DIR
set -eu
bin=$1 make_samples=$2 work=$3
export QV_COURSE="$bin/qv-course"
# The lessons come from this machine: a runner without a default route must not hold the
# downloads back waiting for a network.
export QV_NETWORK_STATUS="${QV_NETWORK_STATUS:-2}"
rm -rf "$work/home" "$work/phone-home" "$work/first-home" "$work"/lang-*-home && mkdir -p "$work/shots/wide" "$work/shots/phone"
course=$("$make_samples" "$work/course")
rm -f "$work/progress.jsonl"
"$bin/qv-lesson-server" --root "$course" --progress "$work/progress.jsonl" > "$work/server.log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q '^port ' "$work/server.log" 2>/dev/null && break; sleep 0.05; done
url="http://127.0.0.1:$(awk '/^port /{print $2; exit}' "$work/server.log")"
tour=$(dirname "$0")/../../app/tour.js
helpers=$(dirname "$0")/../../app/automation.js
# A desktop's landscape window (the headless default), and a phone-shaped one.
"$bin/qvplayer" --headless --home "$work/home" --arg server="$url" --arg shots="$work/shots/wide" --automation "$helpers" --automation "$tour"
"$bin/qvplayer" --headless --size 375x812 --home "$work/phone-home" --arg server="$url" --arg shots="$work/shots/phone" \
  --automation "$helpers" --automation "$tour"
# A first start with no course given: the sample course packaged with the program, then
# this server's course by its address, typed.
"$bin/qvplayer" --headless --home "$work/first-home" --arg shots="$work/shots/wide" --arg phase=first-run \
  --arg typed="$url/" --automation "$helpers" --automation "$tour"
# Each language, as a learner's locale gives it (the tour checks each screen's texts).
for lang in zh_CN en_US; do
  mkdir -p "$work/shots/$lang"
  LANG=$lang.UTF-8 "$bin/qvplayer" --headless --home "$work/lang-$lang-home" --arg server="$url" \
    --arg shots="$work/shots/$lang" --arg phase=languages --automation "$helpers" --automation "$tour"
done
# At scale 2 (a HiDPI screen): the same screens in points, at twice the pixels.
mkdir -p "$work/shots/scale2"
"$bin/qvplayer" --headless --scale 2 --size 640x400 --home "$work/lang-scale2-home" --arg server="$url" \
  --arg shots="$work/shots/scale2" --arg phase=languages --automation "$helpers" --automation "$tour"
# The dark and the high-contrast looks, as the desktop would ask for them.
for look in dark high-contrast; do
  mkdir -p "$work/shots/$look"
  "$bin/qvplayer" --headless --appearance "$look" --home "$work/look-$look-home" --arg server="$url" \
    --arg shots="$work/shots/$look" --arg phase=languages --automation "$helpers" --automation "$tour"
done
kill $server; wait $server 2>/dev/null || true
# What was watched reached the course server: the stretches of lesson 1, in media seconds.
grep -q '"lesson":"lesson1".*"stretches":\[\[' "$work/progress.jsonl"
# The downloaded lesson's thumbnail was kept with it, for the offline list.
find "$work/home" -path '*downloads/lesson1.png' -size +0 | grep -q .
"$bin/qvplayer" --headless --home "$work/home" --arg server="$url" --arg shots="$work/shots/wide" --arg phase=offline \
  --automation "$helpers" --automation "$tour"
"$bin/qvplayer" --headless --size 375x812 --home "$work/phone-home" --arg server="$url" --arg shots="$work/shots/phone" \
  --arg phase=offline --automation "$helpers" --automation "$tour"

