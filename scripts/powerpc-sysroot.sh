#!/usr/bin/env bash
# Builds the libraries the build and the test suite need for 32-bit
# big-endian PowerPC into a sysroot: powerpc is no Debian architecture, so
# no package of jsoncpp, nettle or GoogleTest exists for it.
#
#   scripts/powerpc-sysroot.sh DIR    # the sysroot is DIR/sysroot
#
# - jsoncpp: the Debian source package of exactly the version the build
#   machine's libjsoncpp-dev has (same headers, same library), fetched by
#   scripts/jsoncpp-source.sh into DIR/source, with apt's lists and caches
#   kept there too: nothing outside DIR is changed.
# - nettle (the tool's SHA-256): the Debian source package of the build
#   machine's nettle-dev, fetched the same way; only its library of
#   symmetric algorithms, in portable C.
# - GoogleTest: Debian's sources in /usr/src/googletest (package googletest,
#   the same version as the build machine's libgtest-dev).
#
# jsoncpp and GoogleTest are cross-compiled with
# cmake/toolchains/powerpc-linux-gnu.cmake, nettle with its own configure
# for the host powerpc-linux-gnu; all are installed into DIR/sysroot. A
# second run with the same versions reuses what the first one built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[[ $# == 1 ]] || { echo "usage: $0 DIR" >&2; exit 2; }
mkdir -p "$1"
dir=$(cd "$1" && pwd)
sysroot=$dir/sysroot
toolchain=$root/cmake/toolchains/powerpc-linux-gnu.cmake
jobs=$(nproc)

# autoconf: nettle's install runs autoheader when the unpacked sources'
# times put its stamp before configure.ac.
"$root/scripts/deps.sh" dpkg-dev googletest g++-powerpc-linux-gnu make autoconf

# --- jsoncpp, from its Debian source package -----------------------------------
# The build machine's own copy (other architectures' copies may be there too).
host_jsoncpp=libjsoncpp-dev:$(dpkg --print-architecture)
version=$(dpkg-query -W -f='${source:Version}' "$host_jsoncpp")
stamp=$sysroot/.jsoncpp-$version
if [[ ! -e $stamp ]]; then
  # Debian's source package of that version (scripts/jsoncpp-source.sh),
  # fetched into DIR/source.
  "$root/scripts/jsoncpp-source.sh" "$dir/source"
  jsoncpp_src=$dir/source/jsoncpp
  [[ -f $jsoncpp_src/CMakeLists.txt ]] || { echo "no jsoncpp source tree in $jsoncpp_src" >&2; exit 1; }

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

# --- nettle, from its Debian source package ------------------------------------
host_nettle=nettle-dev:$(dpkg --print-architecture)
nettle_version=$(dpkg-query -W -f='${source:Version}' "$host_nettle")
stamp=$sysroot/.nettle-$nettle_version
if [[ ! -e $stamp ]]; then
  "$root/scripts/jsoncpp-source.sh" "$dir/source" nettle-dev
  nettle_src=$dir/source/nettle
  [[ -x $nettle_src/configure ]] || { echo "no nettle source tree in $nettle_src" >&2; exit 1; }

  echo "powerpc sysroot: building nettle $nettle_version"
  rm -rf "$dir/build/nettle"
  mkdir -p "$dir/build/nettle"
  # Without the public-key half (hogweed, which needs GMP) and without
  # assembly: SHA-256 in C is all the tool takes from it.
  (cd "$dir/build/nettle" &&
    "$nettle_src/configure" --host=powerpc-linux-gnu --prefix="$sysroot" --libdir="$sysroot/lib" \
      --disable-public-key --disable-assembler --disable-static --disable-openssl \
      --disable-documentation &&
    make -j "$jobs" && make install) >"$dir/build/nettle.log" 2>&1 ||
    { cat "$dir/build/nettle.log" >&2; exit 1; }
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
echo "powerpc sysroot: $sysroot (jsoncpp $version, nettle $nettle_version, GoogleTest $gtest_version)"
