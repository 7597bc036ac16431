#!/usr/bin/env bash
# Run by .ci/stages/25-debian.sh as root inside a fresh bookworm chroot
# (mmdebstrap, variant buildd: the essential packages and build-essential,
# nothing of this project's), with the tree at /srv/in/tree. Writes what it
# makes and its logs to /srv/out. Steps:
#
#   1. the source package, by scripts/source-package.sh from a git clone
#      of the tree, with git alone installed besides (which then goes
#      again); as root on the clone of another user it must fail and say
#      why;
#   2. apt-get build-dep ./ in the unpacked source package, then
#      dpkg-buildpackage -us -uc as a normal user (the test suite runs in
#      dh_auto_test; its skips are checked against .ci/expected-skips.txt,
#      run "debian"), so whatever debian/control's Build-Depends lacks
#      fails here;
#   3. lintian on the result, where any error or warning fails;
#   4. the install of the five packages over a settings directory that
#      another user made and everyone may write to, which the install makes
#      safe and says so;
#   5. what the packages hold, used: examples/consumer with CMake and with
#      pkg-config, the API reference, the installed example, the README,
#      the tool's first commands, the Ansible module;
#   6. remove and purge: the settings stay until the last package that uses
#      them is purged; a purge removes only the library's names and never
#      follows a symbolic link.
#
# VEXORA_DEBIAN_UNTIL=build builds the architecture's packages alone from
# the tree as it is (no source package, no Build-Depends-Indep, no API
# reference) and stops after step 2: what a planted fault in debian/control
# needs, in less time.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
in=/srv/in/tree
out=/srv/out
mkdir -p "$out"
# shellcheck source=skips.sh
# shellcheck source=skips.sh disable=SC1091
source "$in/.ci/lib/skips.sh"
# shellcheck source=installed-tool.sh
source "$in/.ci/lib/installed-tool.sh"
jobs=$(nproc)
user=vxbuild
home=/home/$user
packages=(libvexorasettings1 libvexorasettings-dev libvexorasettings-doc vexora-settings ansible-vexora-settings)

fail() {
  echo "25-debian: $*" >&2
  exit 1
}
apt_get() { apt-get -q -o DPkg::Lock::Timeout=600 "$@"; }
as_user() { runuser -u "$user" -- env HOME="$home" "$@"; }
step() { echo "-- $* ($(date +%T))"; }

useradd --create-home --shell /bin/bash "$user"

if [[ ${VEXORA_DEBIAN_UNTIL:-} == build ]]; then
  step "the tree as it is, for the architecture's packages alone"
  as_user mkdir "$home/pkg"
  cp -a "$in" "$home/pkg/src"
  chown -R "$user:" "$home/pkg/src"
  (cd "$home/pkg/src" && apt_get build-dep -y --arch-only ./) >"$out/build-dep.log" 2>&1 ||
    { tail -n 30 "$out/build-dep.log"; fail "apt-get build-dep --arch-only ./ failed"; }
  step "dpkg-buildpackage -us -uc -B as $user (parallel=$jobs)"
  if ! (cd "$home/pkg/src" && as_user env DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc -B) \
    >"$out/build.log" 2>&1 </dev/null; then
    grep -E '\(Failed\)|dpkg-gensymbols: (error|warning)' "$out/build.log" | head -n 40 || true
    tail -n 60 "$out/build.log"
    fail "the package build failed (whole log: build/debian-packages/build.log)"
  fi
  grep -q '^100% tests passed' "$out/build.log" || fail "the build log shows no passing test run"
  check_skips debian "$out/build.log" || fail "tests skipped in the package build that .ci/expected-skips.txt does not list"
  echo "built; stopping after the build as asked"
  exit 0
fi

# --- 1. the source package ----------------------------------------------------
step "the source package, with git and dpkg-dev alone"
apt_get install -y --no-install-recommends git >"$out/git-install.log" 2>&1 ||
  { cat "$out/git-install.log"; fail "git does not install"; }
cp -a "$in" "$home/tree"
chown -R "$user:" "$home/tree"
as_user git -C "$home/tree" init -q
as_user git -C "$home/tree" add -A
as_user git -C "$home/tree" -c user.name=CI -c user.email=ci@localhost commit -q -m tree
# Root on a clone that another user owns: git refuses it, and the script
# says so in words instead of a tar error.
status=0
(cd / && "$home/tree/scripts/source-package.sh") >"$out/source-as-root.log" 2>&1 || status=$?
((status != 0)) || fail "scripts/source-package.sh ran as root on $user's clone without git's refusal"
grep -q "the clone belongs to $user, not to root" "$out/source-as-root.log" ||
  fail "scripts/source-package.sh failed on another user's clone without saying why:"$'\n'"$(cat "$out/source-as-root.log")"
! grep -q 'does not look like a tar archive' "$out/source-as-root.log" ||
  fail "scripts/source-package.sh still reports a tar error for git's refusal"
as_user "$home/tree/scripts/source-package.sh" >"$out/source.log" 2>&1 ||
  { cat "$out/source.log"; fail "scripts/source-package.sh failed"; }
mkdir "$home/committed"
as_user git -C "$home/tree" archive HEAD | tar -x -C "$home/committed"
apt_get purge -y --autoremove git >>"$out/git-install.log" 2>&1
dsc=$(echo "$home"/tree/build/source/libvexorasettings_*.dsc)
[[ -f $dsc ]] || fail "no .dsc in $home/tree/build/source"
as_user mkdir "$home/pkg"
cp "$home"/tree/build/source/libvexorasettings_* "$home/pkg/"
chown "$user:" "$home"/pkg/*
(cd "$home/pkg" && as_user dpkg-source -x "$(basename "$dsc")" src >/dev/null)
diff -r -x .pc "$home/committed" "$home/pkg/src" >/dev/null ||
  fail "the source package does not unpack to the committed tree"

# --- 2. build-dep and the build ------------------------------------------------
step "apt-get build-dep ./"
(cd "$home/pkg/src" && apt_get build-dep -y ./) >"$out/build-dep.log" 2>&1 ||
  { tail -n 30 "$out/build-dep.log"; fail "apt-get build-dep ./ failed"; }
step "dpkg-buildpackage -us -uc as $user (parallel=$jobs)"
if ! (cd "$home/pkg/src" && as_user env DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc) \
  >"$out/build.log" 2>&1 </dev/null; then
  grep -E '\(Failed\)|dpkg-gensymbols: (error|warning)' "$out/build.log" | head -n 40 || true
  tail -n 60 "$out/build.log"
  fail "the package build failed (whole log: build/debian-packages/build.log)"
fi
awk '/^100% tests passed/ { print } /^The following tests did not run:/ { list = 1; print; next }
  list && /^\t/ { print; next } { list = 0 }' "$out/build.log"
grep -q '^100% tests passed' "$out/build.log" || fail "the build log shows no passing test run"
check_skips debian "$out/build.log" || fail "tests skipped in the package build that .ci/expected-skips.txt does not list"
cp "$home"/pkg/*.deb "$home"/pkg/*.changes "$home"/pkg/*.buildinfo "$home"/pkg/*.dsc "$out/"

# --- 3. lintian ------------------------------------------------------------------
step "lintian"
apt_get install -y --no-install-recommends lintian >"$out/lintian-install.log" 2>&1 ||
  { cat "$out/lintian-install.log"; fail "lintian does not install"; }
changes=$(echo "$home"/pkg/libvexorasettings_*_"$(dpkg --print-architecture)".changes)
[[ -f $changes ]] || fail "no .changes file"
# The verdict is read from the report: with --show-overrides, lintian's
# --fail-on would also count the overridden tags, whose reasons are shown
# here on purpose. A non-zero status is then a failure of lintian itself.
lintian_status=0
as_user lintian --fail-on none --display-info --show-overrides "$changes" >"$out/lintian.txt" 2>&1 </dev/null ||
  lintian_status=$?
cat "$out/lintian.txt"
count() { grep -c "^$1: " "$out/lintian.txt" || true; }
errors=$(count E) warnings=$(count W) info=$(count I) overridden=$(count O)
echo "lintian: $errors errors, $warnings warnings ($info informational, $overridden overridden with a reason)"
((lintian_status == 0 && errors == 0 && warnings == 0)) || fail "lintian reports errors or warnings"

# --- 4. the install, over a settings directory another user made ---------------
settings_dir=/var/packages/Vexora/etc
step "installing ${packages[*]} over a world-writable $settings_dir"
mkdir -p "$settings_dir"
chown nobody:nogroup /var/packages/Vexora "$settings_dir"
chmod 0777 /var/packages/Vexora "$settings_dir"
debs=()
for package in "${packages[@]}"; do
  debs+=("$(echo "$home/pkg/${package}_"*.deb)")
done
apt_get install -y --no-install-recommends "${debs[@]}" >"$out/install.log" 2>&1 ||
  { cat "$out/install.log"; fail "the packages do not install"; }
for dir in /var/packages /var/packages/Vexora "$settings_dir"; do
  [[ $(stat -c '%U:%G %a' "$dir") == "root:root 755" ]] ||
    fail "after the install $dir is $(stat -c '%U:%G %a' "$dir"), not root:root 755"
done
grep -qF "vexora-settings: $settings_dir was nobody:nogroup 777, which let others change the settings; it is now root:root 755" \
  "$out/install.log" || fail "the install did not say what it changed in $settings_dir:"$'\n'"$(cat "$out/install.log")"

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=/usr/lib/$multiarch/libvexorasettings.so.1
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

# --- 5. what the packages hold, used --------------------------------------------
work=$(mktemp -d)
printf '{"enable_preload_indices": false, "x": 1}\n' >"$work/settings"
small=$in/tests/data/meminfo/sample-6.txt
expected='enable_preload_indices: false
changed: {"enable_cppjieba_dict":false,"enable_preload_indices":false,"limits":{"depth":3},"x":1}
MemTotal: 254472 kB, memory sufficient: yes'

step "examples/consumer with find_package(VexoraSettings)"
cmake -S "$in/examples/consumer" -B "$work/consumer" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Werror" >/dev/null
cmake --build "$work/consumer" -j "$jobs" >/dev/null
uses_installed_library "$work/consumer/vexora-consumer" || fail "the CMake-built consumer does not use $lib"
output=$("$work/consumer/vexora-consumer" "$work/settings" "$small")
[[ $output == "$expected" ]] || fail "examples/consumer (CMake) printed:"$'\n'"$output"

step "examples/consumer with pkg-config vexorasettings"
flags=$(pkg-config --cflags --libs vexorasettings) || fail "pkg-config does not know vexorasettings"
# The folders are the system's, which pkg-config leaves out.
for flag in $flags; do
  case $flag in
    -I/usr/include | -L/usr/lib/* | *..*) fail "pkg-config vexorasettings gives $flag: $flags" ;;
  esac
done
# shellcheck disable=SC2086 # the flags are words
c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror "$in/examples/consumer/main.cpp" -o "$work/consumer-pc" $flags
uses_installed_library "$work/consumer-pc" || fail "the pkg-config-built consumer does not use $lib"
output=$("$work/consumer-pc" "$work/settings" "$small")
[[ $output == "$expected" ]] || fail "examples/consumer (pkg-config) printed:"$'\n'"$output"

# libvexorasettings-doc holds the reference in the folder of the package it
# documents, with the headers' prose on the class pages and no script;
# libvexorasettings-dev holds examples/shared_store, which builds where it is
# installed and runs; every path that the -dev package's README names is
# installed.
step "the API reference, the example and the README of libvexorasettings-dev"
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
uses_installed_library "$work/shared_store/vexora-shared-store" || fail "the installed example does not use $lib"
output=$("$work/shared_store/vexora-shared-store" "$work/shared-store-settings") ||
  fail "the installed example failed:"$'\n'"$output"
[[ $output == "readers saw generations 0..50, whole every time" ]] ||
  fail "the installed example printed:"$'\n'"$output"

for readme in /usr/share/doc/libvexorasettings-dev/README.Debian /usr/share/doc/vexora-settings/README.Debian; do
  [[ -f $readme ]] || fail "$readme is not installed"
  while read -r path; do
    path=${path//MULTIARCH/$multiarch}
    [[ -e $path || $path == /var/packages/* ]] || fail "$readme names $path, which no package installed"
  done < <(grep -oE '/usr/[^[:space:]]*' "$readme" | sed 's/[.,;:)]*$//' | sort -u)
done

# The package's tool is linked to the shared libraries, never
# self-contained (debian/rules says why).
step "$tool"
uses_installed_library "$tool" || fail "$tool does not use $lib"
check_installed_tool "$tool" "$work/settings" "$small"
"$tool" --version

# ansible-core finds the collection on its default collections path, with
# no configuration of this machine or user taking part, and its module
# changes a file through the installed tool.
step "ansible-vexora-settings"
: >"$work/ansible.cfg"
printf '{"enable_keyword_filter": true}\n' >"$work/ansible-settings"
output=$(env -u ANSIBLE_COLLECTIONS_PATH -u ANSIBLE_LIBRARY HOME="$work/home-ansible" ANSIBLE_CONFIG="$work/ansible.cfg" \
  ANSIBLE_NOCOLOR=1 ansible localhost -c local -e ansible_python_interpreter=/usr/bin/python3 \
  -m vexora.settings.vexora_settings \
  -a "{\"path\": \"$work/ansible-settings\", \"pointer\": \"/enable_keyword_filter\", \"value\": false}" 2>&1) ||
  fail "the installed module failed:"$'\n'"$output"
grep -q '^localhost | CHANGED' <<<"$output" || fail "the installed module reported no change:"$'\n'"$output"
output=$(env -u ANSIBLE_COLLECTIONS_PATH -u ANSIBLE_LIBRARY HOME="$work/home-ansible" ANSIBLE_CONFIG="$work/ansible.cfg" \
  ANSIBLE_NOCOLOR=1 ansible localhost -c local -e ansible_python_interpreter=/usr/bin/python3 \
  -m vexora.settings.vexora_settings_info -a "{\"path\": \"$work/ansible-settings\"}" 2>&1) ||
  fail "the installed info module failed:"$'\n'"$output"
grep -q '"hash": "sha256:' <<<"$output" || fail "the installed info module gave no hash:"$'\n'"$output"
[[ $("$tool" --file "$work/ansible-settings" get enable_keyword_filter) == false ]] ||
  fail "the installed module did not change the file:"$'\n'"$(cat "$work/ansible-settings")"

# --- 6. remove and purge ----------------------------------------------------------
# The chroot is new, so the settings directory holds only what this run
# wrote: the checks always run.
step "remove and purge: the settings stay with the last package that uses them"
[[ -z $(ls -A "$settings_dir") ]] || fail "$settings_dir is not empty after the install: $(ls -A "$settings_dir")"
"$tool" set enable_keyword_filter false || fail "a fresh install cannot change the settings"
"$tool" set enable_keyword_filter true || fail "a second change failed"
[[ -f $settings_dir/settings && -f $settings_dir/settings.lock && -f $settings_dir/settings.prev ]] ||
  fail "the changes left no settings file, lock file and settings.prev in $settings_dir"
# What a save killed between its link and its renames leaves; a name of
# the administrator's, a directory and a symbolic link named as the
# library's names, which a purge must not touch or follow.
library_names=(settings settings.prev settings.unloaded settings.lock .settings.tmp-1-0-a1
  .settings.prev-tmp-1-0-a1)
touch "$settings_dir/.settings.tmp-1-0-a1" "$settings_dir/.settings.prev-tmp-1-0-a1"
# The kept text of a file that did not load, as a save leaves it.
echo '{"half": ' >"$settings_dir/settings.unloaded"
echo keep >"$settings_dir/notes"
mkdir "$settings_dir/.settings.tmp-2-0-b2"
mkdir /srv/elsewhere
echo keep >/srv/elsewhere/target
ln -s /srv/elsewhere/target "$settings_dir/.settings.tmp-3-0-c3"
ln -s /srv/elsewhere "$settings_dir/.settings.tmp-4-0-d4"

dpkg --remove vexora-settings >/dev/null
for name in "${library_names[@]}"; do
  [[ -e $settings_dir/$name ]] || fail "a remove of vexora-settings took $name"
done
dpkg --purge vexora-settings >"$out/purge-tool.log" 2>&1 || { cat "$out/purge-tool.log"; fail "the purge failed"; }
for name in "${library_names[@]}"; do
  [[ -e $settings_dir/$name ]] || fail "a purge of vexora-settings took $name while libvexorasettings1 stays"
done
dpkg --purge ansible-vexora-settings libvexorasettings-doc libvexorasettings-dev >/dev/null
[[ -e $settings_dir/settings ]] || fail "a purge of the other packages took the settings"
dpkg --purge libvexorasettings1 >"$out/purge-lib.log" 2>&1 || { cat "$out/purge-lib.log"; fail "the purge failed"; }
for name in "${library_names[@]}" .settings.tmp-3-0-c3 .settings.tmp-4-0-d4; do
  [[ ! -e $settings_dir/$name && ! -L $settings_dir/$name ]] ||
    fail "the purge of the last package left $name"
done
[[ -f $settings_dir/notes && -d $settings_dir/.settings.tmp-2-0-b2 ]] ||
  fail "the purge took a name the library does not make"
[[ $(cat /srv/elsewhere/target) == keep && -d /srv/elsewhere ]] || fail "the purge followed a symbolic link"
rm -r "$settings_dir/notes" "$settings_dir/.settings.tmp-2-0-b2"

# A settings directory that is a symbolic link: the purge removes nothing
# through it, and says so. (dpkg itself drops the link when it removes the
# package that owns the directory, so the link is made after vexora-settings
# is removed, before the purge of libvexorasettings1, its last user.)
step "purge over a settings directory that is a symbolic link"
apt_get install -y --no-install-recommends "$home/pkg/libvexorasettings1_"*.deb \
  "$home/pkg/vexora-settings_"*.deb >>"$out/install.log" 2>&1 ||
  { cat "$out/install.log"; fail "the packages do not install again"; }
"$tool" set enable_keyword_filter false
dpkg --remove vexora-settings >/dev/null
mkdir /srv/etc
for name in settings settings.prev settings.lock .settings.tmp-1-0-a1; do
  echo keep >"/srv/etc/$name"
done
rm -r "$settings_dir"
ln -s /srv/etc "$settings_dir"
dpkg --purge libvexorasettings1 >"$out/purge-link.log" 2>&1 ||
  { cat "$out/purge-link.log"; fail "the purge failed"; }
dpkg --purge vexora-settings >>"$out/purge-link.log" 2>&1 ||
  { cat "$out/purge-link.log"; fail "the purge failed"; }
for name in settings settings.prev settings.lock .settings.tmp-1-0-a1; do
  [[ $(cat "/srv/etc/$name") == keep ]] || fail "the purge followed the link $settings_dir to /srv/etc/$name"
done
grep -q "$settings_dir is not a directory of root's" "$out/purge-link.log" ||
  fail "the purge did not say why it left the settings:"$'\n'"$(cat "$out/purge-link.log")"

echo "Debian packages built from a clean chroot, clean under lintian, installed, used and purged: ${packages[*]}"
