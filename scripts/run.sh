#!/usr/bin/env bash
# Builds the default preset quietly, then runs vexora-settings with the
# arguments given, e.g. `scripts/run.sh show`.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" default >/dev/null
exec "$root/build/default/tools/vexora-settings" "$@"
