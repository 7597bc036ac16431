# Cross build for 32-bit big-endian PowerPC, the architecture the library
# ships for, with Debian's cross compiler. powerpc is no Debian architecture,
# so no jsoncpp or GoogleTest package exists for it: this toolchain is meant
# for the project in cmake/cross/powerpc, which compiles the whole library
# and runs the tests that need no jsoncpp under qemu-user.
#
#   cmake -S cmake/cross/powerpc -B build/powerpc -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/powerpc-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)
set(CMAKE_C_COMPILER powerpc-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER powerpc-linux-gnu-g++)

# The C library and libstdc++ come with the cross compiler, under
# /usr/powerpc-linux-gnu; that is the emulator's library root.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-ppc;-L;/usr/powerpc-linux-gnu)
