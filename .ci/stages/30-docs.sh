#!/usr/bin/env bash
# Builds the HTML API reference from include/vexora with Doxygen. Every
# warning is an error (docs/check_warnings.cmake), so an undocumented public
# name fails this stage: a function (in a namespace or outside every one), a
# class or constructor, a parameter or a result.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/deps.sh doxygen
# The docs target is found only when Doxygen was there at configure time.
cmake --preset default >/dev/null
cmake --build build/default --target docs
[[ -s build/default/docs/html/index.html ]] || {
  echo "30-docs: no build/default/docs/html/index.html" >&2
  exit 1
}
echo "API reference: build/default/docs/html/index.html"
