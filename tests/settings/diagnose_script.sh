#!/bin/sh
# The Linux report script runs in an empty environment and with hostile
# environment values, and always prints one valid JSON report.
set -eu
script="$1/web/public/diagnose-linux.sh"
check() {
  node -e '
    const report = JSON.parse(require("fs").readFileSync(0, "utf8"));
    for (const key of ["os", "session", "packages", "gstreamer_decoders", "audio_server", "environment", "binaries", "warnings"])
      if (!(key in report)) throw new Error("missing " + key);
    if (!Array.isArray(report.warnings)) throw new Error("warnings is no list");
    const want = process.argv[1];
    if (want && report.environment.GST_PLUGIN_PATH !== want) throw new Error("override not kept: " + JSON.stringify(report.environment));
  ' "$1"
}
env -i /bin/sh "$script" | check ""
odd=$(printf 'a"b\\c\td\001e\nf')
env -i GST_PLUGIN_PATH="$odd" /bin/sh "$script" | check "$odd"
echo "diagnose-linux.sh: valid reports"
