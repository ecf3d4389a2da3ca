#!/usr/bin/env bash
# Loopback benchmark of the durable media transfers (not a test):
#   - a 500 MB MP4 file: our transfer vs `curl -o`, vs `curl -o` + `sync FILE`,
#     and vs the device's own time to write and flush the same bytes
#     (`dd bs=1M conv=fsync` from the cached source file);
#   - an ffmpeg HLS set of about 1,000 segments: our transfer vs one curl
#     fetching the playlist and every segment in order (one connection reused),
#     the same + `sync` of every file, one curl process per file, and the
#     device's own time to create, write and flush the same files one by one
#     and then the folder (transfer_bench --write-flush).
# Our transfers flush every stored file to the device; plain curl does not.
# Goals (throughput): >= 0.9 of plain curl, or within 1.1x the device's own
# write-and-flush time where that is the bound.
#   bench/transfers/run.sh [build-dir [baseline-runner]]
# A baseline runner (e.g. a transfer_bench built from main) is measured in the
# same rounds. ROUNDS (default 5) rounds, contenders in a rotating order;
# medians are printed. Every HLS run stores into a fresh folder and the folders
# are removed only at the end: deleting ~1,000 files just before a run slows
# the next creations on ext4 (recently freed inodes are skipped), which would
# favour whichever contender runs later.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
runner="$build/transfer_bench"
baseline=${2:-}
rounds=${ROUNDS:-5}
[ -x "$runner" ] || { echo "build $runner first (cmake --build $build --target transfer_bench)" >&2; exit 1; }
[ -z "$baseline" ] || [ -x "$baseline" ] || { echo "no baseline runner $baseline" >&2; exit 1; }

work=$(mktemp -d /tmp/tovel-transfers-bench-XXXXXX)
chmod 755 "$work"
nginx_pid=""
cleanup() { [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$work/www/hls" "$work/logs" "$work/out"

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
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%.6f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
fresh=0
next_dir() { fresh=$((fresh + 1)); dir="$work/out/$fresh"; }  # sets $dir (not in a subshell)

# curl config: the playlist and every segment, in order, over one connection, into the current folder.
{ echo "url = \"http://127.0.0.1:$port/hls/index.m3u8\""; echo "output = \"index.m3u8\"";
  grep '^seg' "$work/www/hls/index.m3u8" | while read -r s; do
    echo "url = \"http://127.0.0.1:$port/hls/$s\""; echo "output = \"$s\""; done; } > "$work/curl-hls.cfg"

declare -A times
record() { times[$1]="${times[$1]:-} $2"; }
transfer() {  # runner kind url (into $dir) -> seconds
  "$1" "http://media.bench$3" "$2" "$dir/profile/0123456789abcdef0123456789abcdef" | awk '{print $2}'
}
mp4_out() { echo "$work/out/curl.mp4"; }

measure() {  # one contender, one run
  next_dir
  case $1 in
    mp4_ours) record "$1" "$(transfer "$runner" mp4 /media.mp4)"; rm -rf "$dir" ;;
    mp4_base) record "$1" "$(transfer "$baseline" mp4 /media.mp4)"; rm -rf "$dir" ;;
    mp4_curl) t0=$(now); curl -s -o "$(mp4_out)" "http://127.0.0.1:$port/media.mp4"; t1=$(now)
      record "$1" "$(calc "$t1 - $t0")"; rm -f "$(mp4_out)" ;;
    mp4_curl_sync) t0=$(now); curl -s -o "$(mp4_out)" "http://127.0.0.1:$port/media.mp4"; sync "$(mp4_out)"; t1=$(now)
      record "$1" "$(calc "$t1 - $t0")"; rm -f "$(mp4_out)" ;;
    mp4_device) t0=$(now); dd if="$work/www/media.mp4" of="$(mp4_out)" bs=1M conv=fsync status=none; t1=$(now)
      record "$1" "$(calc "$t1 - $t0")"; rm -f "$(mp4_out)" ;;
    hls_ours) record "$1" "$(transfer "$runner" auto /hls/index.m3u8)" ;;
    hls_base) record "$1" "$(transfer "$baseline" auto /hls/index.m3u8)" ;;
    hls_curl) d=$dir; mkdir -p "$d"; t0=$(now); (cd "$d" && curl -s -K "$work/curl-hls.cfg"); t1=$(now)
      record "$1" "$(calc "$t1 - $t0")" ;;
    hls_curl_sync) d=$dir; mkdir -p "$d"; t0=$(now); (cd "$d" && curl -s -K "$work/curl-hls.cfg"); sync "$d"/* "$d"
      t1=$(now); record "$1" "$(calc "$t1 - $t0")" ;;
    hls_curl_each) d=$dir; mkdir -p "$d"; t0=$(now)
      curl -s -o "$d/index.m3u8" "http://127.0.0.1:$port/hls/index.m3u8"
      grep '^seg' "$work/www/hls/index.m3u8" | while read -r s; do curl -s -o "$d/$s" "http://127.0.0.1:$port/hls/$s"; done
      t1=$(now); record "$1" "$(calc "$t1 - $t0")" ;;
    hls_device) record "$1" "$("$runner" --write-flush "$work/www/hls" "$dir" | awk '{print $2}')" ;;
  esac
}

mp4_set=(mp4_ours mp4_curl mp4_curl_sync mp4_device); hls_set=(hls_ours hls_curl hls_curl_sync hls_device hls_curl_each)
[ -n "$baseline" ] && { mp4_set+=(mp4_base); hls_set+=(hls_base); }
for ((r = 0; r < rounds; r++)); do
  for set in mp4_set hls_set; do
    declare -n list=$set
    n=${#list[@]}
    for ((i = 0; i < n; i++)); do sync; measure "${list[(i + r) % n]}"; done
  done
done

m() { median ${times[$1]}; }
mp4_size=$(stat -c %s "$work/www/media.mp4")
hls_size=$(du -cb "$work"/www/hls/* | tail -1 | cut -f1)
rate() { awk "BEGIN { printf \"%.1f\", $1 / $2 / 1000000 }"; }
echo "medians of $rounds rounds (seconds):"
echo "MP4 $mp4_size bytes: ours $(m mp4_ours) ($(rate "$mp4_size" "$(m mp4_ours)") MB/s)${baseline:+, baseline $(m mp4_base)}," \
  "curl -o $(m mp4_curl), curl -o + sync $(m mp4_curl_sync), device write+flush (dd conv=fsync) $(m mp4_device)"
echo "HLS $segments segments, $hls_size bytes: ours $(m hls_ours)${baseline:+, baseline $(m hls_base)}," \
  "curl (one connection) $(m hls_curl), + sync $(m hls_curl_sync), curl (one process per file) $(m hls_curl_each)," \
  "device write+flush of each file and the folder $(m hls_device)"
ratios() {  # kind who
  local o; o=$(m "${1}_$2")
  printf '%s %s: ours/curl %.3f (goal >= 0.9), ours/(curl + sync) %.3f, ours/device %.3f (goal >= 1/1.1 = 0.909)\n' \
    "$1" "$2" "$(calc "$(m "${1}_curl") / $o")" "$(calc "$(m "${1}_curl_sync") / $o")" "$(calc "$(m "${1}_device") / $o")"
}
echo "throughput ratios (reference time / our time; higher is better):"
for kind in MP4 HLS; do
  k=${kind,,}; ratios "$k" ours; [ -n "$baseline" ] && ratios "$k" base
done
printf 'hls ours/curl (one process per file): %.3f\n' "$(calc "$(m hls_curl_each) / $(m hls_ours)")"
echo "raw seconds per contender:"; for k in "${!times[@]}"; do echo "  $k:${times[$k]}"; done | sort
