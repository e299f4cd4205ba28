# Cross build for 64-bit ARM Linux (a Raspberry Pi with a 64-bit system)
# with Debian's aarch64-linux-gnu compiler; the target's libraries (hidapi,
# Google Benchmark) are Debian's arm64 packages installed beside the
# machine's own by multiarch, in /usr/lib/aarch64-linux-gnu. Test programs
# run under qemu-user-static where it is installed, with the root as its
# prefix: the loader and libc.so.6 are then both the multiarch libc6:arm64
# (the one hidapi's arm64 package pulls in). The cross toolchain's own
# loader in /usr/aarch64-linux-gnu comes from another build of glibc; paired
# with the multiarch libc, the first pthread_create never returns.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Multiarch: libraries of the target in /usr/lib/aarch64-linux-gnu, headers
# shared in /usr/include.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

find_program(QUENDAL_QEMU_AARCH64 qemu-aarch64-static)
if(QUENDAL_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUENDAL_QEMU_AARCH64} -L /)
endif()
