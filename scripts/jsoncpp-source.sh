#!/usr/bin/env bash
# Fetches Debian's source package of the jsoncpp that the build machine's
# libjsoncpp-dev was built from, at exactly that version (the sources built
# must match the headers everything else compiles against), and unpacks it
# with Debian's patches applied (dpkg-source -x):
#
#   scripts/jsoncpp-source.sh DIR          # the source tree is DIR/jsoncpp
#   scripts/jsoncpp-source.sh DIR PACKAGE  # the source of another -dev
#                                          # package, in DIR/SOURCE, the name
#                                          # of its source package (nettle-dev:
#                                          # DIR/nettle)
#
# Debian ships jsoncpp only as a shared library. The sources are what the
# self-contained vexora-settings links statically (CMake option
# VEXORA_SELF_CONTAINED_TOOL, fed by scripts/deps.sh) and what
# scripts/powerpc-sysroot.sh cross-compiles, nettle's too.
#
# The machine's apt configuration is left as it is: the deb-src entries are
# made for this run only, from the machine's own "deb" entries (one-line
# sources.list files and deb822 .sources files alike), and apt's lists,
# caches and downloads stay in DIR/apt. A tree of the right version is
# reused without any network access.
#
# On failure the script prints one line saying why and exits 1; apt's logs
# are kept in DIR/apt. A failed download is remembered (DIR/SOURCE.failed)
# and not tried again for the same version, so that an offline machine does
# not wait for apt's timeouts on every build; removing the file retries.
set -euo pipefail
[[ $# == 1 || $# == 2 ]] || { echo "usage: $0 DIR [PACKAGE]" >&2; exit 2; }
mkdir -p "$1"
dir=$(cd "$1" && pwd)
apt_dir=$dir/apt

fail() {
  echo "${name:-jsoncpp} source: $*" >&2
  exit 1
}

# The version of the Debian source tree `$1` (its changelog's first entry).
tree_version() {
  sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p' "$1/debian/changelog" 2>/dev/null
}

# The build machine's own libjsoncpp-dev, or PACKAGE (other architectures'
# copies may be installed too, for the cross builds).
package=${2:-libjsoncpp-dev}:$(dpkg --print-architecture)
source_package=$(dpkg-query -W -f='${source:Package}' "$package" 2>/dev/null) ||
  fail "$package is not installed"
version=$(dpkg-query -W -f='${source:Version}' "$package")
# jsoncpp's tree is DIR/jsoncpp whatever Debian names its source package.
name=$source_package
[[ $# == 1 ]] && name=jsoncpp
tree=$dir/$name
failed=$dir/$name.failed

[[ $(tree_version "$tree") == "$version" ]] && exit 0
if [[ -f $failed && $(head -n 1 "$failed") == "$version" ]]; then
  fail "$(sed -n 2p "$failed") (remove $failed to try again)"
fi
command -v dpkg-source >/dev/null || fail "dpkg-source is missing (Debian package dpkg-dev)"

# --- deb-src entries from the machine's deb entries ---------------------------
rm -rf "$apt_dir"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" \
  "$apt_dir/download"
main_list=$(apt-config dump --format '%v' Dir::Etc::sourcelist)
parts=$(apt-config dump --format '%v' Dir::Etc::sourceparts)
[[ $main_list == /* ]] || main_list=/etc/apt/$main_list
[[ $parts == /* ]] || parts=/etc/apt/$parts
: >"$apt_dir/sources.list"
if [[ -f $main_list ]]; then
  sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$main_list" >"$apt_dir/sources.list"
fi
for file in "$parts"/*.list "$parts"/*.sources; do
  [[ -f $file ]] || continue
  case $file in
    *.list) sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$file" ;;
    # A stanza's "Types: deb" (or "deb deb-src") becomes "Types: deb-src";
    # a stanza with "Enabled: no" stays disabled.
    *.sources) sed 's/^Types:.*\<deb\>.*/Types: deb-src/' "$file" ;;
  esac >"$apt_dir/sources.list.d/$(basename "$file")"
done
grep -qs '^deb-src ' "$apt_dir/sources.list" "$apt_dir"/sources.list.d/*.list ||
  grep -qs '^Types: deb-src' "$apt_dir"/sources.list.d/*.sources ||
  fail "the machine's apt sources have no deb entries to fetch sources from"

# apt reads this after its own configuration: the folders of this run, and
# none of the hooks the machine runs after an update of its own lists.
cat >"$apt_dir/apt.conf" <<EOF
Dir::Etc::sourcelist "$apt_dir/sources.list";
Dir::Etc::sourceparts "$apt_dir/sources.list.d";
Dir::State::Lists "$apt_dir/lists";
Dir::Cache "$apt_dir/cache";
Dir::Cache::pkgcache "$apt_dir/cache/pkgcache.bin";
Dir::Cache::srcpkgcache "$apt_dir/cache/srcpkgcache.bin";
APT::Sandbox::User "$(id -un)";
Acquire::Retries "1";
Acquire::http::Timeout "30";
Acquire::https::Timeout "30";
#clear APT::Update::Post-Invoke-Success;
#clear APT::Update::Post-Invoke;
EOF

# --- download, check, unpack --------------------------------------------------
remember() {
  printf '%s\n%s\n' "$version" "$1" >"$failed"
  fail "$1"
}
apt-get -q -c "$apt_dir/apt.conf" update >"$apt_dir/update.log" 2>&1 ||
  remember "apt-get update of the source lists failed (see $apt_dir/update.log)"
(cd "$apt_dir/download" && apt-get -q -c "$apt_dir/apt.conf" source --download-only \
  "$source_package=$version") >"$apt_dir/source.log" 2>&1 ||
  remember "apt-get source $source_package=$version failed (see $apt_dir/source.log)"
dsc=$(find "$apt_dir/download" -maxdepth 1 -name "${source_package}_*.dsc" | head -n 1)
[[ -n $dsc ]] || remember "apt-get source left no .dsc file (see $apt_dir/source.log)"
# Unpacked beside the tree and then moved into place, so that a half
# unpacked tree is never taken for a whole one. The files were checked
# against the hashes of the signed source index apt fetched; dpkg-source's
# warning that it cannot check the uploader's own signature (the keyring of
# Debian's developers is not installed) is left in the log.
rm -rf "$tree.new"
dpkg-source --no-copy -x "$dsc" "$tree.new" >"$apt_dir/unpack.log" 2>&1 ||
  fail "dpkg-source -x $(basename "$dsc") failed (see $apt_dir/unpack.log)"
unpacked=$(tree_version "$tree.new")
[[ $unpacked == "$version" ]] ||
  fail "the unpacked source is version '$unpacked', but $package is $version"
rm -rf "$tree" "$failed"
mv "$tree.new" "$tree"
rm -rf "$apt_dir/download" "$apt_dir/lists" "$apt_dir/cache"
echo "$name source: $source_package $version unpacked into $tree" >&2
