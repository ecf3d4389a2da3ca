#!/usr/bin/env bash
# Loopback benchmark of the media transfers against curl (not a test):
#   - a 500 MB MP4 file: our transfer vs `curl -o`;
#   - an ffmpeg HLS set of about 1,000 segments: our transfer vs one curl
#     fetching the playlist and every segment in order (one connection reused),
#     and vs one curl process per file.
# Prints the throughput ratios (ours / curl; goals: >= 0.95 for MP4, >= 0.9 for HLS).
# Our transfers flush every stored file to the device; curl does not, so the
# ratios against curl followed by `sync FILE...` (the same flushes) are printed too.
#   bench/transfers/run.sh [build-dir]   (needs nginx, curl, ffmpeg; best of 3 runs)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
runner="$build/transfer_bench"
[ -x "$runner" ] || { echo "build $runner first (cmake --build $build --target transfer_bench)" >&2; exit 1; }

work=$(mktemp -d /tmp/tovel-bench-XXXXXX)
chmod 755 "$work"
nginx_pid=""
cleanup() { [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$work/www/hls" "$work/logs"

echo "bench: making a 500 MB MP4 file and an HLS set of ~1,000 segments"
{ printf '\x00\x00\x00\x18ftypisom\x00\x00\x02\x00isomiso2'; head -c 500000000 /dev/urandom; } > "$work/www/media.mp4"
ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=640x360:rate=10:duration=1000 \
  -c:v libx264 -preset ultrafast -g 10 -b:v 900k -f hls -hls_time 1 -hls_playlist_type vod \
  -hls_segment_filename "$work/www/hls/seg%d.ts" "$work/www/hls/index.m3u8"
chmod -R a+rX "$work/www"
segments=$(grep -c '^seg' "$work/www/hls/index.m3u8")

port=$((20000 + RANDOM % 20000))
cat > "$work/nginx.conf" <<CONF
daemon off;
worker_processes 2;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  types { application/vnd.apple.mpegurl m3u8; video/mp2t ts; video/mp4 mp4; }
  client_body_temp_path $work/logs; proxy_temp_path $work/logs; fastcgi_temp_path $work/logs;
  uwsgi_temp_path $work/logs; scgi_temp_path $work/logs;
  server { listen 127.0.0.1:$port; root $work/www; }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
for _ in $(seq 50); do curl -sf -o /dev/null "http://127.0.0.1:$port/hls/index.m3u8" && break; sleep 0.1; done

export TOVEL_FIXTURE_ROUTES="media.bench:80=$port"
now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
best() { printf '%s\n' "$@" | sort -g | head -1; }

ours_run() {  # kind url -> seconds
  rm -rf "$work/profile"
  "$runner" "http://media.bench$2" "$1" "$work/profile/0123456789abcdef0123456789abcdef" | awk '{print $2}'
}

# curl config: the playlist and every segment, in order, over one connection.
{ echo "url = \"http://127.0.0.1:$port/hls/index.m3u8\""; echo "output = \"$work/curl-hls/index.m3u8\"";
  grep '^seg' "$work/www/hls/index.m3u8" | while read -r s; do
    echo "url = \"http://127.0.0.1:$port/hls/$s\""; echo "output = \"$work/curl-hls/$s\""; done; } > "$work/curl-hls.cfg"

mp4_ours=(); mp4_curl=(); mp4_curl_sync=(); hls_ours=(); hls_curl=(); hls_curl_sync=(); hls_curl_each=()
for _ in 1 2 3; do
  sync; mp4_ours+=("$(ours_run mp4 /media.mp4)")
  rm -f "$work/curl.mp4"; t0=$(now); curl -s -o "$work/curl.mp4" "http://127.0.0.1:$port/media.mp4"; t1=$(now)
  mp4_curl+=("$(calc "$t1 - $t0")")
  rm -f "$work/curl.mp4"; sync; t0=$(now); curl -s -o "$work/curl.mp4" "http://127.0.0.1:$port/media.mp4"
  sync "$work/curl.mp4"; t1=$(now)
  mp4_curl_sync+=("$(calc "$t1 - $t0")")
  sync; hls_ours+=("$(ours_run auto /hls/index.m3u8)")
  rm -rf "$work/curl-hls"; mkdir -p "$work/curl-hls"; t0=$(now); curl -s -K "$work/curl-hls.cfg"; t1=$(now)
  hls_curl+=("$(calc "$t1 - $t0")")
  rm -rf "$work/curl-hls"; mkdir -p "$work/curl-hls"; sync; t0=$(now); curl -s -K "$work/curl-hls.cfg"
  sync "$work"/curl-hls/*; t1=$(now)
  hls_curl_sync+=("$(calc "$t1 - $t0")")
  rm -rf "$work/curl-hls"; mkdir -p "$work/curl-hls"; t0=$(now)
  curl -s -o "$work/curl-hls/index.m3u8" "http://127.0.0.1:$port/hls/index.m3u8"
  grep '^seg' "$work/www/hls/index.m3u8" | while read -r s; do
    curl -s -o "$work/curl-hls/$s" "http://127.0.0.1:$port/hls/$s"; done
  t1=$(now)
  hls_curl_each+=("$(calc "$t1 - $t0")")
done

mp4_size=$(stat -c %s "$work/www/media.mp4")
hls_size=$(du -cb "$work"/www/hls/* | tail -1 | cut -f1)
mo=$(best "${mp4_ours[@]}"); mc=$(best "${mp4_curl[@]}"); ms=$(best "${mp4_curl_sync[@]}")
ho=$(best "${hls_ours[@]}"); hc=$(best "${hls_curl[@]}"); hs=$(best "${hls_curl_sync[@]}"); he=$(best "${hls_curl_each[@]}")
rate() { awk "BEGIN { printf \"%.1f\", $1 / $2 / 1000000 }"; }
echo "MP4 $mp4_size bytes: ours ${mo}s ($(rate "$mp4_size" "$mo") MB/s), curl -o ${mc}s ($(rate "$mp4_size" "$mc") MB/s), curl -o + sync ${ms}s"
echo "HLS $segments segments, $hls_size bytes: ours ${ho}s, curl (one connection) ${hc}s, + sync ${hs}s, curl (one process per file) ${he}s"
printf 'ratio MP4 ours/curl: %.3f (goal >= 0.95)\n' "$(calc "$mc / $mo")"
printf 'ratio MP4 ours/(curl + sync): %.3f\n' "$(calc "$ms / $mo")"
printf 'ratio HLS ours/curl (one connection): %.3f (goal >= 0.9)\n' "$(calc "$hc / $ho")"
printf 'ratio HLS ours/(curl + sync of every file): %.3f\n' "$(calc "$hs / $ho")"
printf 'ratio HLS ours/curl (one process per file): %.3f\n' "$(calc "$he / $ho")"
