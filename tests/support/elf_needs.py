"""What a shared object needs from the libraries it is linked against, read
from its ELF file: the DT_NEEDED entries, and for each library the symbol
versions that the object's references name (the GNU version needs, which
are what the dynamic loader checks and what manylinux policies limit).

Plain Python, so that the tests need no binutils."""

import dataclasses
import struct

SHT_DYNAMIC = 6
SHT_GNU_VERNEED = 0x6FFFFFFE
DT_NULL = 0
DT_NEEDED = 1


@dataclasses.dataclass(frozen=True)
class Needs:
    libraries: tuple[str, ...]
    versions: dict[str, frozenset[str]]


class ElfError(ValueError):
    pass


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
                    _, _, _, name, next_aux = struct.unpack_from(order + "IHHII", data, entry)
                    names.add(_string(data, strings, name))
                    entry += next_aux
                library = _string(data, strings, file)
                versions[library] = versions.get(library, frozenset()) | names
                if following == 0:
                    break
                need += following
    return Needs(tuple(libraries), versions)
