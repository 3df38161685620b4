#!/bin/sh
# scripts/serve-course started four times at once on one course: each prints the address
# of the server it started (its own port, answering), never another run's.
# serve-course.sh BIN_DIR SCRIPTS_DIR WORK_DIR
set -eu
bin=$1 scripts=$2 work=$3
rm -rf "$work" && mkdir -p "$work/course"
echo '{"version": 1, "courses": []}' > "$work/course/catalogue.json"
for i in 1 2 3 4; do
  "$scripts/serve-course" "$bin" "$work/course" > "$work/run$i" &
done
wait
ports=""
for i in 1 2 3 4; do
  read -r url pid < "$work/run$i"
  port=${url##*:}
  # The server at that port is the one this run started.
  [ "$(readlink /proc/"$pid"/exe)" = "$(readlink -f "$bin/qv-lesson-server")" ] || { echo "run $i: $pid is no lesson server"; exit 1; }
  curl -sf "$url/catalogue.json" > /dev/null || { echo "run $i: $url does not answer"; exit 1; }
  ls -l /proc/"$pid"/fd 2>/dev/null | grep -q socket || { echo "run $i: $pid holds no socket"; exit 1; }
  ports="$ports $port"
  kill "$pid"
done
[ "$(echo $ports | tr ' ' '\n' | sort -u | wc -l)" -eq 4 ] || { echo "runs shared a port:$ports"; exit 1; }
echo "serve-course: four runs, four servers:$ports"
