# Builds against an older glibc's sysroot (tools/glibc-sysroot.sh) that
# TEMPOLITH_GLIBC_SYSROOT names, or where unset the environment's
# GLIBC_SYSROOT, with the machine's own compiler (for the wheels; with
# TEMPOLITH_STATIC_RUNTIME, since the shared C++ runtime of this compiler
# needs the C library it was built against). The C headers and libraries
# come from the sysroot, the C++ runtime's headers and the compiler's own
# from the compiler, where it found them without it: --sysroot alone would
# look for them in the sysroot.
if(NOT TEMPOLITH_GLIBC_SYSROOT)
    set(TEMPOLITH_GLIBC_SYSROOT "$ENV{GLIBC_SYSROOT}")
endif()
if(NOT IS_DIRECTORY "${TEMPOLITH_GLIBC_SYSROOT}/usr/include")
    message(FATAL_ERROR "no glibc sysroot at \"${TEMPOLITH_GLIBC_SYSROOT}\": "
        "set TEMPOLITH_GLIBC_SYSROOT or GLIBC_SYSROOT to one that tools/glibc-sysroot.sh made")
endif()

if(NOT CMAKE_CXX_COMPILER_LOADED)
    # Read as the toolchain file, before CMake has examined the compiler:
    # the flags need the folders that it searches, so this file is read
    # once more at the end of project(), in the checks' projects too.
    list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TEMPOLITH_GLIBC_SYSROOT)
    set(CMAKE_PROJECT_INCLUDE "${CMAKE_CURRENT_LIST_FILE}")
    return()
endif()

# GCC searches its own library folder before the sysroot's, and would find
# this machine's crti.o and libc.so there: -B and -L put the sysroot's
# first.
set(sysroot_libraries "${TEMPOLITH_GLIBC_SYSROOT}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}")
foreach(folder IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    if(folder MATCHES "/c\\+\\+/")
        add_compile_options("SHELL:-isystem ${folder}")
    endif()
endforeach()
add_compile_options("--sysroot=${TEMPOLITH_GLIBC_SYSROOT}")
add_link_options("--sysroot=${TEMPOLITH_GLIBC_SYSROOT}" "-B${sysroot_libraries}/"
    "-L${TEMPOLITH_GLIBC_SYSROOT}/lib/${CMAKE_LIBRARY_ARCHITECTURE}" "-L${sysroot_libraries}")
# Debian's pyconfig.h includes <TRIPLET/python3.X/pyconfig.h> from this
# machine's /usr/include (the arm64 root's, TEMPOLITH_ARM64_ROOT, where the
# interpreter is that root's), which the sysroot's stands for: those folders
# alone are linked in for it, searched last.
set(python_multiarch "${CMAKE_BINARY_DIR}/python-multiarch")
file(GLOB python_configurations LIST_DIRECTORIES true
    "${TEMPOLITH_ARM64_ROOT}/usr/include/${CMAKE_LIBRARY_ARCHITECTURE}/python3*")
foreach(folder IN LISTS python_configurations)
    get_filename_component(name "${folder}" NAME)
    file(MAKE_DIRECTORY "${python_multiarch}/${CMAKE_LIBRARY_ARCHITECTURE}")
    file(CREATE_LINK "${folder}" "${python_multiarch}/${CMAKE_LIBRARY_ARCHITECTURE}/${name}" SYMBOLIC)
endforeach()
if(python_configurations)
    add_compile_options("SHELL:-idirafter ${python_multiarch}")
endif()
