"""An address-space limit for a test child that fills memory up to it: the
source lines that set it, and the skip for where it does not take."""

NOT_LIMITED = "the memory limit did not take"
NOT_LIMITED_STATUS = 77


# Sets the child's address-space limit to what it has mapped plus `extra`
# bytes. qemu-user accepts the limit and never applies it; a child that then
# fills memory fills the machine's, so it stops unless the limit reads back.
# fill_memory() then fills what the limit leaves into `blocks`, down to the
# smallest block that still fits.
MEMORY_LIMIT = f"""
    import resource, sys
    def mapped():
        for line in open("/proc/self/status"):
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
    def limit_memory(extra):
        limit = mapped() + extra
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        if resource.getrlimit(resource.RLIMIT_AS) != (limit, limit):
            print({NOT_LIMITED!r}, flush=True)
            sys.exit({NOT_LIMITED_STATUS})
    blocks = []
    def fill_memory():
        size = 1 << 24
        while size:
            try:
                blocks.append(bytearray(size))
            except MemoryError:
                size //= 2
"""


def skip_unless_limited(done):
    """Skips the test whose child found its memory limit not applied."""
    import pytest

    if (done.returncode, done.stdout) == (NOT_LIMITED_STATUS, NOT_LIMITED + "\n"):
        pytest.skip("the address-space limit does not take here (as under qemu-user)")
