# Cross build for i386 (little-endian, 32-bit) with Debian's cross compiler
# and multiarch packages (libjsoncpp-dev:i386, nettle-dev:i386,
# libgtest-dev:i386); CTest runs every test executable under qemu-user,
# or, with -DVEXORA_I386_NATIVE=ON, directly: an x86_64 kernel with its
# 32-bit compatibility runs i386 programs itself, with libc6:i386's loader
# and the same multiarch libraries (.ci/lib/cross-packages.sh checks
# whether this kernel does).
#
#   cmake -S . -B build/i386 -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
# Debian's multiarch name for the architecture is i386-linux-gnu, though the
# compiler's triplet is i686.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# pkg-config (nettle) reads the target's .pc files, not the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)

# The libraries of libc6:i386 and the other i386 packages live in
# /lib/i386-linux-gnu, so the emulator's library root is "/".
if(NOT VEXORA_I386_NATIVE)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-i386;-L;/)
endif()
