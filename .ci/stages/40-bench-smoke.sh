#!/usr/bin/env bash
# Benchmark smoke: proves that the benchmark binary and the tool-against-jq
# script run, on the small sizes and with a few iterations. Nothing here is a
# threshold: the figures are for docs/benchmarks.md (bench/report.py), not
# for passing or failing CI. Uses build/default as the earlier stages left it.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build/default
bench=$build/bench/vexora_bench
if [[ ! -x $bench ]]; then
  echo "40-bench-smoke: $bench is missing (the default preset builds it)" >&2
  exit 1
fi

# Small documents only (3 keys, 1 member, the meminfo snapshots); each
# benchmark runs for a few milliseconds.
"$bench" --benchmark_filter='keys:3(/|$)|members:1(/|$)|MemInfo' --benchmark_min_time=0.002 \
  --benchmark_format=console >/dev/null

bench/tool_vs_jq.sh --quick --tool "$build/tools/vexora-settings"
