#!/usr/bin/env bash
# Builds the default preset, then runs vexora-settings with the arguments
# given, e.g. `scripts/run.sh show`. A failed build shows its messages.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" default
exec "$root/build/default/tools/vexora-settings" "$@"
