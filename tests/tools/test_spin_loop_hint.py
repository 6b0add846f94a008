"""The check of the arm64 cross build that the busy-wait has its spin hint
(tools/spin_loop_hint.py), on disassemblies as objdump writes them: an `isb`
counts only where a later branch of the same function jumps back over it."""

import importlib.util
import pathlib

import pytest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "tools" / "spin_loop_hint.py"
pytestmark = pytest.mark.skipif(not SCRIPT.is_file(), reason="the development tools are not in the sdist")

HEAD = """
build/arm64/cross/tempolith.so:     file format elf64-littleaarch64


Disassembly of section .text:

"""


def function(name, *instructions):
    lines = [f"0000000000001000 <{name}>:"]
    lines += [f"    {0x1000 + 4 * n:x}:\td503201f \t{text}" for n, text in enumerate(instructions)]
    return "\n".join(lines) + "\n\n"


LOOP = ("ldr\tx0, [x19]", "isb", "cmp\tx0, x1", "b.lt\t1000 <spin>  // b.tstop", "ret")
DISASSEMBLIES = {
    "isb in a loop": (function("spin", *LOOP), ["spin"]),
    "isb after the loop": (
        function("spin", "ldr\tx0, [x19]", "cmp\tx0, x1", "b.lt\t1000 <spin>  // b.tstop", "isb", "ret"), []),
    "loop without isb": (function("spin", "ldr\tx0, [x19]", "yield", "b.lt\t1000 <spin>", "ret"), []),
    "a branch back in the next function": (
        function("hint", "isb", "ret") + function("other", "cbnz\tx0, 1000 <hint>"), []),
    "cbnz closing the loop": (function("wait", "isb", "cbnz\tx0, 1000 <wait>", "ret"), ["wait"]),
}


@pytest.mark.parametrize("case", DISASSEMBLIES, ids=list(DISASSEMBLIES))
def test_looped_hints_are_found_only_inside_a_loop(case):
    spec = importlib.util.spec_from_file_location("spin_loop_hint", SCRIPT)
    checker = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(checker)
    text, expected = DISASSEMBLIES[case]
    assert checker.looped_hints((HEAD + text).splitlines()) == expected
