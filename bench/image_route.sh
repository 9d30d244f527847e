#!/usr/bin/env bash
# The image route under load: requests per second and p99 latency for a 100 KB file with
# wrk -t2 -c32, against nginx serving the same file on the same machine in the same run; and the
# resident memory of the idle server. Usage: bench/image_route.sh <vistrelle binary> [seconds]
set -euo pipefail

binary=$(realpath "$1")
seconds=${2:-10}
work=$(mktemp -d)
trap 'kill $server_pid $nginx_pid 2>/dev/null || true; rm -rf "$work"' EXIT

# nginx's workers run as another user, who must be able to reach the file.
chmod 755 "$work"
mkdir -p "$work/nginx"

(cd "$work" && exec "$binary" -debug >/dev/null 2>&1) &
server_pid=$!
for _ in $(seq 100); do
  curl_ok=$(exec 3<>/dev/tcp/127.0.0.1/9090 2>/dev/null && echo yes || true)
  [ "$curl_ok" = yes ] && break
  sleep 0.1
done
[ "$curl_ok" = yes ] || { echo "image_route: the server did not start" >&2; exit 1; }
sleep 0.5
# Placed once the server is serving: start-up sets aside files that no record names.
head -c 102400 /dev/urandom >"$work/sample.tmp"
mv "$work/sample.tmp" "$work/data/illusts/sample.webp"
idle_rss_kb=$(awk '/VmRSS/ {print $2}' /proc/$server_pid/status)

cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  types { image/webp webp; }
  client_body_temp_path $work/nginx;
  server {
    listen 127.0.0.1:9091;
    location /media/illusts/ { alias $work/data/illusts/; add_header Cache-Control max-age=15552000; }
  }
}
CONF
nginx -c "$work/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
sleep 0.5

# A run that times refusals measures nothing: the file must come back whole first, and wrk must
# see no reply other than 2xx.
measure() {
  local got
  got=$(curl -s -o /dev/null -w '%{http_code} %{size_download}' "$1")
  [ "$got" = "200 102400" ] || { echo "image_route: $1 answered $got" >&2; exit 1; }
  wrk -t2 -c32 -d"${seconds}s" --latency "$1" |
    awk '/Requests\/sec/ {rps=$2} /^ +99%/ {p99=$2} /Non-2xx/ {bad=1}
         END {if (bad) exit 1; print rps, p99}'
}
ours=$(measure http://127.0.0.1:9090/media/illusts/sample.webp) ||
  { echo "image_route: vistrelle answered other than 200" >&2; exit 1; }
theirs=$(measure http://127.0.0.1:9091/media/illusts/sample.webp) ||
  { echo "image_route: nginx answered other than 200" >&2; exit 1; }
read -r ours_rps ours_p99 <<<"$ours"
read -r nginx_rps nginx_p99 <<<"$theirs"

echo "| server | requests/s | p99 latency |"
echo "|---|---|---|"
echo "| vistrelle | $ours_rps | $ours_p99 |"
echo "| nginx (2 workers) | $nginx_rps | $nginx_p99 |"
echo
awk -v a="$ours_rps" -v b="$nginx_rps" 'BEGIN {printf "Ratio to nginx: %.2f (target at least 0.6)\n\n", a / b}'
echo "Idle server resident memory: $((idle_rss_kb / 1024)) MB ($idle_rss_kb kB; target under 15 MB)"
