#!/usr/bin/env bash
# Builds vexora-settings alone (the default preset's configuration without
# the tests and the benchmarks, into build/tool), then runs it with the
# arguments given, e.g. `scripts/run.sh show`. Installs only what the tool's
# build needs (scripts/deps.sh tool). A failed build shows its messages.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/deps.sh tool
log=$(mktemp)
trap 'rm -f "$log"' EXIT
echo "building vexora-settings into build/tool ..." >&2
if ! { cmake --preset default -B build/tool -DVEXORA_BUILD_TESTS=OFF -DVEXORA_BUILD_BENCHMARKS=OFF &&
  cmake --build build/tool -j "$(nproc)" --target vexora-settings; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "build of vexora-settings failed (the messages above)" >&2
  exit 1
fi
rm -f "$log"
trap - EXIT
exec "$root/build/tool/tools/vexora-settings" "$@"
