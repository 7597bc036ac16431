# Cross build for 32-bit big-endian PowerPC, the architecture the library
# ships for, with Debian's cross compiler. powerpc is no Debian architecture,
# so no jsoncpp, nettle or GoogleTest package exists for it:
# scripts/powerpc-sysroot.sh builds them from Debian's sources into a
# sysroot, which this file uses when VEXORA_POWERPC_SYSROOT names it. CTest
# runs every test under qemu-ppc.
#
#   scripts/powerpc-sysroot.sh build/cross-powerpc-deps
#   cmake -S . -B build/cross-powerpc -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/toolchains/powerpc-linux-gnu.cmake \
#     -DVEXORA_POWERPC_SYSROOT=$PWD/build/cross-powerpc-deps/sysroot
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)
set(CMAKE_C_COMPILER powerpc-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER powerpc-linux-gnu-g++)

# The C library and libstdc++ come with the cross compiler, under
# /usr/powerpc-linux-gnu; that is the emulator's library root.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-ppc;-L;/usr/powerpc-linux-gnu)

if(VEXORA_POWERPC_SYSROOT)
  # Packages and libraries come from the sysroot and the cross compiler's
  # folder only, never from the build machine's /usr (its jsoncpp and
  # GoogleTest are x86 code); programs are the build machine's.
  list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VEXORA_POWERPC_SYSROOT)
  set(CMAKE_FIND_ROOT_PATH ${VEXORA_POWERPC_SYSROOT} /usr/powerpc-linux-gnu)
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
  # pkg-config (nettle) reads the sysroot's .pc files only.
  set(ENV{PKG_CONFIG_LIBDIR} ${VEXORA_POWERPC_SYSROOT}/lib/pkgconfig)
  # The loader under qemu finds the sysroot's jsoncpp for the library too
  # (the library's own DT_RPATH names only the installed package's folder).
  set(CMAKE_CROSSCOMPILING_EMULATOR
      /usr/bin/qemu-ppc;-L;/usr/powerpc-linux-gnu;-E;LD_LIBRARY_PATH=${VEXORA_POWERPC_SYSROOT}/lib)
endif()
