"""What a shared object needs from the libraries it is linked against, read
from its ELF file: the DT_NEEDED entries, for each library the symbol
versions that the object's references name (the GNU version needs, which
are what the dynamic loader checks and what manylinux policies limit), and
each undefined dynamic symbol with the version it is bound to, if any (one
without a version binds to whatever defines the name, or to nothing).

Plain Python, so that the tests need no binutils."""

import dataclasses
import re
import struct

SHT_DYNAMIC = 6
SHT_DYNSYM = 11
SHT_GNU_VERNEED = 0x6FFFFFFE
SHT_GNU_VERSYM = 0x6FFFFFFF
DT_NULL = 0
DT_NEEDED = 1
SHN_UNDEF = 0
STB_WEAK = 2
# The version index of a symbol without a version; the index's top bit
# marks a hidden version.
VER_NDX_GLOBAL = 1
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


class ElfError(ValueError):
    pass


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


def elf_machine(data: bytes) -> int:
    """The machine field of an ELF file's header (62 x86-64, 183 AArch64)."""
    if data[:4] != b"\x7fELF":
        raise ElfError("not an ELF file")
    order = {1: "<", 2: ">"}.get(data[5])
    if order is None:
        raise ElfError("unknown ELF byte order")
    return struct.unpack_from(order + "H", data, 18)[0]


def _string(data, table, offset):
    start = table + offset
    end = data.index(b"\0", start)
    return data[start:end].decode()


def read_needs(data: bytes) -> Needs:
    if data[:4] != b"\x7fELF":
        raise ElfError("not an ELF file")
    wide = {1: False, 2: True}.get(data[4])
    order = {1: "<", 2: ">"}.get(data[5])
    if wide is None or order is None:
        raise ElfError("unknown ELF class or byte order")
    word = "Q" if wide else "I"
    # e_shoff, then e_shentsize and e_shnum after e_flags, e_ehsize, e_phentsize and e_phnum.
    section_table = struct.unpack_from(order + word, data, 40 if wide else 32)[0]
    entry_size, count = struct.unpack_from(order + "HH", data, 58 if wide else 46)
    header = order + ("IIQQQQIIQQ" if wide else "IIIIIIIIII")

    sections = []
    for index in range(count):
        fields = struct.unpack_from(header, data, section_table + index * entry_size)
        # sh_type, sh_offset, sh_size, sh_link
        sections.append((fields[1], fields[4], fields[5], fields[6]))

    def linked_strings(section):
        return sections[section[3]][1]

    libraries = []
    versions = {}
    version_names = {}
    symbols = []
    version_indexes = []
    for section in sections:
        kind, offset, size, _ = section
        if kind == SHT_DYNAMIC:
            strings = linked_strings(section)
            entry = order + ("qQ" if wide else "iI")
            for position in range(offset, offset + size, struct.calcsize(entry)):
                tag, value = struct.unpack_from(entry, data, position)
                if tag == DT_NULL:
                    break
                if tag == DT_NEEDED:
                    libraries.append(_string(data, strings, value))
        elif kind == SHT_GNU_VERNEED:
            strings = linked_strings(section)
            need = offset
            while True:
                _, aux_count, file, aux, following = struct.unpack_from(order + "HHIII", data, need)
                names = set()
                entry = need + aux
                for _ in range(aux_count):
                    _, _, index, name, next_aux = struct.unpack_from(order + "IHHII", data, entry)
                    version_names[index] = _string(data, strings, name)
                    names.add(version_names[index])
                    entry += next_aux
                library = _string(data, strings, file)
                versions[library] = versions.get(library, frozenset()) | names
                if following == 0:
                    break
                need += following
        elif kind == SHT_DYNSYM:
            strings = linked_strings(section)
            # st_name, st_info, st_shndx, in the field order of each class.
            entry, fields = (order + "IBBHQQ", (0, 1, 3)) if wide else (order + "IIIBBH", (0, 3, 5))
            for position in range(offset, offset + size, struct.calcsize(entry)):
                values = struct.unpack_from(entry, data, position)
                symbols.append((_string(data, strings, values[fields[0]]), values[fields[1]], values[fields[2]]))
        elif kind == SHT_GNU_VERSYM:
            version_indexes = list(struct.unpack_from(f"{order}{size // 2}H", data, offset))

    undefined = {}
    # The first symbol is the null one; without a version section, no
    # symbol has a version.
    version_indexes = version_indexes or [VER_NDX_GLOBAL] * len(symbols)
    for (name, info, section_index), index in zip(symbols[1:], version_indexes[1:]):
        if section_index != SHN_UNDEF:
            continue
        index &= ~VERSYM_HIDDEN
        version = version_names.get(index) if index > VER_NDX_GLOBAL else None
        undefined[name] = Undefined(version, weak=info >> 4 == STB_WEAK)
    return Needs(tuple(libraries), versions, undefined)
