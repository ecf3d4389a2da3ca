#!/usr/bin/env bash
# An HLS presentation made by ffmpeg (master with 1080p and 720p variants and
# an audio rendition; TS and fMP4) is stored by the real transfer and then
# played from the download folder through the loopback media server in
# headless Chromium, natively and through hls.js.
#   stored_hls_playback_test.sh BUILD-FOLDER
set -euo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

make_set() {  # folder segment-type extension
  mkdir -p "$1/v0" "$1/v1" "$1/v2"
  (cd "$1" && ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=6 \
    -f lavfi -i sine=frequency=440:duration=6 \
    -filter_complex '[0:v]split=2[v1][v2];[v2]scale=1280:720[v2o]' -map '[v1]' -map '[v2o]' -map 1:a \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -c:a aac -b:a 64k -b:v:0 2000k -b:v:1 1000k \
    -f hls -hls_time 2 -hls_playlist_type vod -hls_segment_type "$2" \
    -var_stream_map 'v:0,agroup:aud v:1,agroup:aud a:0,agroup:aud' -master_pl_name master.m3u8 \
    -hls_segment_filename "v%v/seg%d.$3" 'v%v/index.m3u8')
}

# The server serves until its standard input closes: a pipe this shell holds
# open and never writes to (reading /dev/zero would keep a core busy).
mkfifo "$work/hold"
exec 3<> "$work/hold"
failures=0
for type in mpegts fmp4; do
  ext=ts; [ "$type" = fmp4 ] && ext=m4s
  make_set "$work/source-$type" "$type" "$ext"
  folder="$work/profile/$type"
  "$build/transfer-store" "$work/source-$type" "$folder" > /dev/null
  grep -q 'URI="index-audio.m3u8"' "$folder/index.m3u8"
  echo '{}' > "$folder/metadata.json"
  for option in "" --without-native-hls; do
    "$build/tovel-offline-serve" "$folder" > "$work/url" < "$work/hold" &
    server_pid=$!
    for _ in $(seq 50); do [ -s "$work/url" ] && break; sleep 0.1; done
    if got=$(node "$here/../downloads/chromium_play.mjs" "$(head -n1 "$work/url")" $option 2>"$work/log" | tail -n1); then
      echo "ok   stored $type ${option:-default}: played by $got"
    else
      echo "FAIL stored $type ${option:-default}"; sed 's/^/     /' "$work/log" | tail -n5
      failures=$((failures + 1))
    fi
    kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=
  done
done
[ "$failures" = 0 ]
