#!/usr/bin/env bash
# Fuzzing: builds the libFuzzer targets under fuzz/ with clang 14 and runs each
# for a bounded time from the corpus kept in the repository (fuzz/corpus/
# TARGET: the findings so far and the inputs that reached new coverage in
# earlier runs) and seeds made of tests/data. Any finding (a crash, a failed
# check, a leak, a timeout, memory beyond the limit) fails the stage; the
# input that caused it is kept under $build/artifacts. The summary gives
# each target's executions and the time it really ran.
#
# Environment: FUZZ_SECONDS (per target, default 30), FUZZ_JOBS (targets run
# at once, default 2), FUZZ_BUILD_DIR (default build/fuzz).
#
# New inputs a run found go to $build/corpus/TARGET; to keep them, merge them
# into the repository's corpus (only those that add coverage are copied):
#   build/fuzz/TARGET -merge=1 fuzz/corpus/TARGET build/fuzz/corpus/TARGET
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${FUZZ_SECONDS:-30}
jobs=${FUZZ_JOBS:-2}
build=${FUZZ_BUILD_DIR:-build/fuzz}
targets=(settings_load_fuzzer merge_fuzzer meminfo_fuzzer typed_access_fuzzer splice_fuzzer)

scripts/deps.sh clang-14 libclang-rt-14-dev libfuzzer-14-dev
CC=clang-14 CXX=clang++-14 cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"
build=$(cd "$build" && pwd)

# The targets' scratch files (fuzz/fuzz_support.cpp puts them under
# $TMPDIR) go to the build folder: a target that ends by a finding or by
# libFuzzer's own exit leaves its scratch folder behind, which belongs to
# this run's build, not to the machine's /tmp.
export TMPDIR=$build/tmp
rm -rf "$TMPDIR"
mkdir -p "$TMPDIR"

# Seed corpora, made anew each run from the checked-in fixtures (the corpora
# the runs grow are kept in $build/corpus between runs).
seeds=$build/seeds
rm -rf "$seeds"
mkdir -p "$seeds"/{settings_load_fuzzer,merge_fuzzer,meminfo_fuzzer,typed_access_fuzzer,splice_fuzzer}
data=tests/data
cp "$data"/JSONTestSuite/*.json "$data"/truncated/*.json "$seeds/settings_load_fuzzer/"
cp "$data"/meminfo/sample-*.txt "$seeds/meminfo_fuzzer/"
valid=("$data"/JSONTestSuite/y_*.json)
for ((i = 0; i < ${#valid[@]}; i++)); do
  next=${valid[$(((i + 1) % ${#valid[@]}))]}
  { cat "${valid[$i]}"; printf '\0'; cat "$next"; } >"$seeds/merge_fuzzer/pair-$i"
  { printf 'a\0'; cat "${valid[$i]}"; } >"$seeds/typed_access_fuzzer/doc-$i"
done
printf '{"a":1,"b":{"x":1,"y":[1,2]},"s":"t"}\0{"b":{"x":null,"z":{}},"c":null,"s":{"n":1}}' \
  >"$seeds/merge_fuzzer/objects"
printf '{"enable_keyword_filter":false,"n":-1,"u":4294967295,"big":9223372036854775807,"d":1.5,"s":"x","z":null,"o":{},"l":[]}' \
  >"$seeds/settings_load_fuzzer/settings"
{ printf 'n\0'; cat "$seeds/settings_load_fuzzer/settings"; } >"$seeds/typed_access_fuzzer/settings"
# The splice takes the merge's pairs (a file and a change set) and files in
# the library's layout, with CRLF and with a change of two-byte edits.
cp "$seeds"/merge_fuzzer/* "$seeds/splice_fuzzer/"
printf '{\n    "a" : 1,\n    "b" : \n    {\n        "x" : [ 1, 2 ],\n        "y" : -0\n    },\n    "c" : "}"\n}\n\0%s' \
  '{"b":{"x":null,"z":{"n":1}},"c":null,"d":[1]}' >"$seeds/splice_fuzzer/library-layout"
printf '{\r\n  "a": 1.50,\r\n  "b": {\r\n    "x": 123456789012345678901234567890\r\n  }\r\n}\r\n\0\0\1\3\1\2\101\1\0' \
  >"$seeds/splice_fuzzer/crlf-edits"

# The first folder receives what the run finds; the repository's corpus is
# only read.
run_target() {
  local target=$1
  local corpus=$build/corpus/$target start status=0
  mkdir -p "$corpus" "$build/artifacts"
  start=$(date +%s)
  "$build/$target" "$corpus" "fuzz/corpus/$target" "$seeds/$target" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
    >"$build/$target.log" 2>&1 || status=$?
  echo $(($(date +%s) - start)) >"$build/$target.seconds"
  return "$status"
}

status=0
pids=()
names=()
for target in "${targets[@]}"; do
  run_target "$target" &
  pids+=($!)
  names+=("$target")
  if ((${#pids[@]} >= jobs)); then
    wait "${pids[0]}" || { status=1; echo "FINDING: ${names[0]} (see $build/${names[0]}.log)"; }
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
  fi
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || { status=1; echo "FINDING: ${names[$i]} (see $build/${names[$i]}.log)"; }
done

# What each target really did: libFuzzer's own count and time of the
# executions, and the wall-clock time of the whole process (loading the
# corpus included), against the budget.
for target in "${targets[@]}"; do
  log=$build/$target.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  fuzzed=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 || true)
  initial=$(sed -n 's/^#[0-9]*[[:space:]]*INITED .*corp: \([0-9]*\).*/\1/p' "$log" | tail -1)
  echo "$target: ${runs:-?} executions in ${fuzzed:-?} s of fuzzing" \
    "($(cat "$build/$target.seconds") s in all, budget ${seconds} s)," \
    "${cov:-cov: ?}, started from ${initial:-?} corpus inputs"
done
if ((status != 0)); then
  for target in "${targets[@]}"; do
    grep -q -E 'ERROR|fuzz check failed|deadly signal' "$build/$target.log" && tail -40 "$build/$target.log"
  done
  exit 1
fi
