#!/usr/bin/env bash
# Builds the Debian source package from the committed tree: the upstream
# tarball libvexorasettings_VERSION.orig.tar.xz (the tree without debian/,
# by git archive), then dpkg-buildpackage -S, in build/source/. Arguments
# are passed on to dpkg-buildpackage (-b builds the binary packages from
# the unpacked source instead).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" devscripts debhelper >/dev/null
version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
upstream=${version%-*}
name=libvexorasettings-$upstream
out=$root/build/source
rm -rf "$out"
mkdir -p "$out"
git -C "$root" archive --format=tar --prefix="$name/" HEAD | tar -x -C "$out"
tar -C "$out" --exclude="$name/debian" -cJf "$out/libvexorasettings_$upstream.orig.tar.xz" "$name"
cd "$out/$name"
if (($# == 0)); then set -- -S; fi
dpkg-buildpackage -us -uc "$@"
echo "source package: $out/libvexorasettings_$version.dsc"
