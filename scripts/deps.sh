#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that
# are missing. Extra package names may be given as arguments.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# jq and hyperfine: bench/tool_vs_jq.sh compares the tool with jq and times
# both with hyperfine. dpkg-dev: dpkg-source unpacks jsoncpp's Debian source
# package (below). acl: the tests set and read the ACLs a save must keep
# with setfacl and getfacl. bash-completion: the framework the tool's
# completion is tested under. strace: the tool's test counts the opens of
# the settings file in its system calls. fuse3, libfuse3-dev, xfsprogs,
# btrfs-progs, e2fsprogs, strace, patch, python3: the crash states on real
# file systems (tests/realdisk/: the FUSE block recorder, the file systems,
# the fsync calls of a save, the planted faults). groff: the test of the
# manual page formats it for a terminal and as HTML. doxygen: the API
# reference (the docs target, whose pages python3 checks; the Debian package
# libvexorasettings-doc). nettle-dev: the SHA-256 of the tool's content hash.
packages=(cmake ninja-build g++ pkg-config libjsoncpp-dev nettle-dev libgtest-dev libbenchmark-dev jq hyperfine
  rapidjson-dev libsimdjson-dev nlohmann-json3-dev dpkg-dev acl bash-completion
  fuse3 libfuse3-dev xfsprogs btrfs-progs e2fsprogs strace patch python3 groff doxygen "$@")
missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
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
if [[ $(id -u) -eq 0 ]] && ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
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
if ! message=$("$root/scripts/jsoncpp-source.sh" "$root/build/third_party" 2>&1); then
  echo "$message; vexora-settings is linked to the shared libraries" >&2
elif [[ -n $message ]]; then
  echo "$message" >&2
fi
