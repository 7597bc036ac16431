#!/usr/bin/env bash
# Static analysis: clang-tidy (checks in .clang-tidy, with the reasoned
# exceptions of bench/.clang-tidy and tools/.clang-tidy) and cppcheck over
# the library (src/ and the headers of include/), the tool (tools/), the
# test support (tests/support/), the benchmarks (bench/) and the fuzz
# targets (fuzz/), each with the flags of its compile database:
# build/default/compile_commands.json, and for fuzz/ (a project of its own,
# built with clang) build/analysis-fuzz/compile_commands.json. Any finding
# fails the stage.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc)

scripts/deps.sh clang-tidy cppcheck clang-14
database=build/default/compile_commands.json
if [[ ! -f $database ]]; then
  cmake --preset default >/dev/null
fi
fuzz_database=build/analysis-fuzz/compile_commands.json
CC=clang-14 CXX=clang++-14 cmake -S fuzz -B build/analysis-fuzz -G Ninja \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null

# folder, then the compile database that holds its sources (in the folder
# and any below it)
shopt -s globstar
groups=(
  "src:$database"
  "tools:$database"
  "tests/support:$database"
  "bench:$database"
  "fuzz:$fuzz_database"
)

# Every source must be in its database, or it would go unchecked without
# anyone noticing.
for group in "${groups[@]}"; do
  folder=${group%%:*} db=${group#*:}
  for source in "$folder"/**/*.cpp; do
    if ! grep -q "\"file\": \"$PWD/$source\"" "$db"; then
      echo "$source is not in $db" >&2
      exit 1
    fi
  done
done

status=0
for group in "${groups[@]}"; do
  folder=${group%%:*} db=${group#*:}
  sources=("$folder"/**/*.cpp)
  echo "-- clang-tidy: ${sources[*]}"
  # clang-tidy counts on stderr the warnings it kept quiet in other headers;
  # those counts are left out, everything else is shown.
  set +e
  printf '%s\n' "${sources[@]}" |
    xargs -P "$jobs" -n 1 clang-tidy -p "$(dirname "$db")" --quiet \
      --extra-arg=-Wno-unknown-warning-option 2>&1 |
    grep -vE '^[0-9]+ warnings? generated\.$'
  tidy_status=${PIPESTATUS[1]}
  set -e
  if ((tidy_status != 0)); then
    echo "clang-tidy: findings above ($folder)" >&2
    status=1
  fi
done

# readdirCalled: readdir_r is deprecated; readdir() on a directory stream of
# one's own, as the library uses it, is safe in every thread.
# constParameter in bench/: a benchmark's `benchmark::State&` cannot be
# const (the timing loop calls its non-const begin()), which cppcheck cannot
# see without a description of Google Benchmark.
suppressions=(
  --suppress=missingIncludeSystem --suppress=readdirCalled
  "--suppress=constParameter:*bench/*"
)
for group in "${groups[@]}"; do
  folder=${group%%:*} db=${group#*:}
  echo "-- cppcheck: $folder/ and its headers"
  cppcheck --project="$db" --file-filter="$folder/*" -j "$jobs" --quiet --std=c++17 \
    --enable=warning,style,performance,portability --library=posix \
    --inline-suppr "${suppressions[@]}" \
    --template='{file}:{line}:{column}: {severity}: {message} [{id}]' \
    --error-exitcode=1 || status=1
done

if ((status != 0)); then
  echo "static analysis: failed" >&2
  exit 1
fi
echo "static analysis: no findings"
