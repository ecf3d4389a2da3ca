#!/usr/bin/env bash
# Offline playback through the loopback media server in a real engine, with
# media made by ffmpeg now: an MP4 file, HLS with TS segments and HLS with fMP4
# segments (#EXT-X-MAP). Checks that currentTime advances and which path played.
#   playback_test.sh BUILD-FOLDER webkit|chromium
set -euo pipefail
build=${1:?build folder}
engine=${2:?engine}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

make_media() {
  local source=(-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440 -t 8
                -c:v libx264 -pix_fmt yuv420p -g 25 -c:a aac)
  mkdir -p "$work/mp4" "$work/ts" "$work/fmp4"
  ffmpeg -nostdin -loglevel error "${source[@]}" -movflags +faststart "$work/mp4/media.mp4"
  ffmpeg -nostdin -loglevel error "${source[@]}" -f hls -hls_time 2 -hls_playlist_type vod \
    -hls_segment_filename "$work/ts/index-part-%05d.bin" "$work/ts/index.m3u8"
  ffmpeg -nostdin -loglevel error "${source[@]}" -f hls -hls_time 2 -hls_playlist_type vod \
    -hls_segment_type fmp4 -hls_fmp4_init_filename index-part-00000.bin -start_number 1 \
    -hls_segment_filename "$work/fmp4/index-part-%05d.bin" "$work/fmp4/index.m3u8"
  grep -q '#EXT-X-MAP:URI="index-part-00000.bin"' "$work/fmp4/index.m3u8"
  echo '{}' > "$work/ts/metadata.json"
}

# The server serves until its standard input closes: a pipe this shell holds
# open and never writes to (reading /dev/zero would keep a core busy).
mkfifo "$work/hold"
exec 3<> "$work/hold"
serve() {  # folder -> sets url
  "$build/tovel-offline-serve" "$1" > "$work/url" < "$work/hold" &
  server_pid=$!
  for _ in $(seq 50); do [ -s "$work/url" ] && break; sleep 0.1; done
  url=$(head -n1 "$work/url")
}
stop_serving() { kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=; }

play() {  # url [option]
  case "$engine" in
    # The test machine has no sound device; GStreamer's fallback audio sinks then
    # stall playback now and then, so a fake audio sink that keeps the clock is used.
    webkit) GST_PLUGIN_FEATURE_RANK=fakeaudiosink:MAX WEBKIT_DISABLE_DMABUF_RENDERER=1 GSK_RENDERER=cairo GTK_A11Y=none NO_AT_BRIDGE=1 \
              xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$build/webkit-play" "$@" 2>"$work/log" ;;
    chromium) node "$here/chromium_play.mjs" "$@" 2>"$work/log" ;;
  esac
}

# Which path each engine takes for HLS, as measured: WebKitGTK has no native
# HLS in canPlayType and takes hls.js; Chromium plays the playlist itself.
case "$engine" in
  webkit) native_hls=hls.js ;;
  chromium) native_hls=native ;;
  *) echo "unknown engine $engine"; exit 2 ;;
esac

make_media
failures=0
check() {  # name folder expected [option]
  local name=$1 folder=$2 expected=$3 got
  shift 3
  # The engine's media pipeline on a machine without a sound device now and then
  # stalls a playback that has all its data buffered; a wrong answer of the
  # server would fail every attempt, so a case gets three.
  local attempt
  for attempt in 1 2 3; do
    serve "$folder"
    got=$(play "$url" "$@" | tail -n1) || true
    stop_serving
    [ "$got" = "$expected" ] && break
  done
  if [ "$got" = "$expected" ]; then
    echo "ok   $engine $name: $got (attempt $attempt)"
  else
    echo "FAIL $engine $name: played by '${got:-nothing}', expected '$expected'"
    sed 's/^/     /' "$work/log" | tail -n5
    failures=$((failures + 1))
  fi
}
check mp4 "$work/mp4" file
check hls-ts "$work/ts" "$native_hls"
check hls-fmp4 "$work/fmp4" "$native_hls"
check hls-ts-library "$work/ts" hls.js --without-native-hls
check hls-fmp4-library "$work/fmp4" hls.js --without-native-hls
[ "$failures" = 0 ]
