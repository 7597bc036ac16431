#!/usr/bin/env bash
# Planted faults: each file .ci/planted/NAME.patch is a small unified diff
# that breaks something a CI stage claims to catch, headed by lines that say
# how it must be caught:
#
#   Fault: what the change breaks
#   Group: the scratch build it needs: default, asan (presets), fuzz (the
#          libFuzzer targets of fuzz/, clang 14), i386, s390x or powerpc
#          (cross builds, tested under qemu), or package (none: the check
#          builds the Debian packages itself, in a chroot, and names no
#          TARGET); several, separated by blanks, for a fault each of them
#          must catch
#   Check: what runs, one of
#            ctest TARGET... -- REGEX      build TARGETs, run ctest -R REGEX
#            skips RUN TARGET... -- REGEX  the same, then the skip check of
#                                          .ci/lib/skips.sh for RUN
#            stage NAME [TARGET...] [VAR=VALUE...]
#                                          build TARGETs, run .ci/stages/NAME.sh
#                                          with the VARs set
#            rsyslog                       the rsyslog test, a skip a failure
#            tidy FILE                     clang-tidy on FILE (as 60-static-analysis)
#            fuzz TARGET                   the fuzz target over its corpus in
#                                          fuzz/corpus/TARGET and tests/data/truncated
#   Caught-by: an extended regular expression (repeatable); for ctest, each
#          must match the name of a failed test, for skips a line of the
#          skip check, otherwise a line of the check's output
#
# scripts/plant-fault.sh [NAME...] (every fault when none is named): for
# each group a copy of the tree is made in a scratch folder (the files git
# tracks or would track, without build/), configured, and each check of the
# group is run once without any fault, where it must pass. Then each fault
# of the group in turn: the patch is applied (it must apply as it is), the
# targets are rebuilt (incrementally; the build must succeed), the check
# runs and must FAIL in the way its Caught-by lines say, and the patch is
# taken out again. The groups run at once, each in its own copy; the faults
# of a group one after another. Any fault not caught, a patch that no longer
# applies or plants a build break, or a check that fails without a fault,
# makes the script exit 1 with a line saying which and why.
#
# Environment: PLANT_KEEP=1 keeps the scratch folders (their path is
# printed). PLANT_DIR=DIR makes them in DIR instead of ${TMPDIR:-/tmp}
# (70-planted.sh: the clone's build/, under the compiler cache's base
# folder, so that the scratch builds take the objects of the run's own).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
planted=$root/.ci/planted
jobs=$(nproc)
# shellcheck source=../.ci/lib/skips.sh
source "$root/.ci/lib/skips.sh"
# shellcheck source=../.ci/lib/tree-digest.sh
source "$root/.ci/lib/tree-digest.sh"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# --- the faults ----------------------------------------------------------------
# header FILE FIELD: the values of header field FIELD of patch FILE, one a
# line (the header ends at the first line of the diff).
header() {
  awk -v field="$2" '/^(--- |diff )/ { exit } index($0, field ": ") == 1 { print substr($0, length(field) + 3) }' "$1"
}

names=()
if (($# > 0)); then
  names=("$@")
else
  for patch in "$planted"/*.patch; do
    names+=("$(basename "$patch" .patch)")
  done
fi
declare -A group_of=()
for name in "${names[@]}"; do
  patch=$planted/$name.patch
  [[ -f $patch ]] || { echo "plant-fault: no fault $name ($patch)" >&2; exit 2; }
  group=$(header "$patch" Group)
  check=$(header "$patch" Check)
  [[ -n $group && -n $check && -n $(header "$patch" Caught-by) ]] ||
    { echo "plant-fault: $patch lacks a Group, Check or Caught-by line" >&2; exit 2; }
  for one in $group; do
    case $one in
      default | asan | fuzz | i386 | s390x | powerpc | package) ;;
      *) echo "plant-fault: $patch: unknown group '$one'" >&2; exit 2 ;;
    esac
  done
  group_of[$name]=$group
done

# --- what the checks need ------------------------------------------------------
needs=(clang-format clang-tidy doxygen rsyslog)
for name in "${names[@]}"; do
  [[ " ${group_of[$name]} " != *" fuzz "* ]] || needs+=(clang-14 libclang-rt-14-dev libfuzzer-14-dev)
done
deps_log=$(mktemp "${TMPDIR:-/tmp}/vexora-planted-deps.XXXXXX")
if ! "$root/scripts/deps.sh" "${needs[@]}" >"$deps_log" 2>&1; then
  cat "$deps_log" >&2
  rm -f "$deps_log"
  exit 1
fi
for name in "${names[@]}"; do
  if [[ " ${group_of[$name]} " =~ \ (i386|s390x|powerpc)\  ]]; then
    # shellcheck source=../.ci/lib/cross-packages.sh
    source "$root/.ci/lib/cross-packages.sh"
    install_cross_packages >"$deps_log" 2>&1 || { cat "$deps_log" >&2; rm -f "$deps_log"; exit 1; }
    break
  fi
done
rm -f "$deps_log"

# --- a scratch tree --------------------------------------------------------------
# make_tree DIR: the files git tracks or would track, without build/, and
# the jsoncpp sources the self-contained tool is built from; a git index of
# its own, for the checks that ask git which files there are.
make_tree() {
  local dir=$1
  (cd "$root" && git ls-files -z --cached --others --exclude-standard) |
    while IFS= read -r -d '' file; do
      [[ $file != build/* && ( -e $root/$file || -L $root/$file ) ]] && printf '%s\0' "$file"
    done | tar -C "$root" --null -T - -cf - | tar -C "$dir" -xf -
  if [[ -d $root/build/third_party/jsoncpp ]]; then
    mkdir -p "$dir/build/third_party"
    cp -a "$root/build/third_party/jsoncpp" "$dir/build/third_party/"
  fi
  git -C "$dir" init -q
  git -C "$dir" add -A
}

# configure GROUP: in the current scratch tree; the build folder goes to $build.
# The cross groups build as 50-cross.sh does: the optimised code without its
# debug information, which takes a third of the cross compiler's time and
# no check reads; i386 runs directly when the kernel runs i386 programs.
configure() {
  local cross=(-G Ninja -DVEXORA_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG")
  case $1 in
    default | default-stages | asan)
      build=build/${1%-stages}
      cmake --preset "${1%-stages}" ;;
    fuzz)
      build=build/fuzz
      CC=clang-14 CXX=clang++-14 cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ;;
    i386)
      build=build/cross-i386
      local native=OFF
      if kernel_runs_i386; then native=ON; fi
      cmake -S . -B "$build" "${cross[@]}" -DVEXORA_I386_NATIVE=$native \
        -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/i686-linux-gnu.cmake" ;;
    s390x)
      build=build/cross-s390x
      cmake -S . -B "$build" "${cross[@]}" \
        -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/s390x-linux-gnu.cmake" ;;
    package)
      # Nothing to build here: the check's package build is its own.
      build=build/default ;;
    powerpc)
      # The sysroot of the main tree's build folder (50-cross.sh makes it;
      # made here when missing, and reused after), named through a link at
      # the same place in the scratch tree: the compiler's flags are then
      # those of 50-cross.sh's build, relative to either tree.
      build=build/cross-powerpc
      bash "$root/scripts/powerpc-sysroot.sh" "$root/build/cross-powerpc-deps" &&
        mkdir -p build && ln -sfn "$root/build/cross-powerpc-deps" build/cross-powerpc-deps &&
        cmake -S . -B "$build" "${cross[@]}" \
          -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/powerpc-linux-gnu.cmake" \
          -DVEXORA_POWERPC_SYSROOT="$PWD/build/cross-powerpc-deps/sysroot" ;;
  esac
}

# --- checks ------------------------------------------------------------------------
# run_check CHECK OUT EVIDENCE: runs CHECK (the words of a Check line) in
# the current scratch tree, its output in file OUT. Returns 0 when the check
# passed, 1 when it failed, 2 when its build failed. EVIDENCE receives what
# the Caught-by lines are matched against.
run_check() {
  local -a words
  read -r -a words <<<"$1"
  local out=$2 evidence=$3 kind=${words[0]} targets=() regex="" status=0
  : >"$evidence"
  case $kind in
    ctest | skips)
      local i=1 run=""
      [[ $kind == skips ]] && { run=${words[1]}; i=2; }
      while [[ ${words[$i]:---} != -- ]]; do targets+=("${words[$i]}"); i=$((i + 1)); done
      regex=${words[$((i + 1))]}
      cmake --build "$build" -j "$jobs" --target "${targets[@]}" >"$out" 2>&1 || return 2
      ctest --test-dir "$build" -j "$jobs" -R "$regex" --no-tests=error --timeout 300 \
        --output-on-failure >>"$out" 2>&1 || status=1
      if [[ $kind == ctest ]]; then
        awk '/^The following tests FAILED:/ { list = 1; next }
          list && /^[[:space:]]+[0-9]+ - / { sub(/^[[:space:]]+[0-9]+ - /, ""); print $1; next }
          { list = 0 }' "$out" >"$evidence"
        return "$status"
      fi
      ((status == 0)) || return 1
      check_skips "$run" "$out" >"$evidence" 2>&1 || return 1
      return 0 ;;
    stage)
      # Words NAME=VALUE after the stage's name are its environment.
      local word settings=()
      for word in "${words[@]:2}"; do
        if [[ $word =~ ^[A-Z_][A-Z0-9_]*= ]]; then settings+=("$word"); else targets+=("$word"); fi
      done
      if ((${#targets[@]} > 0)); then
        cmake --build "$build" -j "$jobs" --target "${targets[@]}" >"$out" 2>&1 || return 2
      fi
      env "${settings[@]}" bash ".ci/stages/${words[1]}.sh" >>"$out" 2>&1 </dev/null || status=1 ;;
    rsyslog)
      cmake --build "$build" -j "$jobs" --target vexora_syslog_probe >"$out" 2>&1 || return 2
      VEXORA_SYSLOG_REQUIRED=1 bash tests/syslog/rsyslog_test.sh "$build/tests/syslog/vexora_syslog_probe" \
        tests/data/meminfo/sample-1.txt >>"$out" 2>&1 </dev/null || status=1 ;;
    tidy)
      clang-tidy -p "$build" --quiet --extra-arg=-Wno-unknown-warning-option "${words[1]}" \
        >"$out" 2>&1 || status=1 ;;
    fuzz)
      local target=${words[1]}
      cmake --build "$build" -j "$jobs" --target "$target" >"$out" 2>&1 || return 2
      # Each file once, as libFuzzer runs files named one by one: no
      # mutation, so the outcome does not depend on luck or time.
      local inputs=()
      mapfile -t inputs < <(find "fuzz/corpus/$target" tests/data/truncated -type f | sort)
      # (In a subshell, so that its death by SIGABRT is reported in $out.)
      # Its scratch files stay in the scratch tree, also when it aborts.
      mkdir -p tmp
      (TMPDIR=$PWD/tmp "$build/$target" -timeout=10 -rss_limit_mb=2048 "${inputs[@]}"; exit $?) \
        >>"$out" 2>&1 </dev/null || status=1 ;;
    *)
      echo "unknown check '$kind'" >"$out"
      return 2 ;;
  esac
  [[ $kind == ctest || $kind == skips ]] || cp "$out" "$evidence"
  return "$status"
}

# --- a group -------------------------------------------------------------------------
# run_group GROUP SCRATCH NAME...: in scratch folder SCRATCH, a tree of its
# own; prints one line per fault and returns 1 if any was not caught as it
# should be.
run_group() {
  local group=$1 scratch=$2 start failed=0
  shift 2
  start=$(date +%s)
  make_tree "$scratch"
  cd "$scratch"
  local digest
  digest=$(tree_digest "$scratch")
  local build
  if ! configure "$group" >"$scratch/configure.log" 2>&1; then
    cat "$scratch/configure.log"
    echo "[$group] PLANTED: the scratch tree does not configure" >&2
    return 1
  fi

  # Each check once without a fault: it must pass, or its failure with the
  # fault would prove nothing. A check that fails here makes its faults
  # red; the group's other faults still run.
  local name check
  declare -A control=()
  for name in "$@"; do
    check=$(header "$planted/$name.patch" Check)
    [[ -z ${control[$check]:-} ]] || continue
    # The Debian stage's whole run (the source package, every package built
    # with the whole suite, lintian, the install) passed on this very tree
    # (25-debian.sh leaves the tree's digest when it passed): then a package
    # build of it without a fault is known to pass, and is not made again.
    # Each fault's own build still runs, in a fresh chroot, and must fail as
    # its Caught-by lines say.
    local passed=$root/build/debian-packages/passed-tree.sha256
    if [[ $check == "stage 25-debian"* && -f $passed && $(<"$passed") == "$digest" ]]; then
      control[$check]=0
      echo "[$group] '$check' without a fault: passed in 25-debian.sh's run of this same tree (build/debian-packages/passed-tree.sha256), not built again"
      continue
    fi
    local status=0
    run_check "$check" "$scratch/control.log" "$scratch/control.evidence" || status=$?
    control[$check]=$status
    if ((status != 0)); then
      tail -n 30 "$scratch/control.log" | sed 's/^/    /'
      echo "[$group] PLANTED: '$check' fails without any fault (status $status, output above)" >&2
    fi
  done

  for name in "$@"; do
    local patch=$planted/$name.patch log=$scratch/$name.log evidence=$scratch/$name.evidence
    local fault status=0 missing=()
    fault=$(header "$patch" Fault)
    check=$(header "$patch" Check)
    if ((control[$check] != 0)); then
      echo "[$group] PLANTED $name: not tried, since '$check' fails without any fault" >&2
      failed=1
      continue
    fi
    if ! git apply --check "$patch" 2>"$log"; then
      sed 's/^/    /' "$log"
      echo "[$group] PLANTED $name: the patch no longer applies; remake it from the current sources" >&2
      failed=1
      continue
    fi
    git apply "$patch"
    run_check "$check" "$log" "$evidence" || status=$?
    git apply -R "$patch"
    case $status in
      0)
        echo "[$group] PLANTED $name: NOT CAUGHT: '$check' passed with the fault in ($fault)" >&2
        failed=1 ;;
      2)
        grep -m 5 -E 'error|Error' "$log" | sed 's/^/    /'
        echo "[$group] PLANTED $name: the patch plants a build break instead of its fault ($fault)" >&2
        failed=1 ;;
      1)
        local regex
        while IFS= read -r regex; do
          grep -Eq -- "$regex" "$evidence" || missing+=("$regex")
        done < <(header "$patch" Caught-by)
        if ((${#missing[@]} > 0)); then
          sed 's/^/    /' "$evidence" | head -n 20
          echo "[$group] PLANTED $name: '$check' failed, but not as expected: nothing matches ${missing[*]}" >&2
          failed=1
        else
          echo "[$group] caught $name: $fault ($(sort -u "$evidence" | grep -Ec -- "$(header "$patch" Caught-by | paste -sd '|')") matching lines)"
        fi ;;
    esac
  done
  echo "[$group] done in $(($(date +%s) - start)) s"
  return "$failed"
}

# --- all groups at once ----------------------------------------------------------------
work=$(mktemp -d "${PLANT_DIR:-${TMPDIR:-/tmp}}/vexora-planted.XXXXXX")
if [[ ${PLANT_KEEP:-0} == 1 ]]; then
  echo "scratch trees kept in $work"
else
  trap 'rm -rf "$work"' EXIT
fi
# The default group's Ansible and fleet checks, whole stages of a minute
# or so each that mostly wait on Python and SSH, run in a second copy of
# the tree with the default preset ("default-stages"), beside the rest of
# the group.
stages_part() {
  [[ $1 == "stage 35-ansible"* || $1 == "stage 36-fleet"* ]]
}
pids=()
groups=()
for group in package default-stages default asan fuzz i386 s390x powerpc; do
  members=()
  for name in "${names[@]}"; do
    [[ " ${group_of[$name]} " == *" ${group%-stages} "* ]] || continue
    if [[ $group == default* ]]; then
      if stages_part "$(header "$planted/$name.patch" Check)"; then
        [[ $group == default-stages ]] || continue
      else
        [[ $group == default ]] || continue
      fi
    fi
    members+=("$name")
  done
  ((${#members[@]} > 0)) || continue
  mkdir "$work/$group"
  run_group "$group" "$work/$group" "${members[@]}" >"$work/$group.log" 2>&1 &
  pids+=($!)
  groups+=("$group")
done
status=0
red=()
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || { status=1; red+=("${groups[$i]}"); }
  cat "$work/${groups[$i]}.log"
done
if ((status != 0)); then
  echo "plant-fault: planted faults not caught as they should be, in: ${red[*]} (lines marked PLANTED above)" >&2
  exit 1
fi
echo "plant-fault: all ${#names[@]} planted faults caught"
