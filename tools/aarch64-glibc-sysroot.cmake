# The arm64 wheels: cross-compiled for arm64 (aarch64-linux-gnu.cmake)
# against the arm64 sysroot of Debian 11's C library (glibc-sysroot.cmake),
# as tools/package.sh builds them with ARM64_TARGET_ROOT set.
include("${CMAKE_CURRENT_LIST_DIR}/aarch64-linux-gnu.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/glibc-sysroot.cmake")
