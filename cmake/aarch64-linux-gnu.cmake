# Cross build for 64-bit ARM Linux with Debian's cross compiler (make test-aarch64). The libraries
# are Debian's arm64 packages, installed beside the host's through multiarch; the programs, tests
# included, run under qemu's user mode.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# The programs load the arm64 C library that multiarch installs in /lib/aarch64-linux-gnu, beside
# the libraries they link. (With -L /usr/aarch64-linux-gnu, the cross compiler's copy, a program's
# first thread start hangs under qemu 7.2.)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)

# Only the arm64 packages' .pc files, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
