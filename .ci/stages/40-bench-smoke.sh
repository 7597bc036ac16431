#!/usr/bin/env bash
# Benchmark smoke: proves that the benchmark binary, the tool-against-jq
# script and the start-up pairs of bench/startup.sh run, on the small sizes
# and with a few iterations. Nothing here is a threshold: the figures are
# for docs/benchmarks.md (bench/report.py), not for passing or failing CI.
# But a benchmark that reports an error (SkipWithError) or a filter that
# matches nothing fails the stage: the binary exits 1 then (bench/main.cpp).
# Uses build/default as the earlier stages left it.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/deps.sh

build=build/default
bench=$build/bench/vexora_bench
if [[ ! -x $bench ]]; then
  echo "40-bench-smoke: $bench is missing (the default preset builds it)" >&2
  exit 1
fi

# Small documents only (3 keys, 1 member, the 3-member settings files, the
# 1 KB file, the meminfo snapshots); each benchmark runs for a few
# milliseconds. The JSON report is checked as well,
# in case a failure ever reaches it without reaching the exit status.
report=$build/bench-smoke.json
"$bench" --benchmark_filter='keys:3(/|$)|members:1(/|$)|settings:3/|size:1KB|MemInfo' --benchmark_min_time=0.002 \
  --benchmark_format=console --benchmark_out="$report" --benchmark_out_format=json >/dev/null
ran=$(jq '.benchmarks | length' "$report")
errors=$(jq -r '.benchmarks[] | select(.error_occurred == true) | "\(.name): \(.error_message)"' "$report")
if ((ran == 0)) || [[ -n $errors ]]; then
  echo "40-bench-smoke: $ran benchmarks ran; errors:"$'\n'"${errors:-none}" >&2
  exit 1
fi
echo "benchmarks: $ran ran, none reported an error"

bench/tool_vs_jq.sh --quick --tool "$build/tools/vexora-settings"

# The start-up pairs (bench/startup.sh: the installed tool's get against
# cat, interleaved), a few of them: the runner compiles, the installed tool
# answers, the table comes out.
bench/startup.sh --build "$build" --pairs-only --pairs 20 --rounds 1
