#!/usr/bin/env bash
# The target architectures under qemu-user, each with the whole build and
# the whole test suite:
#   s390x    big-endian, 64-bit
#   i386     little-endian, 32-bit
#   powerpc  big-endian, 32-bit: the architecture the library ships for;
#            jsoncpp and GoogleTest are built for it from Debian's sources
#            (scripts/powerpc-sysroot.sh)
# Every target runs even when an earlier one fails; the stage then fails
# with the list. A test skipped under qemu must be listed, with its reason,
# in .ci/cross-expected-skips.txt, and every target must run as many tests
# as the others.
# The cross compilers and foreign packages are installed here only: they cost
# some 300 MB that no other stage needs.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
jobs=$(nproc)

# --- packages -----------------------------------------------------------------
export DEBIAN_FRONTEND=noninteractive
apt_options=(-q -o DPkg::Lock::Timeout=600)
foreign=(s390x i386)
for arch in "${foreign[@]}"; do
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    dpkg --add-architecture "$arch"
  fi
done
packages=(
  qemu-user googletest libjsoncpp-dev dpkg-dev
  g++-s390x-linux-gnu libc6:s390x libjsoncpp-dev:s390x libgtest-dev:s390x
  g++-i686-linux-gnu libc6:i386 libjsoncpp-dev:i386 libgtest-dev:i386
  g++-powerpc-linux-gnu
)
# Multi-Arch: same packages must have one version on every architecture.
# The archive does not always serve the newest one for all of them at once
# (a security update may reach one architecture before another), so each is
# installed, on the build machine's architecture too, at the newest version
# the archive serves for every architecture: what the archive serves, never
# a version copied from the build machine.
same_version=(libc6 libstdc++6 libgcc-s1 libjsoncpp25 libjsoncpp-dev libgtest-dev)
host_arch=$(dpkg --print-architecture)
# The newest version of package `$1` that apt can install for every
# architecture (host and foreign); empty when there is none.
common_version() {
  local package=$1 arch versions=""
  for arch in "$host_arch" "${foreign[@]}"; do
    local these
    these=$(apt-cache madison "$package:$arch" | awk -F'|' '{gsub(/ /, "", $2); print $2}' | sort -u)
    if [[ -z $versions ]]; then versions=$these; else versions=$(comm -12 <(echo "$versions") <(echo "$these")); fi
  done
  local best="" version
  for version in $versions; do
    if [[ -z $best ]] || dpkg --compare-versions "$version" gt "$best"; then best=$version; fi
  done
  echo "$best"
}
missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed'; then
    missing+=("$package")
  fi
done
if ((${#missing[@]} > 0)); then
  echo "installing: ${missing[*]}"
  apt-get "${apt_options[@]}" update >/dev/null
  request=()
  for package in "${missing[@]}"; do
    name=${package%%:*}
    if [[ " ${same_version[*]} " == *" $name "* ]]; then continue; fi
    request+=("$package")
  done
  for name in "${same_version[@]}"; do
    version=$(common_version "$name")
    if [[ -z $version ]]; then
      echo "50-cross: the archive serves no version of $name for all of $host_arch ${foreign[*]}" >&2
      exit 1
    fi
    installed=$(dpkg-query -W -f='${Version}' "$name:$host_arch" 2>/dev/null || true)
    if [[ -n $installed ]] && dpkg --compare-versions "$installed" gt "$version"; then
      echo "50-cross: $name $installed is installed, but the archive serves at most $version" \
        "for all of ${foreign[*]}; try again when the archive has caught up" >&2
      exit 1
    fi
    request+=("$name:$host_arch=$version")
    for arch in "${foreign[@]}"; do request+=("$name:$arch=$version"); done
  done
  echo "apt-get install ${request[*]}"
  apt-get "${apt_options[@]}" install -y --no-install-recommends "${request[@]}" >/dev/null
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
  done < <(find "$dir" -type f -perm -u+x ! -name '*.so*' ! -name '.*.target' \
    ! -path '*/CMakeFiles/*' -print0)
}

# The tests a target may skip under qemu-user, each with its reason: a skip
# that is not listed there fails the stage, so the list cannot grow unseen.
expected_skips=$root/.ci/cross-expected-skips.txt

# Runs the tests of build directory `$1` for target `$2` (output only on
# failure), names the tests that skipped, and fails on a skip that is not
# expected. The number of tests run is left in $dir/test-count.
run_tests() {
  local dir=$1 target=$2 log=$1/ctest.log
  if ! ctest --test-dir "$dir" -j "$jobs" --timeout 600 --output-on-failure --no-tests=error \
    >"$log" 2>&1; then
    cat "$log"
    return 1
  fi
  sed -n '/tests passed/,$p' "$log"
  sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$log" >"$dir/test-count"
  local skipped unexpected test
  # GoogleTest's skips (GTEST_SKIP; its "N tests, listed below" line is no
  # test name) and CTest's (a script's exit 77).
  skipped=$({
    sed -n 's/^\[  SKIPPED \] \([^ ]*\.[^ ]*\).*/\1/p' "$dir/Testing/Temporary/LastTest.log"
    sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\).* (Skipped)$/\1/p' "$log"
  } | sort -u)
  [[ -n $skipped ]] || return 0
  echo "skipped under the emulator:"
  sed 's/^/  /' <<<"$skipped"
  unexpected=()
  for test in $skipped; do
    awk -v target="$target" -v test="$test" '$1 == target && $2 == test { found = 1 }
      END { exit !found }' "$expected_skips" || unexpected+=("$test")
  done
  if ((${#unexpected[@]} > 0)); then
    echo "$target: skips not in ${expected_skips#"$root"/} (run them, or list them with the reason):" >&2
    printf '  %s\n' "${unexpected[@]}" >&2
    return 1
  fi
}

# Each start of a program under qemu costs a good part of a second, and the
# crash test starts one per kill: a third of its native count keeps its
# purpose (a save killed at random moments, then checked) within the budget.
export VEXORA_CRASH_KILLS=${VEXORA_CRASH_KILLS:-20}

# Builds and tests one target: the whole project with its toolchain file,
# the library checked to be an ELF file of the target's word size and byte
# order, then the whole test suite under qemu. Extra arguments go to cmake.
# The tool links the shared library there (VEXORA_SELF_CONTAINED_TOOL is OFF
# outside the default preset), as the targets' packages ship it.
run_target() {
  local name=$1 triplet=$2 bits=$3 order=$4
  shift 4
  local dir=build/cross-$name
  echo "-- $name ($triplet, $bits-bit, $order-endian): build"
  cmake -S . -B "$dir" -G Ninja -DVEXORA_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/$triplet.cmake" "$@" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j "$jobs" || return 1
  check_elf "$dir/src/libvexorasettings.so" "$bits" "$order" || return 1
  echo "-- $name: tests under qemu"
  wrap_started_programs "$dir" || return 1
  run_tests "$dir" "$name"
}

# powerpc is no Debian architecture: jsoncpp and GoogleTest are built for
# it from Debian's sources first (scripts/powerpc-sysroot.sh), into the
# build folder.
run_powerpc() {
  local deps=build/cross-powerpc-deps
  bash scripts/powerpc-sysroot.sh "$deps" || return 1
  run_target powerpc powerpc-linux-gnu 32 big -DVEXORA_POWERPC_SYSROOT="$root/$deps/sysroot"
}

# Every target runs, whatever an earlier one did; the stage then fails with
# the list of those that failed.
failed=()
mkdir -p build
run_target s390x s390x-linux-gnu 64 big || failed+=(s390x)
run_target i386 i686-linux-gnu 32 little || failed+=(i386)
run_powerpc || failed+=(powerpc)
if ((${#failed[@]} > 0)); then
  echo "50-cross: failed on: ${failed[*]}" >&2
  exit 1
fi

# The same suite everywhere: each target ran as many tests as the others.
counts=""
for name in s390x i386 powerpc; do
  counts+="$name $(cat "build/cross-$name/test-count") "
done
echo "tests run: $counts"
if [[ $(tr ' ' '\n' <<<"$counts" | grep -E '^[0-9]+$' | sort -u | wc -l) != 1 ]]; then
  echo "50-cross: the targets ran different numbers of tests: $counts" >&2
  exit 1
fi
