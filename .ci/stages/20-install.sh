#!/usr/bin/env bash
# Installs build/default into a fresh prefix and checks what the package and
# its programs rely on: the shared object's SONAME, its DT_RPATH and its
# exported symbols, the headers, the CMake package and the pkg-config file
# (each used to build examples/consumer), and the installed tool.
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=../lib/installed-tool.sh
source .ci/lib/installed-tool.sh
root=$PWD
build=$root/build/default

prefix=$(realpath "$(mktemp -d)")
work=$(mktemp -d)
trap 'rm -rf "$prefix" "$work"' EXIT

fail() {
  echo "20-install: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
lib=$prefix/$libdir/libvexorasettings.so.1

# The shared object and its links.
[[ -f $prefix/$libdir/libvexorasettings.so.1.0.0 && ! -L $prefix/$libdir/libvexorasettings.so.1.0.0 ]] ||
  fail "libvexorasettings.so.1.0.0 is missing"
[[ $(readlink "$lib") == libvexorasettings.so.1.0.0 ]] || fail "libvexorasettings.so.1 does not link to the library"
[[ $(readlink "$prefix/$libdir/libvexorasettings.so") == libvexorasettings.so.1 ]] ||
  fail "libvexorasettings.so does not link to libvexorasettings.so.1"

dynamic=$(readelf -d "$lib")
soname=$(sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p' <<<"$dynamic")
[[ $soname == libvexorasettings.so.1 ]] || fail "SONAME is '$soname', not libvexorasettings.so.1"
rpath=$(sed -n 's/.*(RPATH).*\[\(.*\)\]$/\1/p' <<<"$dynamic")
[[ $rpath == /var/packages/Vexora/target/lib ]] || fail "DT_RPATH is '$rpath', not /var/packages/Vexora/target/lib"
! grep -q '(RUNPATH)' <<<"$dynamic" || fail "the library carries a DT_RUNPATH"

# Only the library's own interface is exported: names in namespace vexora
# (function template instances begin with their return type, so template
# arguments are stripped before the check), their type information and
# vtables, and the version node.
symbols=$(nm -D -C --defined-only "$lib")
foreign=$(cut -d' ' -f3- <<<"$symbols" | sed -e 's/@@\?VEXORA_1$//' \
  -e ':strip' -e 's/<[^<>]*>//g' -e 't strip' |
  grep -Ev '^(VEXORA_1|(typeinfo for |typeinfo name for |vtable for )?([^ (]+ )*vexora::.*)$' || true)
[[ -z $foreign ]] || fail "symbols outside namespace vexora are exported:"$'\n'"$foreign"
grep -q ' A VEXORA_1$' <<<"$symbols" || fail "the version node VEXORA_1 is missing"

# The headers, exactly those of the source tree.
diff -r "$root/include/vexora" "$prefix/include/vexora" >/dev/null ||
  fail "the installed headers differ from include/vexora"

# The CMake package: examples/consumer builds against the prefix and runs.
printf '{"enable_preload_indices": false, "x": 1}\n' >"$work/settings"
small=$root/tests/data/meminfo/sample-6.txt
expected='enable_preload_indices: false
changed: {"enable_cppjieba_dict":false,"enable_preload_indices":false,"limits":{"depth":3},"x":1}
MemTotal: 254472 kB, memory sufficient: yes'
cmake -S "$root/examples/consumer" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Werror" >/dev/null
cmake --build "$work/consumer" >/dev/null
output=$("$work/consumer/vexora-consumer" "$work/settings" "$small")
[[ $output == "$expected" ]] || fail "examples/consumer (CMake) printed:"$'\n'"$output"

# The target names its include folder once.
mkdir "$work/includes"
cat >"$work/includes/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(includes CXX)
find_package(VexoraSettings REQUIRED)
get_target_property(dirs Vexora::settings INTERFACE_INCLUDE_DIRECTORIES)
message(STATUS "include folders: ${dirs}")
EOF
includes=$(cmake -S "$work/includes" -B "$work/includes/build" -DCMAKE_PREFIX_PATH="$prefix" |
  sed -n 's/^-- include folders: //p')
[[ $includes == "$prefix/include" ]] ||
  fail "Vexora::settings has the include folders '$includes', not $prefix/include once"

# The pkg-config file: its flags build the same program, against the prefix.
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
flags=$(pkg-config --cflags --libs vexorasettings) || fail "pkg-config does not know vexorasettings"
# Its folders are the prefix's, spelt as plain absolute paths.
[[ " $flags " == *" -I$prefix/include "* && " $flags " == *" -L$prefix/$libdir "* ]] ||
  fail "vexorasettings.pc does not name the prefix $prefix plainly: $flags"
# Installed under /usr, its folders are the system's, which pkg-config
# leaves out of the flags: no -I/usr/include, no -L/usr/lib.
DESTDIR=$work/stage cmake --install "$build" --prefix /usr --component Development >/dev/null
system_flags=$(PKG_CONFIG_PATH=$work/stage/usr/$libdir/pkgconfig pkg-config --cflags --libs vexorasettings)
for flag in $system_flags; do
  case $flag in
    -I/usr/include | -L/usr/$libdir | *..*) fail "installed under /usr, vexorasettings.pc gives $flag: $system_flags" ;;
  esac
done
grep -qx 'prefix=/usr' "$work/stage/usr/$libdir/pkgconfig/vexorasettings.pc" ||
  fail "installed under /usr, vexorasettings.pc does not say prefix=/usr"
# shellcheck disable=SC2086 # the flags are words
c++ -std=c++17 "$root/examples/consumer/main.cpp" -o "$work/consumer-pc" $flags \
  -Wl,-rpath,"$prefix/$libdir"
output=$("$work/consumer-pc" "$work/settings" "$small")
[[ $output == "$expected" ]] || fail "examples/consumer (pkg-config) printed:"$'\n'"$output"
# A caller written from the declared interface alone compiles against the
# installed headers.
# shellcheck disable=SC2046 # the flags are words
c++ -std=c++17 -fsyntax-only -Wall -Wextra -Wpedantic -Werror \
  "$root/tests/compile_fail/declared_interface.cpp" $(pkg-config --cflags vexorasettings) ||
  fail "the declared interface does not compile against the installed headers"

# The tool, in the configuration the build says it made
# (cmake/SelfContainedTool.cmake).
tool=$prefix/bin/vexora-settings
tool_dynamic=$(readelf -d "$tool")
self_contained=$(sed -n 's/^VEXORA_TOOL_SELF_CONTAINED:INTERNAL=//p' "$build/CMakeCache.txt")
if [[ $self_contained == TRUE ]]; then
  # Self-contained: the library, jsoncpp and the C++ run-time are linked in,
  # so none of them is needed, and with nothing of ours to find there is no
  # search path.
  needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' <<<"$tool_dynamic")
  ! grep -E '^(libvexorasettings|libjsoncpp|libstdc\+\+|libgcc_s)\.' <<<"$needed" ||
    fail "the self-contained tool needs the libraries above; all it needs:"$'\n'"$needed"
  ! grep -qE '\((RPATH|RUNPATH)\)' <<<"$tool_dynamic" ||
    fail "the self-contained tool carries a search path: $(grep -E 'R(UN)?PATH' <<<"$tool_dynamic")"
else
  # Linked to the shared library: DT_RPATH to the package's library folder
  # and to lib/ beside bin/, through which it finds the library in this
  # prefix.
  tool_rpath=$(sed -n 's/.*(RPATH).*\[\(.*\)\]$/\1/p' <<<"$tool_dynamic")
  # shellcheck disable=SC2016 # $ORIGIN is literal
  [[ $tool_rpath == '/var/packages/Vexora/target/lib:$ORIGIN/../lib' ]] ||
    fail "the tool's DT_RPATH is '$tool_rpath'"
  grep -q "libvexorasettings.so.1 => $prefix/bin/../lib/libvexorasettings.so.1 " <<<"$(ldd "$tool")" ||
    fail "the tool does not find the library in the prefix:"$'\n'"$(ldd "$tool")"
fi
check_installed_tool "$tool" "$work/settings" "$small"

# The manual page and the bash completion come with it.
cmp -s "$root/tools/vexora-settings.1" "$prefix/share/man/man1/vexora-settings.1" ||
  fail "the manual page is not installed as tools/vexora-settings.1"
# man(1) renders it, always: the stage installs man-db when it is missing.
command -v man >/dev/null || scripts/deps.sh man-db >/dev/null
man -l "$prefix/share/man/man1/vexora-settings.1" 2>/dev/null | grep -qx "EXIT STATUS" ||
  fail "the manual page does not render"
[[ -s $prefix/share/bash-completion/completions/vexora-settings ]] ||
  fail "the bash completion is not installed"
bash -c "source '$prefix/share/bash-completion/completions/vexora-settings' 2>/dev/null;
  complete -p vexora-settings" | grep -q _vexora_settings || fail "the completion does not load"
# The installed completion, with the installed tool, expands nothing of a
# member name and offers each one literally.
env -i PATH=/usr/bin:/bin bash --norc --noprofile tests/tool/completion_test.sh "$tool" \
  "$prefix/share/bash-completion/completions/vexora-settings" ||
  fail "the installed completion fails its test"

echo "install checks passed"
