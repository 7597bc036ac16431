#!/usr/bin/env bash
# The Debian packages, built as a maintainer builds them: dpkg-buildpackage
# as a normal user from a copy of the tree (the test suite runs inside the
# build, in dh_auto_test), then lintian on the result, where any error or
# warning fails the stage. The five packages are then installed on this
# machine; examples/consumer is built against the installed
# libvexorasettings-dev with CMake and with pkg-config and run, the API
# reference and the example that the packages ship are checked and the
# installed example is built and run, the installed tool is run, so is the
# installed Ansible module through it, and the packages are removed again,
# on failure too.
#
# The tests that skip inside the build must be listed for the run "debian"
# in .ci/expected-skips.txt.
#
# Needs root (it installs packages). The build runs as a normal user made
# for this run alone, under a name of its own ("vxbuild" and six random
# letters and digits), and removed again at the end, so two runs on one machine never
# share or remove each other's user; DEB_BUILD_USER names an existing user
# to build as instead, which is then left as it is. The install, use and
# removal of the packages, which two runs cannot do at once on one machine,
# wait for each other on a lock (/run/lock/vexora-ci-debian.lock). The
# build dependencies this stage installs when missing stay installed, as
# every stage's packages do. The packages, the build log and lintian's
# report are kept in build/debian-packages.
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=../lib/installed-tool.sh
source .ci/lib/installed-tool.sh
# shellcheck source=../lib/skips.sh
source .ci/lib/skips.sh
root=$PWD
jobs=$(nproc)
out=$root/build/debian-packages
packages=(libvexorasettings1 libvexorasettings-dev libvexorasettings-doc vexora-settings ansible-vexora-settings)

fail() {
  echo "25-debian: $*" >&2
  exit 1
}

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# --- tools and build dependencies --------------------------------------------
export DEBIAN_FRONTEND=noninteractive
apt_options=(-q -o DPkg::Lock::Timeout=600)
# Rules-Requires-Root is "no": no target needs root, so the build needs no
# fakeroot. g++ and pkg-config build the consumer against the installed files.
# doxygen builds the API reference of libvexorasettings-doc; groff formats
# the manual page in its test; nettle-dev gives the tool its SHA-256.
needed=(dpkg-dev debhelper lintian g++ make cmake pkg-config libjsoncpp-dev nettle-dev libgtest-dev
  groff doxygen)
missing=()
for package in "${needed[@]}"; do
  installed "$package" || missing+=("$package")
done
if ((${#missing[@]} > 0)); then
  echo "installing: ${missing[*]}"
  apt-get "${apt_options[@]}" update >/dev/null
  apt-get "${apt_options[@]}" install -y --no-install-recommends "${missing[@]}" >/dev/null
fi

# --- a normal user and a copy of the tree it owns -----------------------------
work=$(mktemp -d)
created_user=""
we_installed=0
cleanup() {
  local status=$?
  if ((we_installed)); then
    local present=()
    for package in "${packages[@]}"; do
      installed "$package" && present+=("$package")
    done
    if ((${#present[@]} > 0)); then
      echo "removing: ${present[*]}"
      dpkg --purge "${present[@]}" >/dev/null || status=1
    fi
  fi
  rm -rf "$work"
  if [[ -n $created_user ]]; then
    userdel "$created_user" 2>/dev/null || status=1
  fi
  exit "$status"
}
trap cleanup EXIT
if [[ -n ${DEB_BUILD_USER:-} ]]; then
  user=$DEB_BUILD_USER
  id -u "$user" >/dev/null 2>&1 || fail "DEB_BUILD_USER '$user' does not exist"
else
  # A name no other run uses; its home is in this run's folder and goes
  # with it.
  user=vxbuild$(mktemp -u XXXXXX | tr A-Z a-z)
  mkdir "$work/home"
  useradd --no-create-home --home-dir "$work/home" --shell /bin/bash --user-group "$user"
  created_user=$user
  chown "$user:" "$work/home"
fi
[[ $(id -u "$user") -ne 0 ]] || fail "the build user '$user' is root"

# The tree as it is (uncommitted changes included), without build output.
# The build and lintian keep their temporary files under $work/tmp (lintian
# leaves some behind), so they go with it.
mkdir "$work/src" "$work/tmp"
tar -C "$root" --exclude=./build --exclude=./.git --exclude='./obj-*' -cf - . | tar -C "$work/src" -xf -
chown -R "$user:" "$work"
rm -rf "$out"
mkdir -p "$out"

# --- build, with the test suite ----------------------------------------------
echo "-- dpkg-buildpackage -us -uc -b as $user (parallel=$jobs)"
if ! (cd "$work/src" && runuser -u "$user" -- env DEB_BUILD_OPTIONS="parallel=$jobs" TMPDIR="$work/tmp" \
  dpkg-buildpackage -us -uc -b) >"$out/build.log" 2>&1 </dev/null; then
  tail -n 150 "$out/build.log"
  fail "the package build failed (whole log: $out/build.log)"
fi
# What dh_auto_test reported: the count, and the tests that skipped and why
# they could not run as a normal user.
awk '/^100% tests passed/ { print } /^The following tests did not run:/ { list = 1; print; next }
  list && /^\t/ { print; next } { list = 0 }' "$out/build.log"
grep -q '^100% tests passed' "$out/build.log" || fail "the build log shows no passing test run"
check_skips debian "$out/build.log" || fail "tests skipped in the package build that .ci/expected-skips.txt does not list"
cp "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo "$out/"
changes=$(echo "$work"/libvexorasettings_*.changes)
[[ -f $changes ]] || fail "no .changes file"

# --- lintian -----------------------------------------------------------------
echo "-- lintian"
# The verdict is read from the report: with --show-overrides, lintian's
# --fail-on would also count the overridden tags, whose reasons are shown
# here on purpose. A non-zero status is then a failure of lintian itself.
lintian_status=0
runuser -u "$user" -- env TMPDIR="$work/tmp" lintian --fail-on none --display-info --show-overrides "$changes" \
  >"$out/lintian.txt" 2>&1 </dev/null || lintian_status=$?
cat "$out/lintian.txt"
count() { grep -c "^$1: " "$out/lintian.txt" || true; }
errors=$(count E) warnings=$(count W) info=$(count I) overridden=$(count O)
echo "lintian: $errors errors, $warnings warnings ($info informational, $overridden overridden with a reason)"
((lintian_status == 0 && errors == 0 && warnings == 0)) || fail "lintian reports errors or warnings"

# --- install -----------------------------------------------------------------
# One run at a time installs, uses and removes the packages on a machine.
mkdir -p /run/lock
exec {lock}>/run/lock/vexora-ci-debian.lock
flock -w 1800 "$lock" || fail "another run has held /run/lock/vexora-ci-debian.lock for 30 minutes"
# This stage removes the packages at its end; packages that were here before
# it would be replaced by its own and then lost, so it refuses to go on.
for package in "${packages[@]}"; do
  ! installed "$package" || fail "$package is installed already; remove it first (dpkg -r $package)"
done
we_installed=1
debs=()
for package in "${packages[@]}"; do
  debs+=("$(echo "$work/${package}_"*.deb)")
done
echo "-- installing ${packages[*]}"
apt-get "${apt_options[@]}" install -y --no-install-recommends "${debs[@]}" >"$out/install.log" 2>&1 ||
  { cat "$out/install.log"; fail "the packages do not install"; }

libdir=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=$libdir/libvexorasettings.so.1
tool=/usr/bin/vexora-settings
[[ -f $lib && -x $tool ]] || fail "the packages did not install $lib and $tool"
for object in "$lib" "$tool"; do
  ! readelf -d "$object" | grep -E '\((RPATH|RUNPATH)\)' || fail "$object carries a run-time search path"
done

# Whether program `$1` loads the installed library (ldd may name it through
# /lib, the same folder on a merged-/usr system).
uses_installed_library() {
  local found
  found=$(ldd "$1" | sed -n 's/^\s*libvexorasettings\.so\.1 => \(\S*\) .*/\1/p')
  [[ -n $found && $(realpath "$found") == "$(realpath "$lib")" ]]
}

# --- examples/consumer against the installed development package -------------
printf '{"enable_preload_indices": false, "x": 1}\n' >"$work/settings"
small=$root/tests/data/meminfo/sample-6.txt
expected='enable_preload_indices: false
changed: {"enable_cppjieba_dict":false,"enable_preload_indices":false,"limits":{"depth":3},"x":1}
MemTotal: 254472 kB, memory sufficient: yes'

echo "-- examples/consumer with find_package(VexoraSettings)"
cmake -S "$root/examples/consumer" -B "$work/consumer" \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Werror" >/dev/null
cmake --build "$work/consumer" -j "$jobs" >/dev/null
uses_installed_library "$work/consumer/vexora-consumer" ||
  fail "the CMake-built consumer does not use $lib"
output=$("$work/consumer/vexora-consumer" "$work/settings" "$small")
[[ $output == "$expected" ]] || fail "examples/consumer (CMake) printed:"$'\n'"$output"

echo "-- examples/consumer with pkg-config vexorasettings"
flags=$(pkg-config --cflags --libs vexorasettings) || fail "pkg-config does not know vexorasettings"
# shellcheck disable=SC2086 # the flags are words
c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror "$root/examples/consumer/main.cpp" \
  -o "$work/consumer-pc" $flags
uses_installed_library "$work/consumer-pc" ||
  fail "the pkg-config-built consumer does not use $lib"
output=$("$work/consumer-pc" "$work/settings" "$small")
[[ $output == "$expected" ]] || fail "examples/consumer (pkg-config) printed:"$'\n'"$output"

# --- the API reference, the example and the README of the -dev package ------
# libvexorasettings-doc holds the reference in the folder of the package it
# documents, with the headers' prose on the class pages and no script;
# libvexorasettings-dev holds examples/shared_store, which builds where it is
# installed against the installed packages and runs; every path that the
# -dev package's README names is installed.
echo "-- the API reference, the example and the README of libvexorasettings-dev"
# owned_by PACKAGE PATH: PATH is installed and PACKAGE's (which dpkg names
# with its architecture when it is Multi-Arch: same).
owned_by() {
  [[ -e $2 ]] && dpkg-query -S "$2" 2>/dev/null | grep -qxF -e "$1: $2" -e "$1:$(dpkg --print-architecture): $2"
}
html=/usr/share/doc/libvexorasettings-dev/html
settings_page=$html/classvexora_1_1settings_1_1Settings.html
for page in "$html/index.html" "$settings_page"; do
  owned_by libvexorasettings-doc "$page" || fail "libvexorasettings-doc does not hold $page"
done
grep -q "may overlap a read or another change" "$settings_page" ||
  fail "$settings_page lacks the header's prose on sharing a store between threads"
scripts=$(dpkg-query -L libvexorasettings-doc | grep -E '\.js$' || true)
[[ -z $scripts ]] || fail "libvexorasettings-doc holds scripts: $scripts"
! grep -l '<script' "$html"/*.html || fail "pages of libvexorasettings-doc load scripts"

example=/usr/share/doc/libvexorasettings-dev/examples/shared_store
for file in main.cpp CMakeLists.txt; do
  owned_by libvexorasettings-dev "$example/$file" || fail "libvexorasettings-dev does not hold $example/$file"
done
cmake -S "$example" -B "$work/shared_store" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Werror" >/dev/null
cmake --build "$work/shared_store" -j "$jobs" >/dev/null
uses_installed_library "$work/shared_store/vexora-shared-store" ||
  fail "the installed example does not use $lib"
output=$("$work/shared_store/vexora-shared-store" "$work/shared-store-settings") ||
  fail "the installed example failed:"$'\n'"$output"
[[ $output == "readers saw generations 0..50, whole every time" ]] ||
  fail "the installed example printed:"$'\n'"$output"

readme=/usr/share/doc/libvexorasettings-dev/README.Debian
owned_by libvexorasettings-dev "$readme" || fail "libvexorasettings-dev has no $readme"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
named=0
while read -r path; do
  named=$((named + 1))
  path=${path//MULTIARCH/$multiarch}
  [[ -e $path ]] || fail "$readme names $path, which no package installed"
done < <(grep -oE '/usr/[^[:space:]]*' "$readme" | sed 's/[.,;:)]*$//' | sort -u)
((named > 0)) || fail "$readme names no installed file"

# --- the installed tool ------------------------------------------------------
# The package's tool is linked to the shared libraries, never self-contained
# (debian/rules says why).
echo "-- $tool"
uses_installed_library "$tool" || fail "$tool does not use $lib"
check_installed_tool "$tool" "$work/settings" "$small"
"$tool" --version

# --- the Ansible collection ----------------------------------------------------
# ansible-core finds it on its default collections path, with no
# configuration of this machine or user taking part, and its module changes
# a file through the installed tool.
echo "-- ansible-vexora-settings"
: >"$work/ansible.cfg"
printf '{"enable_keyword_filter": true}\n' >"$work/ansible-settings"
output=$(env -u ANSIBLE_COLLECTIONS_PATH -u ANSIBLE_LIBRARY HOME="$work/home-ansible" ANSIBLE_CONFIG="$work/ansible.cfg" \
  ANSIBLE_NOCOLOR=1 ansible localhost -c local -e ansible_python_interpreter=/usr/bin/python3 \
  -m vexora.settings.vexora_settings \
  -a "{\"path\": \"$work/ansible-settings\", \"pointer\": \"/enable_keyword_filter\", \"value\": false}" 2>&1) ||
  fail "the installed module failed:"$'\n'"$output"
grep -q '^localhost | CHANGED' <<<"$output" || fail "the installed module reported no change:"$'\n'"$output"
[[ $("$tool" --file "$work/ansible-settings" get enable_keyword_filter) == false ]] ||
  fail "the installed module did not change the file:"$'\n'"$(cat "$work/ansible-settings")"

# --- the settings directory, which the tool's package owns -------------------
# A fresh install can write the settings; a remove keeps them, a purge
# takes them, their lock file, their last good copy, the temporary names of
# a save cut short and the emptied directory. Settings that were here
# before the run are never touched: the checks are then left out.
settings_dir=/var/packages/Vexora/etc
[[ -d $settings_dir ]] || fail "the packages did not make $settings_dir"
[[ $(stat -c '%U:%G %a' "$settings_dir") == "root:root 755" ]] ||
  fail "$settings_dir is $(stat -c '%U:%G %a' "$settings_dir"), not root:root 755"
if [[ ! -e $settings_dir/settings ]]; then
  echo "-- remove and purge of vexora-settings"
  "$tool" set enable_keyword_filter false || fail "a fresh install cannot change the settings"
  "$tool" set enable_keyword_filter true || fail "a second change failed"
  [[ -f $settings_dir/settings && -f $settings_dir/settings.lock && -f $settings_dir/settings.prev ]] ||
    fail "the changes left no settings file, lock file and settings.prev in $settings_dir"
  # What a save killed between its link and its renames leaves.
  touch "$settings_dir/.settings.tmp-1-0-0" "$settings_dir/.settings.prev-tmp-1-0-0"
  dpkg --remove vexora-settings >/dev/null
  [[ -f $settings_dir/settings && -f $settings_dir/settings.prev ]] ||
    fail "a remove took the settings file or its last good copy"
  dpkg --purge vexora-settings >/dev/null
  [[ ! -e $settings_dir ]] || fail "a purge left $settings_dir: $(ls -A "$settings_dir")"
else
  echo "-- $settings_dir/settings was here before: the remove and purge checks are left out"
fi

# --- the source package -------------------------------------------------------
# dpkg-buildpackage -S from the committed tree, as the README says; what
# dpkg-source unpacks again is that tree, and lintian finds no error in it.
echo "-- the source package"
scripts/source-package.sh >"$work/source.log" 2>&1 || {
  tail -20 "$work/source.log" >&2
  fail "scripts/source-package.sh did not build the source package"
}
dsc=$(ls build/source/*.dsc)
dpkg-source -x "$dsc" "$work/unpacked" >/dev/null
mkdir "$work/committed"
git archive HEAD | tar -x -C "$work/committed"
diff -r -x .pc "$work/committed" "$work/unpacked" >/dev/null ||
  fail "the source package does not unpack to the committed tree"
lintian --fail-on error "$dsc" || fail "lintian finds errors in $dsc"

echo "Debian packages built, clean under lintian, installed and used: ${packages[*]}"
