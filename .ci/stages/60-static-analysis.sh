#!/usr/bin/env bash
# Static analysis of the library: clang-tidy (checks in .clang-tidy) and
# cppcheck over src/ and the headers of include/ that src/ includes, with the
# flags of build/default/compile_commands.json. Any finding fails the stage.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc)

scripts/deps.sh clang-tidy cppcheck
database=build/default/compile_commands.json
if [[ ! -f $database ]]; then
  cmake --preset default >/dev/null
fi

# Every source of the library must be in the database, or it would go
# unchecked without anyone noticing.
sources=(src/*.cpp)
for source in "${sources[@]}"; do
  if ! grep -q "\"file\": \"$PWD/$source\"" "$database"; then
    echo "$source is not in $database" >&2
    exit 1
  fi
done

echo "-- clang-tidy: ${sources[*]}"
status=0
# clang-tidy counts on stderr the warnings it kept quiet in other headers;
# those counts are left out, everything else is shown.
set +e
printf '%s\n' "${sources[@]}" |
  xargs -P "$jobs" -n 1 clang-tidy -p build/default --quiet \
    --extra-arg=-Wno-unknown-warning-option 2>&1 |
  grep -vE '^[0-9]+ warnings? generated\.$'
tidy_status=${PIPESTATUS[1]}
set -e
if ((tidy_status != 0)); then
  echo "clang-tidy: findings above" >&2
  status=1
fi

echo "-- cppcheck: src/ and its headers"
# readdirCalled: readdir_r is deprecated; readdir() on a directory stream of
# one's own, as the library uses it, is safe in every thread.
cppcheck --project="$database" --file-filter='src/*' -j "$jobs" --quiet --std=c++17 \
  --enable=warning,style,performance,portability --library=posix \
  --inline-suppr --suppress=missingIncludeSystem --suppress=readdirCalled \
  --template='{file}:{line}:{column}: {severity}: {message} [{id}]' \
  --error-exitcode=1 || status=1

if ((status != 0)); then
  echo "static analysis: failed" >&2
  exit 1
fi
echo "static analysis: no findings"
