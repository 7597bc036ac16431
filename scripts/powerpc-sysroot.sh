#!/usr/bin/env bash
# Builds the libraries the test suite needs for 32-bit big-endian PowerPC
# into a sysroot: powerpc is no Debian architecture, so no package of
# jsoncpp or GoogleTest exists for it.
#
#   scripts/powerpc-sysroot.sh DIR    # the sysroot is DIR/sysroot
#
# - jsoncpp: the Debian source package of exactly the version the build
#   machine's libjsoncpp-dev has (same headers, same library), fetched with
#   `apt-get source`. The deb-src entries are made for this run only, from
#   the machine's own apt sources (their "deb" entries turned into
#   "deb-src"), with apt's lists and caches kept in DIR: nothing outside DIR
#   is changed.
# - GoogleTest: Debian's sources in /usr/src/googletest (package googletest,
#   the same version as the build machine's libgtest-dev).
#
# Both are cross-compiled with cmake/toolchains/powerpc-linux-gnu.cmake and
# installed into DIR/sysroot. A second run with the same versions reuses
# what the first one built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[[ $# == 1 ]] || { echo "usage: $0 DIR" >&2; exit 2; }
mkdir -p "$1"
dir=$(cd "$1" && pwd)
sysroot=$dir/sysroot
toolchain=$root/cmake/toolchains/powerpc-linux-gnu.cmake
jobs=$(nproc)

"$root/scripts/deps.sh" dpkg-dev googletest g++-powerpc-linux-gnu

# --- jsoncpp, from its Debian source package -----------------------------------
# The build machine's own copy (other architectures' copies may be there too).
host_jsoncpp=libjsoncpp-dev:$(dpkg --print-architecture)
source_package=$(dpkg-query -W -f='${source:Package}' "$host_jsoncpp")
version=$(dpkg-query -W -f='${source:Version}' "$host_jsoncpp")
stamp=$sysroot/.jsoncpp-$version
if [[ ! -e $stamp ]]; then
  apt_dir=$dir/apt
  rm -rf "$apt_dir"
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" \
    "$dir/source"
  # The machine's own sources, each "deb" entry turned into "deb-src", in
  # both of apt's formats (one-line .list files and deb822 .sources files).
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
      *.sources) sed 's/^Types:.*\<deb\>.*/Types: deb-src/' "$file" ;;
    esac >"$apt_dir/sources.list.d/$(basename "$file")"
  done
  apt_options=(
    -q -o "Dir::Etc::sourcelist=$apt_dir/sources.list" -o "Dir::Etc::sourceparts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
    -o "Dir::Cache::pkgcache=$apt_dir/cache/pkgcache.bin" -o "Dir::Cache::srcpkgcache=$apt_dir/cache/srcpkgcache.bin"
    # The folders belong to root, not to apt's download user.
    -o APT::Sandbox::User=root
  )
  echo "powerpc sysroot: fetching the source of $source_package $version"
  apt-get "${apt_options[@]}" update >"$apt_dir/update.log" 2>&1 || {
    cat "$apt_dir/update.log" >&2
    exit 1
  }
  rm -rf "$dir/source/jsoncpp"
  mkdir -p "$dir/source/jsoncpp"
  (cd "$dir/source/jsoncpp" && apt-get "${apt_options[@]}" source "$source_package=$version") \
    >"$apt_dir/source.log" 2>&1 || {
    cat "$apt_dir/source.log" >&2
    exit 1
  }
  jsoncpp_src=$(find "$dir/source/jsoncpp" -mindepth 1 -maxdepth 1 -type d | head -1)
  [[ -f $jsoncpp_src/CMakeLists.txt ]] || { echo "no jsoncpp source tree in $dir/source/jsoncpp" >&2; exit 1; }

  echo "powerpc sysroot: building jsoncpp $version"
  rm -rf "$dir/build/jsoncpp"
  mkdir -p "$dir/build"
  cmake -S "$jsoncpp_src" -B "$dir/build/jsoncpp" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX="$sysroot" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=ON -DBUILD_STATIC_LIBS=OFF -DBUILD_OBJECT_LIBS=OFF \
    -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF -DJSONCPP_WITH_PKGCONFIG_SUPPORT=OFF \
    >"$dir/build/jsoncpp.log" 2>&1 || { cat "$dir/build/jsoncpp.log" >&2; exit 1; }
  cmake --build "$dir/build/jsoncpp" -j "$jobs" >>"$dir/build/jsoncpp.log" 2>&1 ||
    { cat "$dir/build/jsoncpp.log" >&2; exit 1; }
  cmake --install "$dir/build/jsoncpp" >/dev/null
  touch "$stamp"
fi

# --- GoogleTest, from Debian's sources -------------------------------------------
gtest_version=$(dpkg-query -W -f='${Version}' googletest)
stamp=$sysroot/.googletest-$gtest_version
if [[ ! -e $stamp ]]; then
  echo "powerpc sysroot: building GoogleTest $gtest_version"
  rm -rf "$dir/build/googletest"
  mkdir -p "$dir/build"
  cmake -S /usr/src/googletest -B "$dir/build/googletest" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX="$sysroot" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON \
    >"$dir/build/googletest.log" 2>&1 || { cat "$dir/build/googletest.log" >&2; exit 1; }
  cmake --build "$dir/build/googletest" -j "$jobs" >>"$dir/build/googletest.log" 2>&1 ||
    { cat "$dir/build/googletest.log" >&2; exit 1; }
  cmake --install "$dir/build/googletest" >/dev/null
  touch "$stamp"
fi
echo "powerpc sysroot: $sysroot (jsoncpp $version, GoogleTest $gtest_version)"
