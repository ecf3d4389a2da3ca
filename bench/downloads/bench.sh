#!/usr/bin/env bash
# Range reads of a 200 MB file at 1, 4 and 8 connections against the loopback
# media server and against nginx serving the same file (keepalive_timeout 0,
# since our server answers "Connection: close"), then the time of download_list
# over 1,000 download folders.
# A fourth row asks for 1 KiB ranges on one connection, where the cost of
# each connection (accept, thread, head) outweighs the bytes.
#   bench/downloads/bench.sh [BUILD-FOLDER] [SECONDS] [ROUNDS]
# Each round measures every server once per connection count, in an order that
# turns by one server each round, so drift of a shared machine falls on all of
# them alike; the summary gives the median rate and the median of the per-round
# ratios to nginx. With BASELINE=OTHER-BUILD-FOLDER the media server of another
# build (e.g. main's) is measured in the same rounds as a third column.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
seconds=${2:-2}
rounds=${3:-9}
baseline=${BASELINE:-}
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/media" "$work/nginx/logs"
chmod 755 "$work" "$work/media"  # nginx workers drop root
head -c 200000000 /dev/urandom > "$work/media/media.mp4"
chmod 644 "$work/media/media.mp4"

# The media servers serve until their standard input closes: a pipe this shell
# holds open and never writes to (/dev/zero would keep a core busy reading).
mkfifo "$work/hold"
exec 3<> "$work/hold"

# Starts one build's media server on the folder (in this shell, so cleanup
# finds it) and leaves the media file's address in $work/url-NAME.
start_ours() {
  "$2/tovel-offline-serve" "$work/media" > "$work/page-$1" < "$work/hold" &
  pids+=($!)
  for _ in $(seq 50); do [ -s "$work/page-$1" ] && break; sleep 0.1; done
  sed 's/player\.html$/media.mp4/' "$work/page-$1" > "$work/url-$1"
}
names=(ours nginx)
start_ours ours "$build"
if [ -n "$baseline" ]; then
  start_ours before "$baseline"
  names+=(before)
fi

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  keepalive_timeout 0;
  types { video/mp4 mp4; }
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server { listen 127.0.0.1:$port; root $work/media; }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=($!)
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/media.mp4" -r 0-0 && break; sleep 0.1; done
echo "http://127.0.0.1:$port/media.mp4" > "$work/url-nginx"

# Bytes per second from wrk's "Transfer/sec" line: connections, script, address.
rate() {
  wrk -t "$1" -c "$1" -d "${seconds}s" -s "$here/$2" "$3" |
    awk '/Transfer\/sec/ { v=$2; u=substr(v, length(v)-1); n=substr(v, 1, length(v)-2);
      m = (u=="GB") ? 1e9*1.073741824 : (u=="MB") ? 1048576 : (u=="KB") ? 1024 : 1; printf "%.0f", n*m }'
}

# Rows: the 4 MiB ranges at 1, 4 and 8 connections, and "1s", one connection
# asking for 1 KiB ranges, where the cost of each connection is most of the time.
rows=("1 1 range.lua" "4 4 range.lua" "8 8 range.lua" "1s 1 small-range.lua")
: > "$work/rates"
for round in $(seq "$rounds"); do
  for row in "${rows[@]}"; do
    read -r label n script <<< "$row"
    for i in $(seq 0 $((${#names[@]} - 1))); do
      name=${names[$(( (i + round) % ${#names[@]} ))]}
      echo "$round $label $name $(rate "$n" "$script" "$(cat "$work/url-$name")")" >> "$work/rates"
    done
  done
done
python3 "$here/summary.py" "$work/rates" "${names[@]}"

# download_list over 1,000 folders of the guest profile.
export XDG_DATA_HOME=$work/data
"$build/tovel-invoke" main download_list '{"profile":"guest"}' > /dev/null
profile=$(ls -d "$work/data/dev.tovel.player/downloads/"*)
python3 - "$profile" <<'PY'
import json, os, sys
folder = sys.argv[1]
for i in range(1000):
    id = "%032x" % (i + 1)
    os.makedirs(os.path.join(folder, id))
    item = {"id": id, "anime": {"id": "aniworld:x", "title": "Titel", "refs": {"aniworld": "/x"}},
            "season": 1, "episode": i + 1, "audio": "de", "status": "ready", "progress": 100,
            "downloadedBytes": 1, "totalBytes": 1, "error": "", "createdAt": 1700000000000 + i}
    with open(os.path.join(folder, id, "metadata.json"), "w") as f:
        json.dump(item, f, separators=(",", ":"))
PY
time_of() { local s e; s=$(date +%s%N); "$@" > "$work/out"; e=$(date +%s%N); echo $(( (e - s) / 1000000 )); }
empty_ms=$(XDG_DATA_HOME=$work/empty time_of "$build/tovel-invoke" main download_list '{"profile":"guest"}')
full_ms=$(time_of "$build/tovel-invoke" main download_list '{"profile":"guest"}')
count=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))))' "$work/out")
echo "download_list: $count items in ${full_ms} ms (tovel-invoke with an empty profile: ${empty_ms} ms)"
