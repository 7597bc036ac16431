#!/usr/bin/env bash
# Configures and builds one preset (default: "default") into build/PRESET.
# Says in one line what it does; the compiler's messages are shown when the
# build fails, the rest of its output only with VERBOSE=1.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
scripts/deps.sh tool tests
log=$(mktemp)
trap 'rm -f "$log"' EXIT
echo "building preset '$preset' into build/$preset ..." >&2
if [[ ${VERBOSE:-0} == 1 ]]; then
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$(nproc)"
elif ! { cmake --preset "$preset" && cmake --build --preset "$preset" -j "$(nproc)"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "build of preset '$preset' failed (the messages above)" >&2
  exit 1
fi
