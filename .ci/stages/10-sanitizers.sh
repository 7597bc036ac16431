#!/usr/bin/env bash
# The whole test suite under AddressSanitizer with UndefinedBehaviorSanitizer
# (preset "asan": -fsanitize=address,undefined -fno-sanitize-recover=all) and,
# separately, under ThreadSanitizer (preset "tsan"). Any report fails the run,
# and so does a skip that .ci/expected-skips.txt does not list for the
# preset. Both presets run even when the first fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=../lib/skips.sh
source .ci/lib/skips.sh

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

mkdir -p build
failed=()
for preset in asan tsan; do
  echo "-- preset $preset"
  log=build/$preset-suite.log
  status=0
  scripts/test.sh "$preset" 2>&1 | tee "$log" || status=$?
  check_skips "$preset" "$log" || status=1
  ((status == 0)) || failed+=("$preset")
done
if ((${#failed[@]} > 0)); then
  echo "10-sanitizers: failed under: ${failed[*]}" >&2
  exit 1
fi
