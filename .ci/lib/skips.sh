# shellcheck shell=bash
# Shared by .ci/run and the stages that run a test suite: every test that
# skips in a run must be listed for that run in .ci/expected-skips.txt, with
# its reason, so that a new GTEST_SKIP (or a script's exit 77) cannot pass
# unseen.
#
# check_skips RUN LOG: reads the skipped tests from ctest's console output
# in file LOG (the "The following tests did not run:" list, where CTest puts
# every test that skipped: GoogleTest's "[  SKIPPED ]", a script's
# SKIP_RETURN_CODE, a disabled test), prints them, and returns 1 when one of
# them has no line for RUN (native, asan, tsan, debian, s390x, i386,
# powerpc). Does not rely on set -e.

expected_skips_file() {
  echo "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/expected-skips.txt"
}

# The names of the tests LOG says did not run, one a line. A name is its
# first word: CTest appends "  # GetParam() = ..." to parameterised ones.
skipped_tests() {
  awk '/^The following tests did not run:/ { list = 1; next }
    list && /^[[:space:]]+[0-9]+ - / { sub(/^[[:space:]]+[0-9]+ - /, ""); print $1; next }
    { list = 0 }' "$1" | sort -u
}

# Whether test `$2` may skip in run `$1`: a line whose first field (one run,
# or several separated by commas) names the run and whose second is the test.
skip_is_expected() {
  awk -v run="$1" -v test="$2" '
    /^#/ || NF < 3 { next }
    { n = split($1, runs, ","); for (i = 1; i <= n; ++i) if (runs[i] == run && $2 == test) found = 1 }
    END { exit !found }' "$(expected_skips_file)"
}

check_skips() {
  local run=$1 log=$2 skipped test unexpected=()
  if [[ ! -s $log ]]; then
    echo "skip check ($run): no test output in $log" >&2
    return 1
  fi
  skipped=$(skipped_tests "$log")
  if [[ -z $skipped ]]; then
    echo "skip check ($run): no test skipped"
    return 0
  fi
  for test in $skipped; do
    if skip_is_expected "$run" "$test"; then
      echo "skip check ($run): skipped as expected: $test"
    else
      unexpected+=("$test")
    fi
  done
  if ((${#unexpected[@]} > 0)); then
    echo "skip check ($run): skips not in .ci/expected-skips.txt (make them run, or list them for '$run' with the reason):" >&2
    printf '  %s\n' "${unexpected[@]}" >&2
    return 1
  fi
  return 0
}
