# Cross-building for AArch64 Linux with Debian's g++-aarch64-linux-gnu; the
# programs run under qemu-aarch64 (Debian's qemu-user) with the cross
# toolchain's libraries.
#
# Libraries come from two places: the cross toolchain's own
# (/usr/aarch64-linux-gnu: libc, libstdc++) and Debian's arm64 packages
# installed beside the build machine's through multiarch
# (dpkg --add-architecture arm64; libsndfile1-dev:arm64), whose libraries
# are under /usr/lib/aarch64-linux-gnu and whose header-only packages
# (CLI11, nlohmann_json, Eigen) keep their CMake files under /usr/share,
# the same for every processor. Hence the root / after the toolchain's: it
# finds both, and searches only the aarch64-linux-gnu library folders of
# it, never the build machine's.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)  # GoogleTest's sources enable C
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_OBJDUMP aarch64-linux-gnu-objdump CACHE FILEPATH "")
set(CMAKE_NM aarch64-linux-gnu-nm CACHE FILEPATH "")
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config reads the arm64 packages' files only (and the ones every
# processor shares).
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
# The programs run with the cross toolchain's C and C++ runtime, its loader
# and its libc together: with arm64 packages installed, /lib/aarch64-linux-gnu
# holds Debian's arm64 libc too, a different build from the toolchain's
# loader, and the pair hangs in pthread_create. The arm64 packages' own
# libraries (libsndfile and what it needs) come from /usr/lib/aarch64-linux-gnu.
set(CMAKE_CROSSCOMPILING_EMULATOR
    qemu-aarch64 -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib)
