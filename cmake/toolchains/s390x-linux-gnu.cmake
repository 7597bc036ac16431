# Cross build for s390x (big-endian, 64-bit) with Debian's cross compiler and
# multiarch packages (libjsoncpp-dev:s390x, nettle-dev:s390x,
# libgtest-dev:s390x); CTest runs every test executable under qemu-user.
#
#   cmake -S . -B build/s390x -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/s390x-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)
# Finds the s390x packages' CMake files and libraries under
# /usr/lib/s390x-linux-gnu instead of the build machine's.
set(CMAKE_LIBRARY_ARCHITECTURE s390x-linux-gnu)
# pkg-config (nettle) reads the target's .pc files, not the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/s390x-linux-gnu/pkgconfig:/usr/share/pkgconfig)

# binfmt_misc is not relied upon, so the emulator is named. Its library root
# is "/": the multiarch libraries live in /lib/s390x-linux-gnu, and with
# "-L /usr/s390x-linux-gnu" (the cross toolchain's copy of libc) the programs
# abort with "stack smashing detected".
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-s390x;-L;/)
