# Cross-compiles for arm64 Linux with Debian's cross toolchain
# (crossbuild-essential-arm64, and the arm64 packages of GoogleTest and the
# Python headers beside the machine's own). What the build runs of the
# target, such as the interpreter's answers about its configuration, runs
# under qemu-aarch64 with the libraries of the arm64 root that
# TEMPOLITH_ARM64_ROOT names (tools/arm64-root.sh); Python_EXECUTABLE is an
# interpreter of that root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L "${TEMPOLITH_ARM64_ROOT}")
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
