#!/usr/bin/env bash
# Every C and C++ file that git tracks is formatted with the checked-in .clang-format.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/deps.sh clang-format
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c')
if ! clang-format --dry-run -Werror "${files[@]}"; then
  echo "clang-format: run 'clang-format -i' on the files above" >&2
  exit 1
fi
echo "clang-format: ${#files[@]} files clean"
