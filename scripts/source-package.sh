#!/usr/bin/env bash
# Builds the Debian source package from the committed tree, in build/source/:
# the upstream tarball libvexorasettings_VERSION.orig.tar.xz (the tree
# without debian/, by git archive), then dpkg-source -b, which writes the
# .dsc and the .debian.tar.xz beside it. It needs git and what dpkg-source
# needs (dpkg-dev, xz-utils), nothing the build or the tests need.
#
# Arguments, when given, are passed to dpkg-buildpackage run in the
# unpacked tree (e.g. -us -uc -b builds the binary packages from it); that
# build needs the Build-Depends of debian/control (apt-get build-dep ./).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

fail() {
  echo "source-package.sh: $*" >&2
  exit 1
}

missing=()
command -v git >/dev/null || missing+=(git)
command -v dpkg-source >/dev/null || missing+=(dpkg-dev)
command -v xz >/dev/null || missing+=(xz-utils)
((${#missing[@]} == 0)) || fail "needs the Debian packages ${missing[*]} (apt-get install ${missing[*]})"

# git's own message says why it cannot read the clone; a pipe into tar
# would hide it behind "This does not look like a tar archive". Asked
# before anything is written.
if ! message=$(git -C "$root" rev-parse --verify -q HEAD 2>&1 >/dev/null); then
  [[ -z $message ]] || echo "$message" >&2
  if [[ $message == *"dubious ownership"* ]]; then
    fail "git refuses to read $root: the clone belongs to $(stat -c %U "$root"), not to $(id -un);" \
      "run this as $(stat -c %U "$root"), or trust the clone with" \
      "git config --global --add safe.directory $root"
  fi
  fail "git finds no committed tree in $root"
fi

version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
upstream=${version%-*}
name=libvexorasettings-$upstream
out=$root/build/source
rm -rf "$out"
mkdir -p "$out"
if ! message=$(git -C "$root" archive --format=tar --prefix="$name/" -o "$out/tree.tar" HEAD 2>&1); then
  echo "$message" >&2
  fail "git archive cannot write the committed tree of $root (git's message above)"
fi
tar -x -C "$out" -f "$out/tree.tar"
rm "$out/tree.tar"
tar -C "$out" --exclude="$name/debian" -cJf "$out/libvexorasettings_$upstream.orig.tar.xz" "$name"
(cd "$out" && dpkg-source -b "$name" >/dev/null) || fail "dpkg-source -b failed in $out"
echo "source package: $out/libvexorasettings_$version.dsc"
if (($# > 0)); then
  cd "$out/$name"
  dpkg-buildpackage "$@"
fi
