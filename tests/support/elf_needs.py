"""What a shared object needs from the libraries it is linked against, read
from its ELF file with pyelftools: the DT_NEEDED entries, for each library
the symbol versions that the object's references name (the GNU version
needs, which are what the dynamic loader checks and what manylinux policies
limit), and each undefined dynamic symbol with the version it is bound to,
if any (one without a version binds to whatever defines the name, or to
nothing)."""

import dataclasses
import io
import re

from elftools.elf.dynamic import DynamicSection
from elftools.elf.elffile import ELFFile
from elftools.elf.gnuversions import GNUVerNeedSection, GNUVerSymSection

# The top bit of a symbol's version index marks a hidden version.
VERSYM_HIDDEN = 0x8000


@dataclasses.dataclass(frozen=True)
class Undefined:
    version: str | None
    weak: bool


@dataclasses.dataclass(frozen=True)
class Needs:
    libraries: tuple[str, ...]
    versions: dict[str, frozenset[str]]
    undefined: dict[str, Undefined]


GLIBC_VERSION = re.compile(r"GLIBC_(\d+)\.(\d+)(?:\.\d+)?")


def glibc_version(name):
    """The (major, minor) of a glibc symbol version such as GLIBC_2.2.5, or
    None for any other name."""
    found = GLIBC_VERSION.fullmatch(name)
    return (int(found[1]), int(found[2])) if found else None


def newest_glibc(needs):
    """The newest glibc version that any reference names, or None."""
    versions = [glibc_version(name) for names in needs.versions.values() for name in names]
    return max((version for version in versions if version), default=None)


def elf_machine(data: bytes) -> str:
    """The machine that an ELF file's header names (EM_X86_64, EM_AARCH64)."""
    return ELFFile(io.BytesIO(data))["e_machine"]


def read_needs(data: bytes) -> Needs:
    elf = ELFFile(io.BytesIO(data))
    libraries = []
    versions = {}
    # The version index that the symbols' entries name, of each version needed.
    version_names = {}
    symbols = None
    symbol_versions = None
    for section in elf.iter_sections():
        if isinstance(section, DynamicSection):
            libraries += [tag.needed for tag in section.iter_tags("DT_NEEDED")]
        elif isinstance(section, GNUVerNeedSection):
            for library, needed in section.iter_versions():
                names = set()
                for version in needed:
                    version_names[version["vna_other"]] = version.name
                    names.add(version.name)
                versions[library.name] = versions.get(library.name, frozenset()) | names
        elif section["sh_type"] == "SHT_DYNSYM":
            symbols = section
        elif isinstance(section, GNUVerSymSection):
            symbol_versions = section

    undefined = {}
    for number, symbol in enumerate(symbols.iter_symbols() if symbols else ()):
        # The first symbol is the null one.
        if number == 0 or symbol["st_shndx"] != "SHN_UNDEF":
            continue
        # Without a version section, no symbol has a version; the indexes
        # of none (local and global) are named rather than numbered.
        index = symbol_versions.get_symbol(number)["ndx"] if symbol_versions else None
        version = version_names.get(index & ~VERSYM_HIDDEN) if isinstance(index, int) else None
        undefined[symbol.name] = Undefined(version, weak=symbol["st_info"]["bind"] == "STB_WEAK")
    return Needs(tuple(libraries), versions, undefined)
