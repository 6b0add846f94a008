"""The library that makes system calls fail in test children
(tests/preload/system_call_faults.cpp), and whether this system can load it."""

import os

from elf_needs import newest_glibc, read_needs
from module_location import NATIVE_BUILD

# Built with the native tests: in the build folder under test or, for an
# installed module, in the one for this machine.
LIBRARY = NATIVE_BUILD / "libtempolith_system_call_faults.so"


def glibc_newer_than_this_one(library):
    """The newest glibc version that `library` needs, where this system's
    glibc is older (as on an older system that runs the tests against a
    wheel, beside a build folder made elsewhere); else None."""
    glibc = os.confstr("CS_GNU_LIBC_VERSION")  # "glibc 2.31"
    if not library.is_file() or not glibc:
        return None
    running = tuple(int(part) for part in glibc.split()[1].split(".")[:2])
    newest = newest_glibc(read_needs(library.read_bytes()))
    return f"{newest[0]}.{newest[1]}" if newest and newest > running else None


NEWER_GLIBC = glibc_newer_than_this_one(LIBRARY)
