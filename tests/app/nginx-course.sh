#!/bin/sh
# A course made by qv-course, served by Debian's nginx on a loopback port (as docs/course-format.md's
# configuration serves one), used by the course application: the tour's online phase
# (playing, downloading a lesson and a whole course with its HLS lesson), then offline.
# nginx-course.sh BIN_DIR SAMPLES_SCRIPT WORK_DIR
set -eu
bin=$1 make_samples=$2 work=$3
nginx=$(command -v nginx || ls /usr/sbin/nginx 2>/dev/null || true)
if [ -z "$nginx" ]; then
  echo "nginx-course: skipped: nginx is not installed (scripts/bootstrap installs it)"
  exit 0
fi
export QV_COURSE="$bin/qv-course" QV_NETWORK_STATUS="${QV_NETWORK_STATUS:-2}"
rm -rf "$work" && mkdir -p "$work/nginx/tmp" "$work/shots"
course=$("$make_samples" "$work/course")
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$work/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  access_log $work/nginx/access.log;
  client_body_temp_path $work/nginx/tmp;
  proxy_temp_path $work/nginx/tmp;
  fastcgi_temp_path $work/nginx/tmp;
  uwsgi_temp_path $work/nginx/tmp;
  scgi_temp_path $work/nginx/tmp;
  types {
    application/vnd.apple.mpegurl m3u8; video/mp2t ts; video/mp4 mp4 m4s;
    audio/mp4 m4a; text/vtt vtt; application/json json; image/png png;
  }
  server {
    listen 127.0.0.1:$port;
    root $course;
    location = /catalogue.json { add_header Cache-Control "no-cache"; }
    location ~ \.m3u8\$ { add_header Cache-Control "max-age=60"; }
    location ~ \.(ts|m4s|mp4|m4a|png|vtt)\$ { add_header Cache-Control "public, max-age=86400"; }
    # What a learner watched: a real deployment puts its own service here.
    location = /progress { default_type application/json; return 200 "{}"; }
  }
}
CONF
"$nginx" -p "$work/nginx" -c "$work/nginx/nginx.conf" > "$work/nginx/output.log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 0.2)" 2>/dev/null && break
  sleep 0.05
done
url="http://127.0.0.1:$port"
tour=$(dirname "$0")/../../app/tour.js
helpers=$(dirname "$0")/../../app/automation.js
"$bin/qvplayer" --headless --home "$work/home" --arg server="$url" --arg shots="$work/shots" --automation "$helpers" --automation "$tour"
# Every lesson came from nginx: the HLS lesson's segments by their master playlist.
grep -q 'GET /hls/lesson5/master.m3u8 ' "$work/nginx/access.log"
grep -q 'GET /hls/lesson5/360/seg000.ts ' "$work/nginx/access.log"
grep -q 'GET /lessons/lesson1.mp4 ' "$work/nginx/access.log"
kill $server; wait $server 2>/dev/null || true
"$bin/qvplayer" --headless --home "$work/home" --arg server="$url" --arg shots="$work/shots" --arg phase=offline \
  --automation "$helpers" --automation "$tour"
