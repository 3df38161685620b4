#!/bin/sh
# The course application as learners use it, one check a run (tests/app/checks.js names
# them), each in a window of the size it needs, against the sample course on a local
# lesson server: checks.sh BIN_DIR SAMPLES_SCRIPT WORK_DIR [CHECK...]
set -eu
bin=$1 make_samples=$2 work=$3
shift 3
export QV_COURSE="$bin/qv-course" QV_NETWORK_STATUS="${QV_NETWORK_STATUS:-2}"
mkdir -p "$work/shots"
course=$("$make_samples" "$work/course")
read -r url server <<EOF2
$("$(dirname "$0")/../../scripts/serve-course" "$bin" "$course")
EOF2
trap 'kill $server 2>/dev/null || true' EXIT
here=$(dirname "$0")
# A server that sends lessons slowly (a distant one), and one whose lesson 2 is gone.
read -r slow slowServer <<EOF2
$("$here/../../scripts/serve-course" "$bin" "$course" --throttle 300000)
EOF2
rm -rf "$work/broken" && cp -r "$course" "$work/broken" && rm "$work/broken/lessons/lesson2.mp4"
read -r broken brokenServer <<EOF2
$("$here/../../scripts/serve-course" "$bin" "$work/broken")
EOF2
# And one whose lesson 1 has a caption file of 100,000 short cues and lesson 2 one of a
# single 9 MB line.
rm -rf "$work/captions" && cp -r "$course" "$work/captions"
awk 'BEGIN { print "WEBVTT\n"; for (i = 0; i < 100000; i++) {
  s = i * 0.2; printf "%02d:%02d:%06.3f --> %02d:%02d:%06.3f\ncue %d\n\n", s / 3600, (s % 3600) / 60, s % 60,
  (s + 0.2) / 3600, ((s + 0.2) % 3600) / 60, (s + 0.2) % 60, i } }' > "$work/captions/subs/lesson1.zh.vtt"
awk 'BEGIN { printf "WEBVTT\n\n00:00:00.000 --> 00:00:20.000\n"; for (i = 0; i < 9000000; i += 10) printf "wordy line"; print "" }' \
  > "$work/captions/subs/lesson2.vtt"
sed -i 's|"file": *"lessons/lesson2.mp4"|&, "subtitles": [{"url": "subs/lesson2.vtt", "label": "long"}]|' \
  "$work/captions/catalogue.json"
read -r captions captionsServer <<EOF2
$("$here/../../scripts/serve-course" "$bin" "$work/captions")
EOF2
trap 'kill $server $slowServer $brokenServer $captionsServer 2>/dev/null || true' EXIT
failed=0
# CHECK SIZE ADDRESS: a fresh home each, so no check leans on another's settings.
run() {
  rm -rf "$work/home-$1"
  case $1 in
    contrast-dark) look=dark ;;
    contrast-high) look=high-contrast ;;
    contrast-high-dark) look=dark,high-contrast ;;
    *) look=light ;;
  esac
  if "$bin/qvplayer" --headless --size "$2" --home "$work/home-$1" --appearance "$look" --arg server="$3" --arg shots="$work/shots" \
       --arg check="$1" --arg gap="${QV_CHECK_GAP_MS:-500}" --automation "$here/../../app/automation.js" --automation "$here/checks.js"; then
    :
  else
    echo "check $1 ($2): FAILED"
    failed=1
  fi
}
all="keyboard:1280x800:$url narrow-page:480x480:$url captions-off:1280x800:$url display-name:1280x800:$url storage:1280x800:$url
download-rate:1280x800:$slow download-failed:1280x800:$broken huge-captions:1280x800:$captions
contrast-dark:1280x800:$url contrast-high:1280x800:$url contrast-high-dark:1280x800:$url"
for entry in $all; do
  name=${entry%%:*}
  rest=${entry#*:}
  if [ $# -eq 0 ] || echo " $* " | grep -q " $name "; then run "$name" "${rest%%:*}" "${rest#*:}"; fi
done
exit $failed
