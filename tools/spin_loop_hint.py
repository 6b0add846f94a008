"""Checks that an AArch64 binary has the spin-wait hint inside a loop: an
`isb` that a later branch of the same function jumps back over. Reads the
output of `aarch64-linux-gnu-objdump -d` on standard input and prints the
functions where it found one; fails when there is none.

    aarch64-linux-gnu-objdump -d MODULE | python3 tools/spin_loop_hint.py
"""

import re
import sys

FUNCTION = re.compile(r"^[0-9a-f]+ <(?P<name>[^>]+)>:$")
INSTRUCTION = re.compile(r"^\s*(?P<address>[0-9a-f]+):\s+(?:[0-9a-f]{8}\s+)?(?P<mnemonic>[\w.]+)\s*(?P<operands>.*)$")
BRANCH = re.compile(r"^(?:b|b\.\w+|cbn?z|tbn?z)$")
TARGET = re.compile(r"\b([0-9a-f]+) <")


def looped_hints(lines):
    """The names of the functions with an `isb` inside a loop."""
    found, name, hints = [], None, []
    for line in lines:
        if match := FUNCTION.match(line):
            name, hints = match["name"], []
        elif name and (match := INSTRUCTION.match(line)):
            address = int(match["address"], 16)
            if match["mnemonic"] == "isb":
                hints.append(address)
            elif BRANCH.match(match["mnemonic"]) and (target := TARGET.search(match["operands"])):
                back_to = int(target[1], 16)
                if any(back_to <= hint < address for hint in hints) and name not in found:
                    found.append(name)
    return found


if __name__ == "__main__":
    functions = looped_hints(sys.stdin)
    if not functions:
        sys.exit("spin_loop_hint.py: no isb inside a loop")
    print("isb in the loop of", ", ".join(functions))
