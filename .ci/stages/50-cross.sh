#!/usr/bin/env bash
# The target architectures under qemu-user, each with the whole build and
# the whole test suite:
#   s390x    big-endian, 64-bit
#   i386     little-endian, 32-bit; run directly when the kernel runs i386
#            programs itself (an x86_64 kernel's 32-bit compatibility),
#            under qemu-i386 when it does not
#   powerpc  big-endian, 32-bit: the architecture the library ships for;
#            jsoncpp, nettle and GoogleTest are built for it from
#            Debian's sources (scripts/powerpc-sysroot.sh)
# Every target runs even when an earlier one fails; the stage then fails
# with the list. A test skipped under qemu must be listed, with its reason,
# for its target in .ci/expected-skips.txt, and every target must run the
# native suite's tests (build/default, built first when missing) less the
# host-only ones listed below, no more and no fewer. The figures of the run
# (tests and seconds per target, the commit) go to
# build/ci-logs/cross-figures.txt.
# The cross compilers and foreign packages are installed here (and by the
# planted faults that need a cross build) only: they cost some 300 MB that
# no other stage needs. .ci/lib/cross-packages.sh says what stays installed.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
jobs=$(nproc)
stage_started=$(date +%s)

# The native suite's tests that no cross build has, each with its reason.
host_only=(
  # tests/realdisk/CMakeLists.txt: the host kernel's file systems under a
  # FUSE block recorder, which does not run under qemu-user.
  RealDiskSelfTest
  # tests/tool/CMakeLists.txt: the shell side of the tool (its bash
  # completion, the names it and its manual page agree on, the manual
  # page's render), the same on every target.
  vexora_settings_completion
  vexora_settings_names_agree
  vexora_settings_manpage
)

# --- packages -----------------------------------------------------------------
# shellcheck source=../lib/cross-packages.sh
source .ci/lib/cross-packages.sh
install_cross_packages
# The i386 programs run on the kernel itself when it can: the same build and
# tests, in a fraction of qemu-i386's time.
i386_options=(-DVEXORA_I386_NATIVE=OFF)
if kernel_runs_i386; then
  i386_options=(-DVEXORA_I386_NATIVE=ON)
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

# shellcheck source=../lib/skips.sh
source .ci/lib/skips.sh

# The big-endian targets cannot read the machine's locale archive, which is
# built for the little-endian host. A de_DE.UTF-8 locale compiled for a
# big-endian machine (localedef --big-endian; word size does not matter to
# the format) is made once into the build folder and found through
# LOCPATH, so the locale test runs there too instead of skipping.
big_endian_locales() {
  local dir=$root/build/cross-locales-big-endian
  if [[ ! -f $dir/de_DE.UTF-8/LC_NUMERIC ]]; then
    rm -rf "$dir"
    mkdir -p "$dir"
    # localedef exits 1 on mere warnings about the locale's sources; what
    # counts is whether the locale is there.
    localedef --big-endian -i de_DE -f UTF-8 "$dir/de_DE.UTF-8" >"$dir.log" 2>&1 || true
    [[ -f $dir/de_DE.UTF-8/LC_NUMERIC ]] || { cat "$dir.log" >&2; return 1; }
  fi
  echo "$dir"
}

# Runs the tests of build directory `$1` for target `$2` (output only on
# failure), names the tests that skipped, and fails on a skip that is not
# expected. The number of tests run is left in $dir/test-count. Extra
# arguments are VAR=VALUE settings for the run.
run_tests() {
  local dir=$1 target=$2 log=$1/ctest.log
  shift 2
  if ! env "$@" ctest --test-dir "$dir" -j "$jobs" --timeout 600 --output-on-failure --no-tests=error \
    >"$log" 2>&1; then
    cat "$log"
    return 1
  fi
  sed -n '/tests passed/,$p' "$log"
  sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$log" >"$dir/test-count"
  # The name of every test that ran (or skipped), one a line (a
# parameterised test's name is its first word, so names may repeat).
  sed -n 's/^ *[0-9]*\/[0-9]* *Test *#[0-9]*: \([^ ]*\) .*/\1/p' "$log" | sort >"$dir/test-names"
  check_skips "$target" "$log"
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
  # The optimised code of the shipped build, without its debug information,
  # which takes a third of the cross compiler's time and no test reads.
  cmake -S . -B "$dir" -G Ninja -DVEXORA_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/$triplet.cmake" "$@" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j "$jobs" || return 1
  check_elf "$dir/src/libvexorasettings.so" "$bits" "$order" || return 1
  if grep -q '^VEXORA_I386_NATIVE:[A-Z]*=ON$' "$dir/CMakeCache.txt"; then
    echo "-- $name: tests run directly (this kernel runs $name programs)"
  else
    echo "-- $name: tests under qemu"
    wrap_started_programs "$dir" || return 1
  fi
  local settings=()
  if [[ $order == big ]]; then
    local locales
    locales=$(big_endian_locales) || return 1
    settings+=("LOCPATH=$locales")
  fi
  local started=$SECONDS
  run_tests "$dir" "$name" "${settings[@]}" || return 1
  echo "$((SECONDS - started))" >"$dir/test-seconds"
}

# powerpc is no Debian architecture: jsoncpp, nettle and GoogleTest are
# built for it from Debian's sources first (scripts/powerpc-sysroot.sh), into the
# build folder.
run_powerpc() {
  local deps=build/cross-powerpc-deps
  bash scripts/powerpc-sysroot.sh "$deps" || return 1
  run_target powerpc powerpc-linux-gnu 32 big -DVEXORA_POWERPC_SYSROOT="$root/$deps/sysroot"
}

# The native suite's test names, less the host-only ones: what every
# target must run.
if [[ ! -f build/default/CTestTestfile.cmake ]]; then
  scripts/build.sh default >/dev/null
fi
mkdir -p build/ci-logs
native_names=build/cross-native-test-names
ctest --test-dir build/default -N | sed -n 's/^ *Test *#[0-9]*: \([^ ]*\).*/\1/p' | sort \
  >"$native_names"
[[ -s $native_names ]] || { echo "50-cross: the native build lists no tests" >&2; exit 1; }
for test in "${host_only[@]}"; do
  grep -qxF -- "$test" "$native_names" ||
    { echo "50-cross: the host-only test $test is no test of the native suite" >&2; exit 1; }
done
grep -vxF -f <(printf '%s\n' "${host_only[@]}") "$native_names" >"$native_names.expected" || true

# Every target runs, whatever an earlier one did; the stage then fails with
# the list of those that failed.
failed=()
mkdir -p build
run_target s390x s390x-linux-gnu 64 big || failed+=(s390x)
run_target i386 i686-linux-gnu 32 little "${i386_options[@]}" || failed+=(i386)
run_powerpc || failed+=(powerpc)
if ((${#failed[@]} > 0)); then
  echo "50-cross: failed on: ${failed[*]}" >&2
  exit 1
fi

# The native suite everywhere: each target ran exactly its tests, less the
# host-only ones.
status=0
figures="commit $(git rev-parse HEAD); native suite $(wc -l <"$native_names") tests, host-only ${#host_only[@]}"
for name in s390x i386 powerpc; do
  dir=build/cross-$name
  missing=$(comm -23 "$native_names.expected" "$dir/test-names")
  extra=$(comm -13 "$native_names.expected" "$dir/test-names")
  if [[ -n $missing || -n $extra ]]; then
    echo "50-cross: $name did not run the native suite less the host-only tests:" >&2
    [[ -z $missing ]] || sed 's/^/  missing: /' <<<"$missing" >&2
    [[ -z $extra ]] || sed 's/^/  not in the native suite: /' <<<"$extra" >&2
    status=1
  fi
  how=qemu
  grep -q '^VEXORA_I386_NATIVE:[A-Z]*=ON$' "$dir/CMakeCache.txt" && how=directly
  figures+="; $name $(cat "$dir/test-count") tests in $(cat "$dir/test-seconds") s ($how)"
done
figures+="; stage $(($(date +%s) - stage_started)) s on $jobs core(s)"
echo "$figures" | tee build/ci-logs/cross-figures.txt
exit "$status"
