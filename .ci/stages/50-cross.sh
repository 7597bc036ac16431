#!/usr/bin/env bash
# The target architectures under qemu-user. The library ships for 32-bit
# big-endian PowerPC; no Debian architecture is both, so the two properties
# are covered apart and the exact target as far as its packages allow:
#   s390x    big-endian, 64-bit      whole build, whole test suite
#   i386     little-endian, 32-bit   whole build, whole test suite
#   powerpc  big-endian, 32-bit      whole library compiled, the tests that
#                                    need no jsoncpp (cmake/cross/powerpc)
# The cross compilers and foreign packages are installed here only: they cost
# some 300 MB that no other stage needs.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
jobs=$(nproc)

# --- packages -----------------------------------------------------------------
export DEBIAN_FRONTEND=noninteractive
apt_options=(-q -o DPkg::Lock::Timeout=600)
for arch in s390x i386; do
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    dpkg --add-architecture "$arch"
  fi
done
# libc6 is Multi-Arch: same, so every architecture's copy must have the
# version of the build machine's own; apt otherwise mixes versions and gives
# up with "held broken packages".
libc_version=$(dpkg-query -W -f='${Version}' libc6:amd64)
packages=(
  qemu-user googletest libjsoncpp-dev
  g++-s390x-linux-gnu "libc6:s390x=$libc_version" libjsoncpp-dev:s390x libgtest-dev:s390x
  g++-i686-linux-gnu "libc6:i386=$libc_version" libjsoncpp-dev:i386 libgtest-dev:i386
  g++-powerpc-linux-gnu
)
missing=()
for package in "${packages[@]}"; do
  name=${package%%=*} version=
  [[ $package == *=* ]] && version=${package#*=}
  if ! dpkg-query -W -f='${Status} ${Version}\n' "$name" 2>/dev/null |
    grep -q "^install ok installed $version"; then
    missing+=("$package")
  fi
done
if ((${#missing[@]} > 0)); then
  echo "installing: ${missing[*]}"
  apt-get "${apt_options[@]}" update >/dev/null
  apt-get "${apt_options[@]}" install -y --no-install-recommends "${missing[@]}" >/dev/null
fi

# --- helpers ------------------------------------------------------------------
# Fails unless the ELF file `$1` has the word size `$2` (32 or 64) and byte
# order `$3` (little or big): a check that the tests below really ran on the
# architecture they are named after.
check_elf() {
  local file=$1 bits=$2 order=$3 header
  header=$(od -An -t u1 -j 4 -N 2 "$file" | tr -s ' ')
  local want
  want=" $([[ $bits == 32 ]] && echo 1 || echo 2) $([[ $order == little ]] && echo 1 || echo 2)"
  if [[ $header != "$want" ]]; then
    echo "$file: ELF class/data bytes are '$header', expected '$want' ($bits-bit $order-endian)" >&2
    return 1
  fi
}

# qemu-user runs one program: an exec() inside it goes to the kernel, which
# cannot start a foreign binary without binfmt_misc (not mounted here, and
# not ours to change). CTest starts the test executables through the
# toolchain's emulator; every other program of build directory `$1` (the
# tool, test helpers), which tests start themselves, is moved aside and
# replaced by a script that starts it under the same emulator, under the
# same process id and with the same argv[0].
wrap_started_programs() {
  local dir line emulator="" word file
  dir=$(cd "$1" && pwd)
  declare -A tests=()
  while IFS= read -r line; do
    line=${line#*: Test command: }
    eval "set -- $line"
    [[ $1 == */qemu-* ]] || continue
    local prefix=("$1") found=""
    shift
    for word in "$@"; do
      if [[ -f $word ]]; then found=$word; break; fi
      prefix+=("$word")
    done
    [[ -n $found ]] || continue
    tests[$found]=1
    emulator=$(printf '%q ' "${prefix[@]}")
  done < <(ctest --test-dir "$dir" -N -V | grep ': Test command: ')
  [[ -n $emulator ]] || { echo "$dir: no test runs under an emulator" >&2; return 1; }
  while IFS= read -r -d '' file; do
    [[ -n ${tests[$file]:-} || $(head -c 4 "$file") != $'\x7fELF' ]] && continue
    local real
    real="$(dirname "$file")/.$(basename "$file").target"
    mv -f "$file" "$real"
    printf '#!/bin/sh\nexec %s-0 "$0" %q "$@"\n' "$emulator" "$real" >"$file"
    chmod +x "$file"
    echo "started under the emulator: ${file#"$dir"/}"
  done < <(find "$dir" -type f -perm -u+x ! -name '*.so*' ! -path '*/CMakeFiles/*' -print0)
}

# Runs the tests of build directory `$1` (output only on failure), then
# names the tests that skipped.
run_tests() {
  local dir=$1 log=$1/ctest.log
  if ! ctest --test-dir "$dir" -j "$jobs" --timeout 600 --output-on-failure --no-tests=error \
    >"$log" 2>&1; then
    cat "$log"
    return 1
  fi
  sed -n '/tests passed/,$p' "$log"
  local skipped
  skipped=$(sed -n 's/^\[  SKIPPED \] \([^ ]*\).*/\1/p' "$dir/Testing/Temporary/LastTest.log" |
    sort -u)
  if [[ -n $skipped ]]; then
    echo "skipped under the emulator:"
    sed 's/^/  /' <<<"$skipped"
  fi
}

# Each start of a program under qemu costs a good part of a second, and the
# crash test starts one per kill: a third of its native count keeps its
# purpose (a save killed at random moments, then checked) within the budget.
export VEXORA_CRASH_KILLS=${VEXORA_CRASH_KILLS:-20}

# --- s390x and i386: the whole build and suite --------------------------------
for target in s390x-linux-gnu:64:big i686-linux-gnu:32:little; do
  IFS=: read -r triplet bits order <<<"$target"
  dir=build/cross-${triplet%%-*}
  echo "-- $triplet ($bits-bit, $order-endian): build"
  cmake -S . -B "$dir" -G Ninja -DVEXORA_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/$triplet.cmake" >/dev/null
  cmake --build "$dir" -j "$jobs"
  check_elf "$dir/src/libvexorasettings.so" "$bits" "$order"
  echo "-- $triplet: tests under qemu"
  wrap_started_programs "$dir"
  run_tests "$dir"
done

# --- powerpc: the whole library compiled, the jsoncpp-free tests ---------------
dir=build/cross-powerpc
echo "-- powerpc-linux-gnu (32-bit, big-endian): build"
cmake -S cmake/cross/powerpc -B "$dir" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/powerpc-linux-gnu.cmake" | grep -E '^-- (powerpc|left out)'
cmake --build "$dir" -j "$jobs"
check_elf "$dir/libvexorasettings_core.so" 32 big
echo "-- powerpc-linux-gnu: tests under qemu"
run_tests "$dir"
