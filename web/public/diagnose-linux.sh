#!/bin/sh
# Tovel: Bericht über die Wiedergabe-Voraussetzungen unter Linux.
# Liest nur (ändert nichts) und schreibt einen JSON-Bericht auf die Standardausgabe:
#   sh diagnose-linux.sh > tovel-bericht.json
# Runs under any POSIX shell, also with an empty environment; every tool it
# asks is optional.
LC_ALL=C
export LC_ALL
PATH="${PATH:-/usr/bin:/bin}:/usr/sbin:/sbin"

# A JSON string of the argument: backslash, quote and control characters escaped.
json_string() {
  printf '%s' "$1" | awk 'BEGIN { ORS = ""; printf "\"" }
    {
      if (NR > 1) printf "\\n"
      gsub(/\\/, "&&"); gsub(/"/, "\\\""); gsub(/\t/, "\\t"); gsub(/\r/, "\\r")
      out = ""
      for (i = 1; i <= length($0); i++) {
        c = substr($0, i, 1)
        if (c < " ") out = out sprintf("\\u%04x", index("\001\002\003\004\005\006\007\010\011\012\013\014\015\016\017\020\021\022\023\024\025\026\027\030\031\032\033\034\035\036\037", c))
        else out = out c
      }
      printf "%s", out
    }
    END { printf "\"" }'
}

has() { command -v "$1" >/dev/null 2>&1; }

os_field() {
  [ -r /etc/os-release ] || return 0
  sed -n "s/^$1=//p" /etc/os-release | head -n 1 | sed 's/^"//; s/"$//'
}

warnings=""
warn() {
  if [ -n "$warnings" ]; then warnings="$warnings,"; fi
  warnings="$warnings$(json_string "$1")"
}

# Packages of the application, its web engine and its media runtime.
packages=""
for name in tovel libwebkitgtk-6.0-4 libgtk-4-1 libgstreamer1.0-0 gstreamer1.0-plugins-base gstreamer1.0-plugins-good \
  gstreamer1.0-plugins-bad gstreamer1.0-libav gstreamer1.0-vaapi pipewire pipewire-pulse pulseaudio wireplumber; do
  version=""
  if has dpkg-query; then
    version=$(dpkg-query -W -f '${db:Status-Abbrev} ${Version}' "$name" 2>/dev/null | sed -n 's/^ii *//p')
  fi
  [ -n "$packages" ] && packages="$packages,"
  if [ -n "$version" ]; then packages="$packages$(json_string "$name"):$(json_string "$version")"; else packages="$packages$(json_string "$name"):null"; fi
done
has dpkg-query || warn "dpkg-query fehlt – Paketversionen konnten nicht gelesen werden."

# GStreamer decoder factories the player can use.
decoders=""
if has gst-inspect-1.0; then
  for factory in avdec_h264 vah264dec vaapih264dec openh264dec avdec_h265 vah265dec avdec_aac faad fdkaacdec hlsdemux; do
    if gst-inspect-1.0 --exists "$factory" >/dev/null 2>&1; then state=true; else state=false; fi
    [ -n "$decoders" ] && decoders="$decoders,"
    decoders="$decoders$(json_string "$factory"):$state"
  done
  case "$decoders" in
    *'"avdec_h264":true'* | *'"vah264dec":true'* | *'"vaapih264dec":true'* | *'"openh264dec":true'*) ;;
    *) warn "Kein H.264-Decoder für GStreamer gefunden – bitte gstreamer1.0-libav installieren." ;;
  esac
  case "$decoders" in
    *'"avdec_aac":true'* | *'"faad":true'* | *'"fdkaacdec":true'*) ;;
    *) warn "Kein AAC-Decoder für GStreamer gefunden – Videos bleiben eventuell stumm." ;;
  esac
  decoders="{$decoders}"
else
  decoders=null
  warn "gst-inspect-1.0 fehlt – die GStreamer-Decoder konnten nicht geprüft werden (Paket gstreamer1.0-tools)."
fi

# Running programs, read from /proc (no ps needed).
running_names=""
for comm in /proc/[0-9]*/comm; do
  [ -r "$comm" ] && running_names="$running_names
$(cat "$comm" 2>/dev/null)"
done
running() { printf '%s\n' "$running_names" | grep -qx "$1"; }

audio="unbekannt"
if running pipewire-pulse || running pipewire; then audio="PipeWire"
elif running pulseaudio; then audio="PulseAudio"
fi
[ "$audio" = "unbekannt" ] && warn "Kein Audio-Server (PipeWire oder PulseAudio) läuft – es ist kein Ton zu erwarten."

# Media-related overrides in the environment.
overrides=""
for variable in WEBKIT_DISABLE_DMABUF_RENDERER WEBKIT_DISABLE_COMPOSITING_MODE WEBKIT_GST_ENABLE_HLS_SUPPORT GST_PLUGIN_PATH \
  GST_PLUGIN_FEATURE_RANK GST_VAAPI_ALL_DRIVERS LIBVA_DRIVER_NAME GDK_BACKEND GSK_RENDERER PULSE_SERVER PIPEWIRE_REMOTE; do
  eval "value=\${$variable-}"
  if [ -n "$value" ]; then
    [ -n "$overrides" ] && overrides="$overrides,"
    overrides="$overrides$(json_string "$variable"):$(json_string "$value")"
  fi
done

# Installed and running application binaries.
installed=""
for candidate in "$(command -v tovel 2>/dev/null)" /usr/bin/tovel /usr/local/bin/tovel /opt/tovel/tovel; do
  [ -n "$candidate" ] && [ -x "$candidate" ] || continue
  case ",$installed," in *",$(json_string "$candidate"),"*) continue ;; esac
  [ -n "$installed" ] && installed="$installed,"
  installed="$installed$(json_string "$candidate")"
done
[ -z "$installed" ] && warn "Keine installierte Tovel-Anwendung gefunden."
if running tovel; then app_running=true; else app_running=false; fi

session="${XDG_SESSION_TYPE:-}"
if [ -z "$session" ]; then
  if [ -n "${WAYLAND_DISPLAY:-}" ]; then session=wayland; elif [ -n "${DISPLAY:-}" ]; then session=x11; else session=unbekannt; fi
fi

printf '{\n'
printf '  "os": {"id": %s, "version": %s},\n' "$(json_string "$(os_field ID)")" "$(json_string "$(os_field VERSION_ID)")"
printf '  "session": %s,\n' "$(json_string "$session")"
printf '  "packages": {%s},\n' "$packages"
printf '  "gstreamer_decoders": %s,\n' "$decoders"
printf '  "audio_server": %s,\n' "$(json_string "$audio")"
printf '  "environment": {%s},\n' "$overrides"
printf '  "binaries": {"installed": [%s], "running": %s},\n' "$installed" "$app_running"
printf '  "warnings": [%s]\n' "$warnings"
printf '}\n'
