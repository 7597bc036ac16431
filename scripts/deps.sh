#!/usr/bin/env bash
# Installs the Debian packages that a purpose needs, only those that are
# missing (as root; otherwise it names them and fails).
#
#   scripts/deps.sh [PURPOSE...] [PACKAGE...]
#
# The purposes, each a list below:
#   tool   build vexora-settings (scripts/run.sh)
#   tests  build the default preset (the library, the tool, the tests and the
#          benchmarks) and run the whole suite (scripts/build.sh,
#          scripts/test.sh); with tool
#   bench  the benchmark scripts (bench/*.sh)
#   ci     what CI's extra stages (.ci/stages) run besides the suite
# With no purpose: tool, tests and bench, what every stage's build may use.
# Any other argument is a package name, installed as well.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# cmake, ninja-build, g++, pkg-config: the build. libjsoncpp-dev: jsoncpp.
# nettle-dev: the SHA-256 of the tool's content hash. dpkg-dev: dpkg-source
# unpacks jsoncpp's Debian source package, from which the self-contained
# tool is linked (below).
tool=(cmake ninja-build g++ pkg-config libjsoncpp-dev nettle-dev dpkg-dev)
# libgtest-dev: the tests. libbenchmark-dev: the default preset builds the
# benchmarks, and with rapidjson-dev, libsimdjson-dev and nlohmann-json3-dev
# the benchmarks that compare jsoncpp with those libraries. acl: the tests set and read the ACLs a save must keep with
# setfacl and getfacl. bash-completion: the framework the tool's completion
# is tested under. strace: the tool's test counts the opens of the settings
# file in its system calls. groff: the test of the manual page formats it
# for a terminal and as HTML. doxygen: the API reference (the docs target,
# whose pages python3 checks). fuse3, libfuse3-dev, xfsprogs, btrfs-progs,
# e2fsprogs, patch, python3: the crash states on real file systems
# (tests/realdisk/: the FUSE block recorder, the file systems, the planted
# faults).
tests=(libgtest-dev libbenchmark-dev rapidjson-dev libsimdjson-dev nlohmann-json3-dev
  acl bash-completion strace groff doxygen python3 fuse3 libfuse3-dev xfsprogs btrfs-progs e2fsprogs patch)
# jq and hyperfine: bench/tool_vs_jq.sh compares the tool with jq and times
# both with hyperfine.
bench=(jq hyperfine)
# clang-format (05-format), clang-14 with its fuzzer and sanitizer
# run-times (15-fuzz), rsyslog (16-rsyslog), clang-tidy and cppcheck
# (60-static-analysis), mmdebstrap (25-debian), man-db (20-install renders
# the manual page).
ci=(clang-format clang-14 libclang-rt-14-dev libfuzzer-14-dev rsyslog clang-tidy cppcheck mmdebstrap man-db)

packages=()
purposes=()
for arg in "$@"; do
  case $arg in
    tool | tests | bench | ci) purposes+=("$arg") ;;
    *) packages+=("$arg") ;;
  esac
done
((${#purposes[@]} > 0)) || purposes=(tool tests bench)
locale=0
for purpose in "${purposes[@]}"; do
  case $purpose in
    tool) packages+=("${tool[@]}") ;;
    tests) packages+=("${tool[@]}" "${tests[@]}"); locale=1 ;;
    bench) packages+=("${bench[@]}") ;;
    ci) packages+=("${ci[@]}") ;;
  esac
done

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    [[ " ${missing[*]} " == *" $package "* ]] || missing+=("$package")
  fi
done
if ((${#missing[@]} > 0)); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "missing Debian packages: ${missing[*]} (run as root, or install them)" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q >&2
  apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
fi

# A locale with a decimal comma, for the test that a host program's C locale
# changes nothing the library reads or writes; without one it skips.
if ((locale)) && [[ $(id -u) -eq 0 ]] && ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
  if ! dpkg-query -W -f='${Status}' locales 2>/dev/null | grep -q "install ok installed"; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q >&2
    apt-get install -y -q --no-install-recommends locales >&2
  fi
  localedef -i de_DE -f UTF-8 de_DE.UTF-8 >&2 || true
fi

# jsoncpp's sources, from which the default preset links vexora-settings
# self-contained (VEXORA_SELF_CONTAINED_TOOL). Without them, offline for
# instance, the build carries on with the tool linked to the shared
# libraries, as one line says.
if [[ " ${purposes[*]} " == *" tool "* || " ${purposes[*]} " == *" tests "* ]]; then
  if ! message=$("$root/scripts/jsoncpp-source.sh" "$root/build/third_party" 2>&1); then
    echo "$message; vexora-settings is linked to the shared libraries" >&2
  elif [[ -n $message ]]; then
    echo "$message" >&2
  fi
fi
