#!/usr/bin/env bash
# The whole test suite under AddressSanitizer with UndefinedBehaviorSanitizer
# (preset "asan": -fsanitize=address,undefined -fno-sanitize-recover=all) and,
# separately, under ThreadSanitizer (preset "tsan"). Any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/../.."

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

for preset in asan tsan; do
  echo "-- preset $preset"
  scripts/test.sh "$preset"
done
