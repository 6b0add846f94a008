"""Instances are spaced so that neighbours share no cache line wherever an
allocator that keeps only the alignment of the record's own fields puts
them. The record ends with the access word, which every read writes; it is
found in the instance's memory as the word that turns all ones while a
change holds exclusive access."""

import ctypes

CACHE_LINE = 64
FIELD_ALIGNMENT = 8  # of the record's doubles and 64-bit words
ALL_ONES = b"\xff" * 8


def record_end(tempolith):
    clock = tempolith.Clock()
    size = type(clock).__basicsize__
    memory = {"free": ctypes.string_at(id(clock), size)}

    class Peek:
        def __float__(self):
            memory["held"] = ctypes.string_at(id(clock), size)
            return 0.0

    clock.add(Peek())
    words = [
        offset
        for offset in range(0, size - 7, FIELD_ALIGNMENT)
        if memory["held"][offset : offset + 8] == ALL_ONES and memory["free"][offset : offset + 8] != ALL_ONES
    ]
    assert len(words) == 1, words
    return words[0] + 8


def test_the_access_word_ends_the_record_inside_the_instance(tempolith):
    end = record_end(tempolith)
    assert object.__basicsize__ < end <= tempolith.Clock.__basicsize__


def test_neighbours_share_no_line_at_any_placement_the_fields_allow(tempolith):
    end = record_end(tempolith)
    spacing = tempolith.Clock.__basicsize__  # the next block starts no nearer
    for offset in range(0, CACHE_LINE, FIELD_ALIGNMENT):
        last_line_of_first = (offset + end - 1) // CACHE_LINE
        first_line_of_next = (offset + spacing) // CACHE_LINE
        assert first_line_of_next > last_line_of_first, (offset, end, spacing)
